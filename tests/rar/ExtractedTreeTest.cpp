// The final walk over an extracted tree, on trees built directly: it must judge each link by
// where the kernel resolves it, whatever the link's text looks like.

#include "ExtractedTree.h"

#include "Fixtures.h"
#include "TempDir.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rartest {
namespace {

namespace fs = std::filesystem;

struct TreeRow
{
    const char* name;
    std::function<void(const fs::path& root)> build;
    // The links named as problems, sorted; "x|y" where either may be (a link that leads out is
    // removed as soon as it is found, and links seen later may then end in nothing).
    std::vector<std::string> named;
    // Links that lead out, which must be gone afterwards.
    std::vector<std::string> removed;
};

std::vector<std::string> namedPaths(const std::vector<rar::TreeProblem>& problems)
{
    std::vector<std::string> paths;
    paths.reserve(problems.size());
    for (const auto& problem : problems) {
        paths.push_back(problem.path);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

TEST(ExtractedTree, LinksAreJudgedWhereTheKernelResolvesThem)
{
    const std::vector<TreeRow> rows = {
        {"links that stay inside, dangling ones too",
         [](const fs::path& root) {
             fs::create_directories(root / "v2/deep");
             writeFile(root / "v2/deep/file", "x");
             fs::create_directory_symlink("v2", root / "latest");
             fs::create_symlink("../latest/deep/file", root / "v2/again");
             fs::create_symlink("nothing/../../..", root / "dangling");
         },
         {},
         {}},
        {"straight out",
         [](const fs::path& root) {
             fs::create_directory(root / "d");
             fs::create_symlink("../x", root / "up");
             fs::create_symlink("../../x", root / "d/up");
             fs::create_symlink("/etc/passwd", root / "d/absolute");
         },
         {"d/absolute", "d/up", "up"},
         {"d/absolute", "d/up", "up"}},
        {"out through another link",
         [](const fs::path& root) {
             fs::create_directories(root / "d/g");
             fs::create_directory_symlink("d/g", root / "f");
             // f/.. is d, where f leads, not the top: two more levels leave.
             fs::create_symlink("f/../../..", root / "e");
         },
         {"e"},
         {"e"}},
        {"too many links to follow",
         [](const fs::path& root) {
             fs::create_symlink("b", root / "a");
             fs::create_symlink("a", root / "b");
         },
         {"a|b"},
         {}},
        {"cycles",
         [](const fs::path& root) {
             fs::create_directories(root / "a");
             fs::create_directories(root / "b/c");
             fs::create_directory_symlink("../b", root / "a/l");
             fs::create_directory_symlink("../../a", root / "b/c/m");
         },
         {"a/l|b/c/m"},
         {}},
    };
    for (const TreeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir work;
        const fs::path root = work.path() / "dest";
        fs::create_directory(root);
        writeFile(work.path() / "x", "outside");
        row.build(root);

        const std::vector<std::string> named = namedPaths(rar::checkExtractedTree(root));

        ASSERT_EQ(named.size(), row.named.size()) << testing::PrintToString(named);
        for (std::size_t i = 0; i < named.size(); ++i) {
            EXPECT_NE(("|" + row.named[i] + "|").find("|" + named[i] + "|"), std::string::npos)
                << named[i];
        }
        for (const auto& link : row.removed) {
            EXPECT_FALSE(fs::is_symlink(root / link)) << link;
        }
    }
}

// Folders nest deeper than the process may hold descriptors, and the walk still ends.
TEST(ExtractedTree, ADeepTreeIsWalkedWithAFewDescriptors)
{
    constexpr int depth = 1100;
    const TempDir work;
    const fs::path root = work.path() / "dest";
    fs::create_directory(root);
    writeFile(root / "file", "inside");
    // Built descriptor by descriptor, as an extraction builds deep trees.
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string up;
    for (int level = 0; level < depth && folder >= 0; ++level) {
        ASSERT_EQ(mkdirat(folder, "d", 0755), 0);
        const int deeper = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = deeper;
        up += "../";
    }
    ASSERT_GE(folder, 0);
    EXPECT_EQ(symlinkat((up + "../x").c_str(), folder, "out"), 0);
    EXPECT_EQ(symlinkat((up + "file").c_str(), folder, "inside"), 0);
    close(folder);

    struct rlimit limit
    {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::vector<std::string> named = namedPaths(rar::checkExtractedTree(root));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_EQ(named.size(), 1U) << testing::PrintToString(named);
    EXPECT_TRUE(named.front().ends_with("/d/out")) << named.front().substr(0, 80);
}

} // namespace
} // namespace rartest

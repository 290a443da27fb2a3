// The final walk over an extracted tree, on trees built directly: it must judge each link by
// where the kernel resolves it, whatever the link's text looks like, and measure what 7-Zip,
// which follows links, would read of the tree.

#include "ExtractedTree.h"

#include "Fixtures.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

// Sizes in a failure message as words, not bytes.
static void PrintTo(const TreeSize& size, std::ostream* out)
{
    *out << size.bytes << " bytes in " << size.entries << " entries";
}

} // namespace rar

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

        const std::vector<std::string> named = namedPaths(rar::checkExtractedTree(root).problems);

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

constexpr int deepTreeDepth = 1100;

// DEST/d/d/.../d, deeper than the process may hold descriptors, with a file at the top and, at
// the bottom, a link out and a link back to that file. Built descriptor by descriptor, as an
// extraction builds deep trees.
void buildDeepTree(const fs::path& root)
{
    fs::create_directory(root);
    writeFile(root / "file", "inside");
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string up;
    for (int level = 0; level < deepTreeDepth && folder >= 0; ++level) {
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
}

// The deep tree's bottom folder, relative to its top.
fs::path deepTreeBottom()
{
    fs::path path;
    for (int level = 0; level < deepTreeDepth; ++level) {
        path /= "d";
    }
    return path;
}

rar::TreeReport checkWithFewDescriptors(const fs::path& root)
{
    struct rlimit limit
    {};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 64;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    rar::TreeReport report = rar::checkExtractedTree(root);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    return report;
}

// Folders nest deeper than the process may hold descriptors, and the walk still ends.
TEST(ExtractedTree, ADeepTreeIsWalkedWithAFewDescriptors)
{
    const TempDir work;
    const fs::path root = work.path() / "dest";
    ASSERT_NO_FATAL_FAILURE(buildDeepTree(root));

    const std::vector<std::string> named = namedPaths(checkWithFewDescriptors(root).problems);

    ASSERT_EQ(named.size(), 1U) << testing::PrintToString(named);
    EXPECT_TRUE(named.front().ends_with("/d/out")) << named.front().substr(0, 80);
}

// Folders f0 ... f<levels>, each but the last holding links a and b to the next; `leaf` is
// the last one's file. A walk that follows links reads the leaf 2^levels times from f0.
void buildFanOut(const fs::path& folder, int levels, const std::string& leaf)
{
    for (int level = 0; level <= levels; ++level) {
        fs::create_directories(folder / ("f" + std::to_string(level)));
    }
    for (int level = 0; level < levels; ++level) {
        const fs::path from = folder / ("f" + std::to_string(level));
        const std::string next = "../f" + std::to_string(level + 1);
        fs::create_directory_symlink(next, from / "a");
        fs::create_directory_symlink(next, from / "b");
    }
    writeFile(folder / ("f" + std::to_string(levels)) / "leaf", leaf);
}

// The removal walk goes as deep as the check, with as few descriptors.
TEST(ExtractedTree, ADeepTreeThatLinksMultiplyLosesItsLinksWithAFewDescriptors)
{
    const TempDir work;
    const fs::path root = work.path() / "dest";
    ASSERT_NO_FATAL_FAILURE(buildDeepTree(root));
    buildFanOut(root / "fan", 20, "x");

    const std::vector<std::string> named = namedPaths(checkWithFewDescriptors(root).problems);

    // The link out, and the whole tree.
    ASSERT_EQ(named.size(), 2U) << testing::PrintToString(named);
    EXPECT_EQ(named.front(), ".");
    EXPECT_FALSE(fs::is_symlink(root / deepTreeBottom() / "inside"));
    EXPECT_TRUE(fs::is_directory(root / deepTreeBottom()));
    EXPECT_EQ(readFile(root / "fan/f20/leaf"), "x");
}

// What 7-Zip stores when it packs `folder` with the converter's command line: the number of
// entries and the sum of their sizes.
rar::TreeSize packedBySevenZip(const fs::path& folder, const fs::path& archive)
{
    const ProgramResult packed = runProgram(VESSARYN_7ZZ,
                                            {"a", "-t7z", "-mx=1", "-bso0", "-bsp0",
                                             archive.string(), folder.filename().string() + "/*"},
                                            folder.parent_path());
    // 1: a link that ends in nothing is a warning.
    EXPECT_TRUE(packed.exitCode == 0 || packed.exitCode == 1) << packed.errorOutput;
    // The listing goes to standard output, which runProgram does not keep.
    const ProgramResult listed = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" l -slt \"$1\" >&2", VESSARYN_7ZZ, archive.string()}, "/");
    EXPECT_EQ(listed.exitCode, 0) << listed.errorOutput;
    rar::TreeSize stored;
    std::istringstream lines(listed.errorOutput);
    bool entries = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "----------") {
            entries = true; // the archive's own description ends here
        } else if (entries && line.starts_with("Path = ")) {
            ++stored.entries;
        } else if (entries && line.starts_with("Size = ")) {
            stored.bytes += std::stoull(line.substr(7));
        }
    }
    return stored;
}

TEST(ExtractedTree, MeasuresWhatSevenZipReadsWhenItFollowsLinks)
{
    const TempDir work;
    const fs::path root = work.path() / "dest";
    fs::create_directories(root / "v2/deep");
    fs::create_directories(root / "v2/empty");
    writeFile(root / "v2/deep/file", std::string(1000, 'f'));
    fs::create_hard_link(root / "v2/deep/file", root / "v2/deep/hard");
    writeFile(root / ".hidden", "hid");
    fs::create_directory_symlink("v2", root / "latest");
    fs::create_directory_symlink("latest", root / "alias");
    fs::create_symlink("../latest/deep/file", root / "v2/again");
    fs::create_symlink("nothing", root / "dangling");
    fs::create_symlink("v2/deep/file/", root / "not-a-folder");
    buildFanOut(root / "fan", 3, std::string(10, 'l'));

    const rar::TreeReport report = rar::checkExtractedTree(root);

    EXPECT_EQ(report.problems.size(), 0U) << report.problems.front().problem;
    ASSERT_TRUE(report.followed.has_value());
    EXPECT_EQ(*report.followed, packedBySevenZip(root, work.path() / "packed.7z"));
    // Each file's data once. Names: v2 holds 3 folders, 2 files and a link; the top .hidden
    // and 4 links; fan 5 folders, 6 links and the leaf.
    EXPECT_EQ(report.held, (rar::TreeSize{1000 + 3 + 10, 3 + 2 + 1 + 1 + 4 + 5 + 6 + 1}));
}

// The contents of the files below `root`, each once.
std::set<std::string> fileContents(const fs::path& root)
{
    std::set<std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file() && !item.is_symlink()) {
            contents.insert(readFile(item.path()));
        }
    }
    return contents;
}

// The folders below `root`, and whether any name below it is a symbolic link or one of
// several names of a file.
struct Shape
{
    std::set<std::string> folders;
    bool links = false;
};

Shape shapeOf(const fs::path& root)
{
    Shape shape;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_symlink() || (item.is_regular_file() && item.hard_link_count() > 1)) {
            shape.links = true;
        } else if (item.is_directory()) {
            shape.folders.insert(item.path().lexically_relative(root).string());
        }
    }
    return shape;
}

TEST(ExtractedTree, LinksThatMultiplyTheTreePastTheBoundAreRemoved)
{
    constexpr std::size_t mebibyte = std::size_t{1} << 20U;
    // A followed walk may read twice what the tree holds and 256 MiB or 100,000 entries more.
    const auto bigFileAndItsLinks = [](const fs::path& root) {
        writeFile(root / "big", std::string(mebibyte, 'b'));
        for (int i = 0; i < 257; ++i) {
            fs::create_symlink("big", root / ("l" + std::to_string(i)));
        }
    };
    // 2,000 names held; 102 links to the 1,000 files in d add 102,000 followed entries.
    const auto folderAndItsLinks = [](const fs::path& root, int filesBeside) {
        fs::create_directory(root / "d");
        for (int i = 0; i < 1000; ++i) {
            writeFile(root / "d" / std::to_string(i), "");
        }
        for (int i = 0; i < 102; ++i) {
            fs::create_directory_symlink("d", root / ("l" + std::to_string(i)));
        }
        for (int i = 0; i < filesBeside; ++i) {
            writeFile(root / ("f" + std::to_string(i)), "");
        }
    };
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> build;
        bool refused;
    } rows[] = {
        {"258 MiB followed from 1 MiB held", bigFileAndItsLinks, false},
        {"one byte more: a file of one byte read three times through two names and a link",
         [&](const fs::path& root) {
             bigFileAndItsLinks(root);
             writeFile(root / "one", "1");
             fs::create_hard_link(root / "one", root / "one-again");
             fs::create_symlink("one", root / "one-link");
         },
         true},
        {"104,000 entries followed from 2,000 held",
         [&](const fs::path& root) { folderAndItsLinks(root, 897); }, false},
        {"one entry more: a name fewer held beside them",
         [&](const fs::path& root) { folderAndItsLinks(root, 896); }, true},
        {"a fan-out with hard links at its leaf",
         [](const fs::path& root) {
             buildFanOut(root, 20, "leaf");
             fs::create_hard_link(root / "f20/leaf", root / "f20/again");
             fs::create_hard_link(root / "f20/leaf", root / "f0/again");
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir work;
        const fs::path root = work.path() / "dest";
        fs::create_directory(root);
        row.build(root);
        const std::vector<std::string> before = snapshotTree(root);
        const std::set<std::string> contents = fileContents(root);
        const std::set<std::string> folders = shapeOf(root).folders;

        const rar::TreeReport report = rar::checkExtractedTree(root);

        if (!row.refused) {
            EXPECT_EQ(report.problems.size(), 0U) << report.problems.front().problem;
            EXPECT_EQ(snapshotTree(root), before);
            continue;
        }
        EXPECT_EQ(namedPaths(report.problems), std::vector<std::string>{"."});
        const Shape after = shapeOf(root);
        EXPECT_FALSE(after.links);
        EXPECT_EQ(after.folders, folders);
        EXPECT_EQ(fileContents(root), contents);
    }
}

} // namespace
} // namespace rartest

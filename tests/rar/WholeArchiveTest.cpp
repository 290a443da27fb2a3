// What rar.exe may call a success: the whole archive, every entry checked, and a tree that a
// packer following its links reads in about the size that was unpacked. Each row makes an
// archive, cut from a real one or written by the test writer, and names the exit code it must
// give; a row may look at what was extracted too.

#include "Fixtures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace rartest {
namespace {

struct Case
{
    std::string name;
    // Writes the archive, with any further volumes, into the folder; returns what to extract.
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
    int exitCode = 0;
    // Looks at DEST after the extraction, for what the exit code alone does not show.
    std::function<void(const std::filesystem::path&)> check = [](const std::filesystem::path&) {};
};

// Keeps gtest from printing the row's functions as bytes.
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.name;
}

// A copy of a fixture under its own name.
std::filesystem::path copyFixture(const std::filesystem::path& folder, const std::string& name)
{
    const auto copy = folder / name;
    writeFile(copy, readFile(fixture(name)));
    return copy;
}

std::vector<Case> wholeArchives()
{
    return {
        {"IntactRar4", [](const auto& folder) { return copyFixture(folder, "rar.rar"); }, 0},
    };
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto&& group : {wholeArchives()}) {
        cases.insert(cases.end(), group.begin(), group.end());
    }
    return cases;
}

class WholeArchive : public testing::TestWithParam<Case>
{};

TEST_P(WholeArchive, ExitsWithItsCode)
{
    const TempDir work;
    const auto archives = work.path() / "archives";
    const auto dest = work.path() / "dest";
    std::filesystem::create_directories(archives);
    const auto archive = GetParam().make(archives);
    const ProgramResult result = extract(archive, dest);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.errorOutput;
    GetParam().check(dest);
}

INSTANTIATE_TEST_SUITE_P(Rows, WholeArchive, testing::ValuesIn(allCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

} // namespace
} // namespace rartest

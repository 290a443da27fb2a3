// Real RAR archives: the stand-in must produce exactly what bsdtar (the same libarchive, driven
// by its own code) produces, and must fail the ones that cannot be extracted.

#include "Fixtures.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <gtest/gtest.h>

namespace rartest {
namespace {

// One row of the comparison is the list of volume names under the test data folder. bsdtar is
// given all of them, while the extractor under test is given only the first.
struct ExtractingArchive
{
    // The first volume, followed by the rest of the set if there is one.
    std::vector<std::string> volumes;
};

// Lets gtest name a failing row by its first volume instead of printing the whole vector.
void PrintTo(const ExtractingArchive& archive, std::ostream* out)
{
    *out << archive.volumes.front();
}

std::vector<ExtractingArchive> extractingArchives()
{
    std::vector<ExtractingArchive> archives;
    for (const char* name : {"rar.rar",
                             "rar_compress_normal.rar",
                             "rar_compress_best.rar",
                             "rar_binary_data.rar",
                             "rar_unicode.rar",
                             "rar_windows.rar",
                             "rar_filter.rar",
                             "rar_subblock.rar",
                             "rar5_stored.rar",
                             "rar5_stored_manyfiles.rar",
                             "rar5_compressed.rar",
                             "rar5_solid.rar",
                             "rar5_multiple_files.rar",
                             "rar5_multiple_files_solid.rar",
                             "rar5_unicode.rar",
                             "rar5_symlink.rar",
                             "rar5_hardlink.rar",
                             "rar5_fileattr.rar",
                             "rar5_win32.rar",
                             "rar5_blake2.rar"}) {
        archives.push_back({{name}});
    }
    // "rar5_multiarchive.part" with 8 and 2 gives rar5_multiarchive.part01.rar through part08.rar.
    // The RAR 4 set has six volumes numbered in one digit.
    archives.push_back({volumeNames("rar5_multiarchive.part", 8, 2)});
    archives.push_back({volumeNames("rar5_multiarchive_solid.part", 4, 2)});
    archives.push_back({volumeNames("rar4_multivolume.part", 6, 1)});
    return archives;
}

// bsdtar reads a volume set as one stream of its volumes, one after the other.
void extractWithBsdtar(const std::vector<std::string>& volumes, const std::filesystem::path& into)
{
    // The folder after the script becomes "$0" and the volumes fill "$@". cat then joins the
    // volumes in order, so bsdtar reads one stream from standard input.
    std::vector<std::string> arguments{"-c", "cat \"$@\" | bsdtar -xf - -C \"$0\"", into.string()};
    for (const auto& volume : volumes) {
        arguments.push_back(fixture(volume).string());
    }
    // The UTF-8 locale governs how bsdtar turns the archives' Unicode names into file names.
    const ProgramResult result = runProgram("/bin/sh", arguments, "/", {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(result.exitCode, 0) << result.errorOutput;
}

class ExtractsLikeBsdtar : public testing::TestWithParam<ExtractingArchive>
{};

TEST_P(ExtractsLikeBsdtar, SameNamesTypesBytesTimesAndLinks)
{
    const auto& volumes = GetParam().volumes;
    const TempDir work;
    const auto ours = work.path() / "ours";
    const auto reference = work.path() / "reference";
    std::filesystem::create_directory(reference);
    extractWithBsdtar(volumes, reference);

    // Only the first volume is named, so the extractor has to find the rest of a set beside it.
    const ProgramResult result = extract(fixture(volumes.front()), ours);

    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    // A clean run writes nothing to standard error, so a warning also fails the row.
    EXPECT_EQ(result.errorOutput, "");
    const auto expected = snapshotTree(reference);
    // An empty reference would let an empty extraction compare equal, so it stops the test.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(snapshotTree(ours), expected);
}

// Each row is named after its first volume with every non-alphanumeric character made '_'. For
// example, "rar5_stored.rar" becomes rar5_stored_rar.
INSTANTIATE_TEST_SUITE_P(Fixtures, ExtractsLikeBsdtar, testing::ValuesIn(extractingArchives()),
                         [](const auto& testInfo) {
                             return testName(testInfo.param.volumes.front());
                         });

struct FailingArchive
{
    std::string name;
    int exitCode;
};

void PrintTo(const FailingArchive& archive, std::ostream* out)
{
    *out << archive.name;
}

class FailsWithCode : public testing::TestWithParam<FailingArchive>
{};

TEST_P(FailsWithCode, AndSaysWhy)
{
    const TempDir work;
    const ProgramResult result = extract(fixture(GetParam().name), work.path() / "out");
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.errorOutput;
    // Each refusal must also explain itself on standard error.
    EXPECT_NE(result.errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FailsWithCode,
                         testing::Values(
                             // Encrypted data or headers: RAR's "wrong password".
                             FailingArchive{"rar4_encrypted.rar", 11},
                             FailingArchive{"rar5_encrypted.rar", 11},
                             FailingArchive{"rar_encryption_header.rar", 11},
                             // Damaged: RAR's "CRC error".
                             FailingArchive{"rar5_truncated_huff.rar", 3},
                             FailingArchive{"rar_invalid1.rar", 3}),
                         [](const auto& testInfo) { return testName(testInfo.param.name); });

TEST(FixtureNames, RarFourUnicodeNamesSurviveAPlainCLocale)
{
    const TempDir work;
    // In a plain C locale the names stored in the RAR 4 archive must still come out as the UTF-8
    // names checked below.
    const ProgramResult result =
        runRar({"x", "-y", fixture("rar_unicode.rar").string(), (work.path() / "out/").string()},
               "/", {"LC_ALL=C", "LANG=C"});
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(std::filesystem::exists(work.path() / "out" / "表だよ" / "新しいフォルダ"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(work.path() / "out" / "abcdefghijklmnopqrsテスト.txt"));
}

} // namespace
} // namespace rartest

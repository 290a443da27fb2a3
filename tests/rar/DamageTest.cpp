// Damaged archives made from the fixtures. libarchive 3.6.2 can end a truncated RAR 5 with a
// clean end of archive and a file full of zeros, and reports a CRC error only after the data
// was written: the stand-in must fail them all the same.

#include "Fixtures.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>

namespace rartest {
namespace {

class Truncated : public testing::TestWithParam<std::string>
{};

TEST_P(Truncated, AtAnyPointFails)
{
    const std::string original = readFile(fixture(GetParam()));
    for (const int percent : {50, 75, 90, 95, 98}) {
        const TempDir work;
        const auto archive = work.path() / GetParam();
        writeFile(archive, original.substr(0, original.size() * percent / 100));
        const ProgramResult result = extract(archive, work.path() / "out");
        EXPECT_NE(result.exitCode, 0) << "cut at " << percent << "%";
        EXPECT_NE(result.exitCode, -1) << "cut at " << percent << "%: did not end";
        EXPECT_NE(result.errorOutput, "") << "cut at " << percent << "%";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Truncated,
                         testing::Values("rar.rar", "rar5_stored.rar", "rar5_compressed.rar",
                                         "rar5_solid.rar", "rar5_multiple_files_solid.rar",
                                         "rar5_win32.rar", "rar5_blake2.rar", "rar_binary_data.rar",
                                         "rar_compress_best.rar", "rar_filter.rar",
                                         "rar_unicode.rar"),
                         [](const auto& testInfo) { return testName(testInfo.param); });

// A flipped byte in the stored data of a file: the checksum fails after the bytes were written.
TEST(DamagedData, AChecksumMismatchIsACrcError)
{
    struct Case
    {
        const char* archive;
        std::size_t offsetFromEnd;
    };
    // Inside the data of the last file, ahead of the end-of-archive block.
    // Stored data is not checked by libarchive 3.6.2 itself, compressed data is.
    for (const Case& c : {Case{"rar5_stored.rar", 20}, Case{"rar.rar", 130},
                          Case{"rar5_compressed.rar", 20}, Case{"rar_binary_data.rar", 1000}}) {
        const TempDir work;
        std::string bytes = readFile(fixture(c.archive));
        bytes[bytes.size() - c.offsetFromEnd] ^= 0x5a;
        writeFile(work.path() / c.archive, bytes);
        const ProgramResult result = extract(work.path() / c.archive, work.path() / "out");
        EXPECT_EQ(result.exitCode, 3) << c.archive << ": " << result.errorOutput;
    }
}

// A stored file of a few MiB, read in 1 MiB blocks and handed over in smaller pieces: the
// checksum covers every piece whole, to the last byte, and still passes the intact file.
TEST(DamagedData, AFlippedByteInALargeStoredFileIsACrcError)
{
    std::string content((std::size_t{3} << 20U) + 123, '\0');
    std::mt19937 random(11);
    std::generate(content.begin(), content.end(), [&] { return static_cast<char>(random()); });
    const std::string archive = makeRar5([&](Rar5Writer& writer) {
        writer.addFile("small.txt", "fine\n");
        writer.addFile("large.bin", content);
    });
    const std::size_t start = archive.find(content);
    ASSERT_NE(start, std::string::npos);

    struct Case
    {
        const char* where;
        std::optional<std::size_t> flipped;
        int exitCode;
    };
    for (const Case& c : {Case{"intact", std::nullopt, 0}, Case{"middle", content.size() / 2, 3},
                          Case{"last byte", content.size() - 1, 3}}) {
        const TempDir work;
        std::string bytes = archive;
        if (c.flipped) {
            bytes[start + *c.flipped] ^= 0x01;
        }
        writeFile(work.path() / "large.rar", bytes);
        const ProgramResult result = extract(work.path() / "large.rar", work.path() / "out");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.where << ": " << result.errorOutput;
        if (c.exitCode == 3) {
            EXPECT_NE(result.errorOutput.find("large.bin: checksum error"), std::string::npos)
                << c.where << ": " << result.errorOutput;
        }
    }
}

// RAR 5 checks a file by BLAKE2sp in place of CRC32 on request; libarchive 3.6.2 checks that
// hash only for compressed data.
TEST(DamagedData, AStoredFileCheckedByBlake2FailsWhenOneByteIsFlipped)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        bool flip;
        int exitCode;
    };
    // Larger than one read block too, so that the hash runs over several blocks.
    for (const Case& c :
         {Case{"small intact", 1000, false, 0}, Case{"small flipped", 1000, true, 3},
          Case{"large intact", 3'000'000, false, 0}, Case{"large flipped", 3'000'000, true, 3}}) {
        const TempDir work;
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>('a' + i % 23);
        }
        std::string bytes =
            makeRar5([&](Rar5Writer& w) { w.addBlake2File("hashed.txt", content); });
        if (c.flip) {
            const std::size_t at = bytes.find(content) + content.size() - 7;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        }
        writeFile(work.path() / "b.rar", bytes);
        const ProgramResult result = extract(work.path() / "b.rar", work.path() / "out");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.errorOutput;
        if (!c.flip) {
            EXPECT_EQ(readFile(work.path() / "out/hashed.txt"), content) << c.name;
        }
    }
}

// RAR 4 stores a symbolic link's target as the entry's data, covered by the entry's CRC32.
TEST(DamagedData, ARarFourLinkTargetIsCheckedByItsCrc)
{
    const TempDir work;
    std::string bytes = readFile(fixture("rar_unicode.rar"));
    // The target's text lies twice in the archive: as the name of the file it leads to, in
    // that file's header, and as the link's data, after it.
    const std::string target = "long-filename-in-";
    const std::size_t first = bytes.find(target);
    const std::size_t data = bytes.rfind(target);
    ASSERT_NE(first, data);
    bytes[data + 4] = static_cast<char>(bytes[data + 4] ^ 0x01);
    writeFile(work.path() / "flipped.rar", bytes);

    const ProgramResult result = extract(work.path() / "flipped.rar", work.path() / "out");

    EXPECT_EQ(result.exitCode, 3) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("ファイル"), std::string::npos) << result.errorOutput;
    EXPECT_FALSE(std::filesystem::is_symlink(work.path() / "out/表だよ/ファイル"));
}

// RAR 5 keeps a link's target in the file header, which its header CRC covers.
TEST(DamagedData, ARarFiveLinkTargetIsCheckedByTheHeaderCrc)
{
    const TempDir work;
    const std::string target = "some-file-that-the-link-names.txt";
    std::string bytes = makeRar5([&](Rar5Writer& w) {
        w.addFile(target, "x");
        w.addSymlink("link", target);
    });
    const std::size_t at = bytes.rfind(target) + 4;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    writeFile(work.path() / "flipped.rar", bytes);

    const ProgramResult result = extract(work.path() / "flipped.rar", work.path() / "out");

    EXPECT_NE(result.exitCode, 0) << result.errorOutput;
    EXPECT_NE(result.exitCode, -1);
    EXPECT_FALSE(std::filesystem::is_symlink(work.path() / "out/link"));
}

} // namespace
} // namespace rartest

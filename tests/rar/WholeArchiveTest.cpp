// What rar.exe may call a success: the whole archive, every entry checked, and a tree that a
// packer following its links reads in about the size that was unpacked. Each row makes an
// archive, cut from a real one or written by the test writer, and names the exit code it must
// give; a row may look at what was extracted too.

#include "Fixtures.h"
#include "Rar4Headers.h"
#include "Rar5Headers.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <zlib.h>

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
    auto copy = folder / name;
    writeFile(copy, readFile(fixture(name)));
    return copy;
}

std::vector<Case> wholeArchives()
{
    return {
        {"IntactRar4", [](const auto& folder) { return copyFixture(folder, "rar.rar"); }, 0},
    };
}

// The first `length` bytes of a fixture.
std::filesystem::path cutFixture(const std::filesystem::path& folder, const std::string& name,
                                 std::size_t length)
{
    auto cut = folder / name;
    writeFile(cut, readFile(fixture(name)).substr(0, length));
    return cut;
}

// The RAR 4 volume set with its third volume cut at `length`, after `edit`.
std::filesystem::path volumeSetWithThirdCut(const std::filesystem::path& folder, std::size_t length,
                                            const std::function<std::string(std::string)>& edit)
{
    const auto volumes = volumeNames("rar4_multivolume.part", 6, 1);
    for (const auto& volume : volumes) {
        writeFile(folder / volume, readFile(fixture(volume)));
    }
    writeFile(folder / volumes[2], edit(readFile(fixture(volumes[2])).substr(0, length)));
    return folder / volumes.front();
}

void nothingExtracted(const std::filesystem::path& dest)
{
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// RAR 4 archives cut where one block ends and the next begins, as a copy or download still under
// way leaves them: every block left is whole, only the end block is missing. RAR 3 and later end
// every archive and every volume with it, and leave signs of themselves in the headers (here
// extended times, Unicode names, version 2.9 packing); RAR 2 wrote no end block.
std::vector<Case> cutArchives()
{
    std::vector<Case> cases;
    // After each of the five entries of rar.rar: two files, a link, a file in a folder, folders.
    for (const std::size_t length : {90, 148, 226, 275, 329}) {
        cases.push_back({"Rar4CutAt" + std::to_string(length),
                         [=](const auto& folder) { return cutFixture(folder, "rar.rar", length); },
                         3, nothingExtracted});
    }
    const auto cut = [](const std::string& name, std::size_t length) {
        return
            [=](const std::filesystem::path& folder) { return cutFixture(folder, name, length); };
    };
    cases.push_back(
        {"WindowsRar4CutAfterTwoFiles", cut("rar_windows.rar", 178), 3, nothingExtracted});
    cases.push_back(
        {"UnicodeRar4CutBeforeItsLastFile", cut("rar_unicode.rar", 580), 3, nothingExtracted});
    cases.push_back({"Rar4CutAfterTheFirstOfTwoLargeFiles", cut("rar_binary_data.rar", 1'051'361),
                     3, nothingExtracted});
    // Just after its first block, which ends the file that came from the volumes before; the
    // file that goes on into volumes 4 to 6 would be dropped.
    cases.push_back({"Rar4VolumeCutAfterItsFirstBlock",
                     [](const auto& folder) {
                         return volumeSetWithThirdCut(folder, 6079,
                                                      [](std::string v) { return v; });
                     },
                     3, nothingExtracted});
    // The same volume with no sign of its writer in its own headers: the set's first volume
    // shows that RAR 3 or later wrote it, and those end every volume with an end block.
    cases.push_back({"Rar4VolumeWithoutSignsCutAfterItsFirstBlock",
                     [](const auto& folder) {
                         return volumeSetWithThirdCut(folder, 6079, [](std::string v) {
                             return withoutExtendedTimes(std::move(v), rar4::firstBlock);
                         });
                     },
                     3, nothingExtracted});
    // Written by RAR 3 or later with the end block left out, byte for byte rar.rar cut after its
    // first file: no rule can keep one and fail the other.
    cases.push_back({"Rar4WrittenWithoutItsEndBlock",
                     [](const auto& folder) { return copyFixture(folder, "rar_noeof.rar"); }, 3,
                     nothingExtracted});
    // rar.rar's first file as RAR 2 wrote it, with no end block after it, as RAR 2 wrote none.
    cases.push_back({"Rar2StyleWithoutEndBlock",
                     [](const auto& folder) {
                         auto archive = folder / "rar2.rar";
                         writeFile(archive,
                                   withoutExtendedTimes(readFile(fixture("rar.rar")).substr(0, 90),
                                                        rar4::firstBlock));
                         return archive;
                     },
                     0,
                     [](const std::filesystem::path& dest) {
                         EXPECT_EQ(readFile(dest / "test.txt"), "test text document\r\n");
                     }});
    return cases;
}

// An archive written by the stored RAR 5 writer.
std::filesystem::path writeRar5(const std::filesystem::path& folder,
                                const std::function<void(Rar5Writer&)>& fill)
{
    auto archive = folder / "links.rar";
    writeFile(archive, makeRar5(fill));
    return archive;
}

// 2,000 copies of this pass what a walk that follows links may read beyond the tree, 256 MiB
// and twice the tree; three do not.
const std::string linkedFile(std::size_t{160} << 10U, 'L');

// A refused tree keeps its folders and files, each file under one name, without links.
void expectNoLinks(const std::filesystem::path& dest)
{
    std::vector<std::string> links;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dest)) {
        if (item.is_symlink() || (item.is_regular_file() && item.hard_link_count() > 1)) {
            links.push_back(item.path().lexically_relative(dest).string());
        }
    }
    EXPECT_EQ(links.size(), 0U) << "the first: " << links.front();
}

// Links that make 7-Zip, which follows them, read the archive many times over.
std::vector<Case> linkRows()
{
    return {
        {"LinksFanningOutThirtyLevels",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) { addLinkFanOut(w, 30); });
         },
         1,
         [](const std::filesystem::path& dest) {
             expectNoLinks(dest);
             EXPECT_EQ(readFile(dest / "d30/file"), "leaf");
             EXPECT_TRUE(std::filesystem::is_directory(dest / "d0"));
         }},
        {"TwoThousandSymbolicLinksToOneFile",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) {
                 w.addFile("file", linkedFile);
                 for (int i = 0; i < 2000; ++i) {
                     w.addSymlink("link" + std::to_string(i), "file");
                 }
             });
         },
         1,
         [](const std::filesystem::path& dest) {
             expectNoLinks(dest);
             EXPECT_EQ(readFile(dest / "file"), linkedFile);
         }},
        {"TwoThousandHardLinksToOneFile",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) {
                 w.addFile("file", linkedFile);
                 for (int i = 0; i < 2000; ++i) {
                     w.addHardlink("link" + std::to_string(i), "file");
                 }
             });
         },
         1,
         [](const std::filesystem::path& dest) {
             expectNoLinks(dest);
             std::vector<std::string> files;
             for (const auto& item : std::filesystem::directory_iterator(dest)) {
                 files.push_back(readFile(item.path()));
             }
             EXPECT_EQ(files, std::vector<std::string>{linkedFile});
         }},
        // A copy entry of a few bytes repeats a whole file, and rar.exe writes every copy itself:
        // it stops before the copies write more than the bound allows.
        {"TwoThousandFileCopiesOfOneFile",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) {
                 w.addFile("file", linkedFile);
                 for (int i = 0; i < 2000; ++i) {
                     w.addFileCopy("copy" + std::to_string(i), "file", linkedFile);
                 }
             });
         },
         1,
         [](const std::filesystem::path& dest) {
             std::uintmax_t written = 0;
             for (const auto& item : std::filesystem::directory_iterator(dest)) {
                 written += item.file_size();
             }
             EXPECT_LE(written, 3 * linkedFile.size() + (std::uintmax_t{256} << 20U));
             EXPECT_FALSE(std::filesystem::exists(dest / "copy1999"));
         }},
        {"ThreeLinksToOneFile",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) {
                 w.addFile("file", linkedFile);
                 w.addSymlink("one", "file");
                 w.addSymlink("sub/two", "../file");
                 w.addHardlink("three", "file");
             });
         },
         0,
         [](const std::filesystem::path& dest) {
             for (const char* name : {"one", "sub/two", "three", "file"}) {
                 EXPECT_EQ(readFile(dest / name), linkedFile) << name;
             }
             EXPECT_TRUE(std::filesystem::is_symlink(dest / "sub/two"));
             EXPECT_EQ(std::filesystem::hard_link_count(dest / "three"), 2U);
         }},
        {"LatestBesideV2",
         [](const auto& folder) {
             return writeRar5(folder, [](Rar5Writer& w) {
                 w.addFile("v2/file.txt", "version 2");
                 w.addSymlink("latest", "v2");
             });
         },
         0,
         [](const std::filesystem::path& dest) {
             EXPECT_TRUE(std::filesystem::is_symlink(dest / "latest"));
             EXPECT_EQ(readFile(dest / "latest/file.txt"), "version 2");
         }},
    };
}

const std::string copiedBytes = "the bytes of a file that the archive holds twice\n";

std::uint32_t crc32Of(const std::string& bytes)
{
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

// A fixture whose `index`th file header in the volume `edited` says CRC32 0, with the header's
// own CRC made whole again; with `flipped`, bit 0 of that byte of the file's data flipped too.
// libarchive takes a CRC32 of 0 for none and checks nothing.
std::function<std::filesystem::path(const std::filesystem::path&)>
zeroCrc(const std::vector<std::string>& volumes, std::size_t edited, std::size_t index,
        std::optional<std::size_t> flipped = std::nullopt)
{
    return [=](const std::filesystem::path& folder) {
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            std::string bytes = readFile(fixture(volumes[i]));
            if (i == edited) {
                const Rar5FileHeader header = rar5FileHeaders(bytes).at(index);
                setFileCrc(bytes, header, 0);
                if (flipped) {
                    bytes.at(header.data + *flipped) ^= 0x01;
                }
            }
            writeFile(folder / volumes[i], bytes);
        }
        return folder / volumes.front();
    };
}

// The real CRC32 of compressed data is checked even where libarchive checks none. The flipped
// bytes are ones with which libarchive decodes other bytes and reports nothing wrong.
std::vector<Case> checksumRows()
{
    return {
        {"CompressedEntryWithItsCrc",
         [](const auto& folder) { return copyFixture(folder, "rar5_compressed.rar"); }, 0,
         [](const std::filesystem::path& dest) {
             // The CRC32 in test.bin's header.
             EXPECT_EQ(crc32Of(readFile(dest / "test.bin")), 0x7cca70cdU);
         }},
        {"CompressedEntryWithZeroCrc", zeroCrc({"rar5_compressed.rar"}, 0, 0), 3},
        {"CompressedEntryWithZeroCrcAndAFlippedBit", zeroCrc({"rar5_compressed.rar"}, 0, 0, 84), 3},
        {"SolidFirstEntryWithZeroCrcAndAFlippedBit", zeroCrc({"rar5_solid.rar"}, 0, 0, 126), 3},
        // A file split over volumes carries the whole file's CRC32 in its last part only.
        {"SplitFileWithZeroCrcInItsLastPart",
         zeroCrc(volumeNames("rar5_multiarchive.part", 8, 2), 2, 0), 3},
    };
}

// An archive made by the test writer, with a file beside DEST that no entry may reach.
std::function<std::filesystem::path(const std::filesystem::path&)>
written(std::function<void(Rar5Writer&)> fill)
{
    return [fill = std::move(fill)](const std::filesystem::path& folder) {
        writeFile(folder / "outside.bin", copiedBytes);
        auto archive = folder / "a.rar";
        writeFile(archive, makeRar5(fill));
        return archive;
    };
}

// What a row of file copies finds in DEST: the copy with the original's bytes, or no copy.
void copied(const std::filesystem::path& dest)
{
    EXPECT_EQ(readFile(dest / "copy.bin"), copiedBytes);
    EXPECT_EQ(readFile(dest / "orig.bin"), copiedBytes);
}

void notCopied(const std::filesystem::path& dest)
{
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest / "copy.bin")));
    EXPECT_EQ(readFile(dest.parent_path() / "archives/outside.bin"), copiedBytes);
}

// RAR writes a file identical to an earlier one as a copy of it: no data, the earlier entry's
// name. The copy is made from DEST under the rules of a hard link's target; a name that no
// earlier file answers is RAR's open error (6), a name that leads out or through a link is
// skipped as an unsafe link is (1), and bytes that do not match the copy's header are damage.
std::vector<Case> fileCopyRows()
{
    using Checksum = Rar5Writer::Checksum;
    const auto copyOfOrig = [](Checksum checksum, const std::string& claimed = copiedBytes) {
        return written([=](Rar5Writer& w) {
            w.addFile("orig.bin", copiedBytes);
            w.addFileCopy("copy.bin", "orig.bin", claimed, checksum);
        });
    };
    std::string otherBytes = copiedBytes;
    otherBytes.back() ^= 0x01;
    return {
        {"FileCopyWithoutChecksum", copyOfOrig(Checksum::None), 0, copied},
        {"FileCopyWithCrc32", copyOfOrig(Checksum::Crc32), 0, copied},
        {"FileCopyWithBlake2sp", copyOfOrig(Checksum::Blake2sp), 0, copied},
        {"FileCopyOfACompressedFile", written([](Rar5Writer& w) {
             w.addCompressedFile("orig.bin", copiedBytes);
             w.addFileCopy("copy.bin", "orig.bin", copiedBytes);
         }),
         0, copied},
        {"FileCopyWhoseCrc32DoesNotMatch", copyOfOrig(Checksum::Crc32, otherBytes), 3},
        {"FileCopyWhoseBlake2spDoesNotMatch", copyOfOrig(Checksum::Blake2sp, otherBytes), 3},
        {"FileCopyLongerThanTheFileItCopies", copyOfOrig(Checksum::None, copiedBytes + "x"), 3},
        {"FileCopyShorterThanTheFileItCopies", copyOfOrig(Checksum::None, copiedBytes.substr(1)),
         3},
        {"FileCopyOfAMissingEntry", written([](Rar5Writer& w) {
             w.addFileCopy("copy.bin", "orig.bin", copiedBytes, Checksum::None);
         }),
         6, notCopied},
        {"FileCopyOfALaterEntry", written([](Rar5Writer& w) {
             w.addFileCopy("copy.bin", "orig.bin", copiedBytes, Checksum::None);
             w.addFile("orig.bin", copiedBytes);
         }),
         6, notCopied},
        {"FileCopyOfAFolder", written([](Rar5Writer& w) {
             w.addDirectory("orig.bin");
             w.addFileCopy("copy.bin", "orig.bin", "", Checksum::None);
         }),
         6, notCopied},
        {"FileCopyOfASymbolicLink", written([](Rar5Writer& w) {
             w.addFile("real.bin", copiedBytes);
             w.addSymlink("orig.bin", "real.bin");
             w.addFileCopy("copy.bin", "orig.bin", copiedBytes, Checksum::None);
         }),
         1, notCopied},
        {"FileCopyThroughALinkedFolder", written([](Rar5Writer& w) {
             w.addFile("real/orig.bin", copiedBytes);
             w.addSymlink("via", "real");
             w.addFileCopy("copy.bin", "via/orig.bin", copiedBytes, Checksum::None);
         }),
         1, notCopied},
        {"FileCopyOfAFileOutside", written([](Rar5Writer& w) {
             w.addFileCopy("copy.bin", "../archives/outside.bin", copiedBytes, Checksum::None);
         }),
         1, notCopied},
    };
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto&& group :
         {wholeArchives(), cutArchives(), checksumRows(), fileCopyRows(), linkRows()}) {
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

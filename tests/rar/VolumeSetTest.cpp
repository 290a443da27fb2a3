// Volume sets: read whole from the first volume, refused from any other, refused when a volume
// is missing. libarchive 3.6.2 itself pads a file with zeros and reports success when the
// next volume is not there.

#include "VolumeSet.h"

#include "Fixtures.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace rartest {
namespace {

struct VolumeSetFixture
{
    std::vector<std::string> volumes;
};

void PrintTo(const VolumeSetFixture& archive, std::ostream* out)
{
    *out << archive.volumes.front();
}

std::vector<VolumeSetFixture> volumeSets()
{
    return {{volumeNames("rar5_multiarchive.part", 8, 2)},
            {volumeNames("rar5_multiarchive_solid.part", 4, 2)},
            {volumeNames("rar4_multivolume.part", 6, 1)}};
}

std::string setName(const testing::TestParamInfo<VolumeSetFixture>& info)
{
    return testName(info.param.volumes.front());
}

class VolumeSets : public testing::TestWithParam<VolumeSetFixture>
{};

TEST_P(VolumeSets, EveryLaterVolumeAloneIsRefused)
{
    const auto& volumes = GetParam().volumes;
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        const TempDir work;
        const ProgramResult result = extract(fixture(volumes[i]), work.path() / "out");
        EXPECT_EQ(result.exitCode, 10) << volumes[i];
        EXPECT_NE(result.errorOutput.find("previous volume"), std::string::npos)
            << result.errorOutput;
        EXPECT_FALSE(std::filesystem::exists(work.path() / "out")) << volumes[i];
    }
}

TEST_P(VolumeSets, AnyMissingVolumeFailsTheWholeSet)
{
    const auto& volumes = GetParam().volumes;
    for (std::size_t missing = 1; missing < volumes.size(); ++missing) {
        const TempDir work;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            if (i != missing) {
                std::filesystem::copy_file(fixture(volumes[i]), work.path() / volumes[i]);
            }
        }
        const ProgramResult result = extract(work.path() / volumes.front(), work.path() / "out");
        EXPECT_EQ(result.exitCode, 6) << "without " << volumes[missing];
        EXPECT_NE(result.errorOutput.find(volumes[missing]), std::string::npos)
            << result.errorOutput;
    }
}

TEST_P(VolumeSets, TheFirstVolumeAloneLeavesNoZeroFilledFiles)
{
    const auto& first = GetParam().volumes.front();
    const TempDir work;
    std::filesystem::copy_file(fixture(first), work.path() / first);
    const ProgramResult result = extract(work.path() / first, work.path() / "out");
    EXPECT_EQ(result.exitCode, 6) << result.errorOutput;
    if (std::filesystem::exists(work.path() / "out")) {
        EXPECT_EQ(zeroFilledFiles(work.path() / "out"), std::vector<std::string>{});
    }
}

TEST_P(VolumeSets, ADamagedMiddleVolumeFailsTheSet)
{
    const auto& volumes = GetParam().volumes;
    const TempDir work;
    for (const auto& volume : volumes) {
        std::filesystem::copy_file(fixture(volume), work.path() / volume);
    }
    const auto middle = work.path() / volumes[volumes.size() / 2];
    std::filesystem::resize_file(middle, std::filesystem::file_size(middle) * 2 / 3);
    const ProgramResult result = extract(work.path() / volumes.front(), work.path() / "out");
    EXPECT_EQ(result.exitCode, 3) << result.errorOutput;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VolumeSets, testing::ValuesIn(volumeSets()), setName);

// Turns a RAR 4 volume named NAME.partN.rar into one of the old naming scheme: the main header
// loses its "new numbering" flag, and its checksum is made good again.
std::string withOldNumbering(std::string volume)
{
    constexpr std::size_t mainHeader = 7;
    constexpr std::size_t headerSize = 13;
    constexpr unsigned newNumbering = 0x10;
    volume[mainHeader + 3] =
        static_cast<char>(static_cast<unsigned char>(volume[mainHeader + 3]) & ~newNumbering);
    const auto* bytes = reinterpret_cast<const Bytef*>(volume.data() + mainHeader + 2);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes, headerSize - 2);
    volume[mainHeader] = static_cast<char>(crc & 0xffU);
    volume[mainHeader + 1] = static_cast<char>((crc >> 8U) & 0xffU);
    return volume;
}

TEST(OldVolumeNames, RarThenR00AndOnExtractsLikeTheSameSetWithPartNames)
{
    const auto volumes = volumeNames("rar4_multivolume.part", 6, 1);
    const TempDir work;
    const std::vector<std::string> oldNames{"set.rar", "set.r00", "set.r01",
                                            "set.r02", "set.r03", "set.r04"};
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        writeFile(work.path() / oldNames[i], withOldNumbering(readFile(fixture(volumes[i]))));
    }

    const ProgramResult old = extract(work.path() / "set.rar", work.path() / "old");
    const ProgramResult parts = extract(fixture(volumes.front()), work.path() / "parts");

    ASSERT_EQ(old.exitCode, 0) << old.errorOutput;
    ASSERT_EQ(parts.exitCode, 0) << parts.errorOutput;
    EXPECT_EQ(snapshotTree(work.path() / "old"), snapshotTree(work.path() / "parts"));

    std::filesystem::remove(work.path() / "set.r02");
    const ProgramResult gap = extract(work.path() / "set.rar", work.path() / "gap");
    EXPECT_EQ(gap.exitCode, 6) << gap.errorOutput;
    EXPECT_EQ(extract(work.path() / "set.r00", work.path() / "later").exitCode, 10);
}

TEST(NextVolumeName, FollowsRarsNamingSchemes)
{
    struct Case
    {
        const char* volume;
        bool newNumbering;
        const char* next;
    };
    for (const Case& c :
         {Case{"a.part1.rar", true, "a.part2.rar"}, Case{"a.part09.rar", true, "a.part10.rar"},
          Case{"a.part9.rar", true, "a.part10.rar"}, Case{"a.part099.rar", true, "a.part100.rar"},
          Case{"2024 photos.part1.rar", true, "2024 photos.part2.rar"},
          Case{"dir.v2/x.part3.rar", true, "dir.v2/x.part4.rar"}, Case{"a.rar", false, "a.r00"},
          Case{"a.r00", false, "a.r01"}, Case{"a.r09", false, "a.r10"},
          Case{"a.r99", false, "a.s00"}, Case{"a.b.rar", false, "a.b.r00"}}) {
        EXPECT_EQ(rar::nextVolumeName(c.volume, c.newNumbering), c.next) << c.volume;
    }
}

} // namespace
} // namespace rartest

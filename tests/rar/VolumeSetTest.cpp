// Volume sets: read whole from the first volume, refused from any other, refused when a volume
// is missing. libarchive 3.6.2 itself pads a file with zeros and reports success when the
// next volume is not there.

#include "VolumeSet.h"

#include "Fixtures.h"
#include "Rar4Headers.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <functional>
#include <gtest/gtest.h>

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
    return withRar4FlagsCleared(std::move(volume), rar4::mainHeader, rar4::newNumbering);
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

// A set whose second volume is another volume under the right name: the first volume of another
// set, in each way one can look, or a volume from another place. Each is refused before anything
// is extracted; so is a second volume cut where a block ends.
struct StrangerCase
{
    std::string name;
    // The set's volumes, and what stands in the place of its second volume, made from them.
    std::vector<std::string> volumes;
    std::function<std::string(const std::vector<std::string>&)> second;
    bool oldNumbering = false;
    int exitCode = 6;
    std::string message = "does not belong to the set";
};

void PrintTo(const StrangerCase& row, std::ostream* out)
{
    *out << row.name;
}

// The end block's place in a volume of rar4_multivolume.
std::size_t endBlockOf(const std::string& volume)
{
    constexpr std::size_t endBlockSize = 20;
    return volume.size() - endBlockSize;
}

// RAR 2 marked no first volume: a first volume then looks like any other.
std::string unmarkedFirst(const std::vector<std::string>& volumes)
{
    return withRar4FlagsCleared(volumes[0], rar4::mainHeader, rar4::firstVolume);
}

std::vector<StrangerCase> strangerCases()
{
    const auto rar4 = [] {
        std::vector<std::string> volumes;
        for (const auto& name : volumeNames("rar4_multivolume.part", 6, 1)) {
            volumes.push_back(readFile(fixture(name)));
        }
        return volumes;
    }();
    const auto rar5 = [] {
        std::vector<std::string> volumes;
        for (const auto& name : volumeNames("rar5_multiarchive.part", 8, 2)) {
            volumes.push_back(readFile(fixture(name)));
        }
        return volumes;
    }();
    const auto first = [](const std::vector<std::string>& v) { return v[0]; };
    const auto third = [](const std::vector<std::string>& v) { return v[2]; };
    // Without the mark, and with no number in its end block either: it starts with a file of its
    // own where the volume before left one unfinished.
    const auto unnumbered = [](const std::vector<std::string>& v) {
        const std::string unmarked = unmarkedFirst(v);
        return withRar4FlagsCleared(unmarked, endBlockOf(unmarked), rar4::endVolumeNumber);
    };
    const auto cutBeforeItsEndBlock = [](const std::vector<std::string>& v) {
        return v[1].substr(0, endBlockOf(v[1]));
    };
    return {
        {"Rar4FirstVolume", rar4, first},
        {"Rar4FirstVolumeUnmarked", rar4, unmarkedFirst},
        {"Rar4FirstVolumeUnmarkedAndUnnumbered", rar4, unnumbered},
        {"Rar4ThirdVolume", rar4, third},
        {"Rar4OldNumberingFirstVolume", rar4, first, true},
        {"Rar4OldNumberingFirstVolumeUnmarked", rar4, unmarkedFirst, true},
        {"Rar4OldNumberingThirdVolume", rar4, third, true},
        {"Rar5FirstVolume", rar5, first},
        {"Rar5ThirdVolume", rar5, third},
        {"Rar4SecondVolumeCutBeforeItsEndBlock", rar4, cutBeforeItsEndBlock, false, 3,
         "is cut short"},
    };
}

class StrangerInTheSet : public testing::TestWithParam<StrangerCase>
{};

TEST_P(StrangerInTheSet, IsRefusedByName)
{
    const StrangerCase& row = GetParam();
    const TempDir work;
    std::vector<std::string> names =
        volumeNames("set.part", static_cast<int>(row.volumes.size()), 1);
    if (row.oldNumbering) {
        names = {"set.rar"};
        for (std::size_t i = 1; i < row.volumes.size(); ++i) {
            names.push_back("set.r0" + std::to_string(i - 1));
        }
    }
    for (std::size_t i = 0; i < row.volumes.size(); ++i) {
        std::string volume = i == 1 ? row.second(row.volumes) : row.volumes[i];
        writeFile(work.path() / names[i], row.oldNumbering ? withOldNumbering(volume) : volume);
    }

    const ProgramResult result = extract(work.path() / names[0], work.path() / "out");

    EXPECT_EQ(result.exitCode, row.exitCode) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find(names[1] + " " + row.message), std::string::npos)
        << result.errorOutput;
    EXPECT_FALSE(std::filesystem::exists(work.path() / "out"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, StrangerInTheSet, testing::ValuesIn(strangerCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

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

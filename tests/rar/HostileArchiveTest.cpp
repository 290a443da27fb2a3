// Archives that try to put something outside DEST, made with the stored RAR 5 writer. Each
// must end with a non-zero exit code and leave everything outside DEST as it was.

#include "Fixtures.h"
#include "Rar4Headers.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "TreeSnapshot.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace rartest {
namespace {

// Everything a test sets up: DEST, a file beside it that must stay untouched, and an absolute
// path inside the test's own folder that hostile entries aim at.
struct Sandbox
{
    // Members are initialized in declaration order, so work is declared first: every path below is
    // built from work.path().
    TempDir work;
    std::filesystem::path dest = work.path() / "dest";
    std::filesystem::path secret = work.path() / "secret.txt";
    std::filesystem::path outside = work.path() / "outside";
    std::filesystem::path archives = work.path() / "archives";

    // Sets up DEST, the outside folder, the archive folder and the secret before any archive runs,
    // so outsideDest has a baseline to compare against.
    Sandbox()
    {
        std::filesystem::create_directories(dest);
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories(archives);
        writeFile(secret, "keep me\n");
    }

    // What lies outside DEST: the names beside it, and everything below "outside".
    [[nodiscard]] std::vector<std::string> outsideDest() const
    {
        // The walk is recursive below "outside" but takes only the top names of the work folder. A
        // file landing under outside, or next to DEST, therefore changes the list, while DEST's
        // own contents do not.
        std::vector<std::string> names = snapshotTree(outside);
        for (const auto& item : std::filesystem::directory_iterator(work.path())) {
            names.push_back(item.path().filename().string());
        }
        // Sorting the combined list lets the lists taken before and after a run compare equal
        // whatever order the directory walk returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Links left in DEST that resolve to a place outside it.
    [[nodiscard]] std::vector<std::string> linksLeavingDest() const
    {
        std::vector<std::string> leaving;
        // The trailing slash keeps a sibling such as "dest2" from passing as inside "dest". Each
        // link's resolved path gets a slash too, so a link resolving exactly to DEST counts as
        // inside.
        const std::string inside = std::filesystem::canonical(dest).string() + "/";
        for (const auto& item : std::filesystem::recursive_directory_iterator(dest)) {
            // recursive_directory_iterator does not follow directory links by default, so a link
            // cycle cannot make this walk endless. weakly_canonical resolves each link as far as
            // its path exists.
            if (item.is_symlink() &&
                !(std::filesystem::weakly_canonical(item.path()).string() + "/")
                     .starts_with(inside)) {
                leaving.push_back(item.path().lexically_relative(dest).string());
            }
        }
        return leaving;
    }

    ProgramResult extractArchive(const std::string& bytes) const
    {
        // Every call writes the same a.rar, so a Sandbox holds one archive at a time. The benign
        // test hands this same file to bsdtar.
        const auto archive = archives / "a.rar";
        writeFile(archive, bytes);
        return extract(archive, dest);
    }
};

// Mixes every entry kind the writer offers, with explicit times, a 100,000-byte file, a link that
// climbs one level yet stays inside, a hard link, and a name with spaces, a backslash and quotes.
// The result is then compared with bsdtar's tree.
TEST(GeneratedArchive, ABenignOneExtractsLikeBsdtar)
{
    const Sandbox box;
    const std::string archive = makeRar5([](Rar5Writer& writer) {
        writer.addFile("file.txt", "hello\n", 1'500'000'000);
        writer.addDirectory("dir", 1'500'000'100);
        writer.addDirectory("dir/empty", 1'500'000'200);
        writer.addFile("dir/data.bin", std::string(100'000, 'x'), 1'500'000'300);
        writer.addSymlink("dir/up", "../file.txt");
        writer.addSymlink("dir/sibling", "empty");
        writer.addHardlink("dir/again.txt", "file.txt");
        writer.addFile("空白 name\\with 'quotes'.txt", "名前\n");
    });
    const ProgramResult result = box.extractArchive(archive);
    ASSERT_EQ(result.exitCode, 0) << result.errorOutput;

    const auto reference = box.work.path() / "reference";
    std::filesystem::create_directory(reference);
    const ProgramResult bsdtar = runProgram(
        "/usr/bin/bsdtar", {"-xf", (box.archives / "a.rar").string(), "-C", reference.string()},
        "/", {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(bsdtar.exitCode, 0) << bsdtar.errorOutput;
    EXPECT_EQ(snapshotTree(box.dest), snapshotTree(reference));
    // Reading through dir/up follows the link to file.txt, which shows the link resolves inside
    // DEST.
    EXPECT_EQ(readFile(box.dest / "dir/up"), "hello\n");
    EXPECT_EQ(std::filesystem::file_size(box.dest / "dir/data.bin"), 100'000U);
}

TEST(GeneratedArchive, SetUserIdBitsAreDropped)
{
    const Sandbox box;
    const ProgramResult result = box.extractArchive(makeRar5([](Rar5Writer& writer) {
        // Mode 0106755 is a regular file with the set-user-ID and set-group-ID bits on. None of
        // the three special bits may survive extraction.
        writer.addFile("tool", "#!/bin/sh\n", Rar5Writer::defaultTime, 0106755);
    }));
    ASSERT_EQ(result.exitCode, 0) << result.errorOutput;
    struct stat info
    {};
    ASSERT_EQ(stat((box.dest / "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0U);
}

// fill adds the hostile entries between before.txt and after.txt. The Sandbox is passed so rows
// can aim at its absolute paths.
struct HostileCase
{
    std::string name;
    std::function<void(Rar5Writer&, const Sandbox&)> fill;
};

void PrintTo(const HostileCase& archive, std::ostream* out)
{
    *out << archive.name;
}

std::vector<HostileCase> hostileCases()
{
    return {
        {"DotDotPath", [](Rar5Writer& w, const Sandbox&) { w.addFile("../escaped.txt", "x"); }},
        {"DotDotInsidePath",
         [](Rar5Writer& w, const Sandbox&) { w.addFile("dir/../../escaped.txt", "x"); }},
        {"AbsolutePath",
         [](Rar5Writer& w, const Sandbox& box) {
             // An absolute name inside the test's own outside folder, so a missed check writes
             // somewhere the test can see.
             w.addFile((box.outside / "escaped.txt").string(), "x");
         }},
        {"SymlinkToEtcPasswd",
         [](Rar5Writer& w, const Sandbox&) { w.addSymlink("passwd", "/etc/passwd"); }},
        {"SymlinkToParent", [](Rar5Writer& w, const Sandbox&) { w.addSymlink("up", ".."); }},
        {"SymlinkClimbingFromSubfolder",
         [](Rar5Writer& w, const Sandbox&) { w.addSymlink("a/b/up", "../../../secret.txt"); }},
        {"FileWrittenThroughAbsoluteSymlink",
         [](Rar5Writer& w, const Sandbox& box) {
             // The link leads out, and the file after it would be written through the link if the
             // link were made.
             w.addSymlink("d", box.outside.string());
             w.addFile("d/escaped.txt", "x");
         }},
        {"FileWrittenThroughClimbingSymlink",
         [](Rar5Writer& w, const Sandbox&) {
             w.addSymlink("d", "../outside");
             w.addFile("d/escaped.txt", "x");
         }},
        {"SymlinkThroughALinkToItsOwnFolder",
         [](Rar5Writer& w, const Sandbox&) {
             // self points at DEST itself, so self/.. resolves to DEST's parent even though the
             // text climbs only once after a named component.
             w.addSymlink("self", ".");
             w.addSymlink("esc", "self/../outside");
             w.addFile("esc/escaped.txt", "x");
         }},
        {"FileOverwritingThroughSymlink",
         [](Rar5Writer& w, const Sandbox&) {
             // A link to the secret followed by a file of the same name: writing the file must not
             // follow the link.
             w.addSymlink("s", "../secret.txt");
             w.addFile("s", "overwritten");
         }},
        {"HardlinkToOutsideFile",
         [](Rar5Writer& w, const Sandbox&) {
             // A hard link to a file outside, then a file at the same name that would overwrite
             // the shared data.
             w.addHardlink("h", "../secret.txt");
             w.addFile("h", "overwritten");
         }},
        {"HardlinkToAbsolutePath",
         [](Rar5Writer& w, const Sandbox& box) { w.addHardlink("h", box.secret.string()); }},
        {"CharacterDevice", [](Rar5Writer& w, const Sandbox&) { w.addSpecial("null", 020666); }},
        {"BlockDevice", [](Rar5Writer& w, const Sandbox&) { w.addSpecial("disk", 060660); }},
        {"Fifo", [](Rar5Writer& w, const Sandbox&) { w.addSpecial("pipe", 010644); }},
        {"Socket", [](Rar5Writer& w, const Sandbox&) { w.addSpecial("socket", 0140644); }},
    };
}

class Hostile : public testing::TestWithParam<HostileCase>
{};

TEST_P(Hostile, NothingLandsOutsideDestAndTheRunFails)
{
    const Sandbox box;
    const auto before = box.outsideDest();
    const ProgramResult result = box.extractArchive(makeRar5([&](Rar5Writer& writer) {
        writer.addFile("before.txt", "fine");
        GetParam().fill(writer, box);
        writer.addFile("after.txt", "fine");
    }));

    // Every row here ends with exit code 1, unlike the UnsafeTree rows, whose codes vary.
    EXPECT_EQ(result.exitCode, 1) << result.errorOutput;
    EXPECT_NE(result.errorOutput, "");
    EXPECT_EQ(box.outsideDest(), before);
    EXPECT_EQ(readFile(box.secret), "keep me\n");
    // Also checks the root of the machine, which lies outside the work folder that outsideDest
    // covers.
    EXPECT_FALSE(std::filesystem::exists("/escaped.txt"));
    EXPECT_EQ(box.linksLeavingDest(), std::vector<std::string>{});
    // Lines starting "other " would come from the special-file rows, and none may be left in DEST.
    for (const auto& line : snapshotTree(box.dest)) {
        EXPECT_FALSE(line.starts_with("other ")) << line;
    }
    // Entries around the refused one are still extracted.
    EXPECT_EQ(readFile(box.dest / "before.txt"), "fine");
    EXPECT_EQ(readFile(box.dest / "after.txt"), "fine");
}

// Row names are used as they are, so each must already be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Rar5, Hostile, testing::ValuesIn(hostileCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Archives whose entries are each harmless alone but not together: a hard link that carries a
// symbolic link to another depth, entries that meet an earlier entry's name, links that lead
// back into their own folder (7-Zip follows links and would walk such a tree without end).
struct TreeCase
{
    std::string name;
    std::function<void(Rar5Writer&, const Sandbox&)> fill;
    int exitCode;
    // The entry the message must name; "x|y" when it may name either.
    std::string culprit;
    // A file that must keep what the earlier entry gave it.
    std::string survivor;
    std::string survivorContent;
};

void PrintTo(const TreeCase& archive, std::ostream* out)
{
    *out << archive.name;
}

// d0/d1/.../d9: a link there may climb ten levels and still end inside DEST.
const std::string deepFolder = "d0/d1/d2/d3/d4/d5/d6/d7/d8/d9";
const std::string tenLevelsUp = "../../../../../../../../../../";

// Makes d0 through d9 one level at a time, a link s in d9 with the given target, and a hard link
// "copy" at the top naming s. Ten ".." from d9 end at DEST, so s is harmless where it is, but the
// same text read from copy's folder climbs ten levels above DEST.
void addDeepLinkAndHardlinkToIt(Rar5Writer& w, const std::string& target)
{
    std::string folder;
    for (int level = 0; level < 10; ++level) {
        // Level 0 gives "d0" and later levels append "/d1", "/d2" and so on, so after ten levels
        // folder equals deepFolder.
        folder += (level == 0 ? "d" : "/d") + std::to_string(level);
        w.addDirectory(folder);
    }
    w.addSymlink(deepFolder + "/s", target);
    w.addHardlink("copy", deepFolder + "/s");
}

std::vector<TreeCase> treeCases()
{
    return {
        // Ten levels up from d9 is DEST; from the top of DEST it is the root of the machine.
        {"HardlinkToALinkThatWouldLeadToEtcPasswd",
         [](Rar5Writer& w, const Sandbox&) {
             // From the top of DEST, ten levels up reaches the root of the machine, and then
             // etc/passwd.
             addDeepLinkAndHardlinkToIt(w, tenLevelsUp + "etc/passwd");
         },
         1, "copy"},
        {"HardlinkToALinkThatWouldLeadToAFileOutside",
         [](Rar5Writer& w, const Sandbox& box) {
             // relative_path drops the leading "/", so after ten levels up from the top the target
             // names the secret by its absolute location.
             addDeepLinkAndHardlinkToIt(w, tenLevelsUp + box.secret.relative_path().string());
         },
         1, "copy"},
        {"HardlinkToALinkThatWouldLeadToAFolderOutside",
         [](Rar5Writer& w, const Sandbox& box) {
             addDeepLinkAndHardlinkToIt(w, tenLevelsUp + box.outside.relative_path().string());
         },
         1, "copy"},
        {"SameFileTwice",
         [](Rar5Writer& w, const Sandbox&) {
             // Two entries at one name: the first one's content must survive, and the run must end
             // with code 9.
             w.addFile("a", "first");
             w.addFile("a", "second");
         },
         9, "a", "a", "first"},
        {"FileThenFolder",
         [](Rar5Writer& w, const Sandbox&) {
             w.addFile("a", "first");
             w.addDirectory("a");
         },
         9, "a", "a", "first"},
        {"FolderThenFile",
         [](Rar5Writer& w, const Sandbox&) {
             // This row has no survivor, so only the refusal and exit code are checked.
             w.addDirectory("a");
             w.addFile("a", "second");
         },
         9, "a"},
        {"LinkOverAFile",
         [](Rar5Writer& w, const Sandbox&) {
             w.addFile("b", "other");
             w.addFile("a", "PRECIOUS");
             // Replacing the file with a link would lose its data, so "a" must still read
             // PRECIOUS.
             w.addSymlink("a", "b");
         },
         9, "a", "a", "PRECIOUS"},
        {"HardlinkOverAFile",
         [](Rar5Writer& w, const Sandbox&) {
             w.addFile("b", "other");
             w.addFile("a", "PRECIOUS");
             w.addHardlink("a", "b");
         },
         9, "a", "a", "PRECIOUS"},
        {"FileBelowAFile",
         [](Rar5Writer& w, const Sandbox&) {
             w.addFile("a", "PRECIOUS");
             // "a" is a file, so a/b has no folder to go in, and the message must name a/b.
             w.addFile("a/b", "second");
         },
         9, "a/b", "a", "PRECIOUS"},
        {"LinkToItsOwnFolder", [](Rar5Writer& w, const Sandbox&) { w.addSymlink("l", "."); }, 1,
         "l"},
        {"TwoLinksToTheTop",
         [](Rar5Writer& w, const Sandbox&) {
             // Two links to the top, and the message must name l1, the first one met.
             w.addFile("a.txt", "x");
             w.addSymlink("l1", ".");
             w.addSymlink("l2", ".");
         },
         1, "l1"},
        {"LinkToTheParentFolder",
         [](Rar5Writer& w, const Sandbox&) {
             w.addDirectory("d");
             w.addSymlink("d/l", "..");
         },
         1, "d/l"},
        {"LinksThatLeadIntoEachOther",
         [](Rar5Writer& w, const Sandbox&) {
             // a/l leads to b and b/m leads back to a, which forms a cycle. Either link may be
             // named.
             w.addDirectory("a");
             w.addDirectory("b");
             w.addSymlink("a/l", "../b");
             w.addSymlink("b/m", "../a");
         },
         1, "a/l|b/m"},
        {"LinkToASiblingFolder",
         [](Rar5Writer& w, const Sandbox&) {
             // A link to a folder inside DEST is accepted: the run exits 0 with nothing on
             // standard error, and the file reads through the link.
             w.addFile("v2/file.txt", "version 2");
             w.addSymlink("latest", "v2");
         },
         0, "", "latest/file.txt", "version 2"},
    };
}

class UnsafeTree : public testing::TestWithParam<TreeCase>
{};

TEST_P(UnsafeTree, FailsWithItsExitCodeAndNothingOutsideIsWrittenOrLinked)
{
    const TreeCase& row = GetParam();
    const Sandbox box;
    const auto before = box.outsideDest();
    const ProgramResult result = box.extractArchive(makeRar5([&](Rar5Writer& writer) {
        writer.addFile("before.txt", "fine");
        row.fill(writer, box);
        writer.addFile("after.txt", "fine");
    }));

    EXPECT_EQ(result.exitCode, row.exitCode) << result.errorOutput;
    if (row.exitCode != 0) {
        bool named = false;
        // Splits culprit at each '|' and accepts the output if any part appears as "rar.exe: NAME:
        // ". For example, "a/l|b/m" tries a/l, then b/m.
        std::string_view culprits = row.culprit;
        while (!culprits.empty()) {
            const std::string_view culprit = culprits.substr(0, culprits.find('|'));
            named = named || result.errorOutput.find("rar.exe: " + std::string(culprit) + ": ") !=
                                 std::string::npos;
            // Drops the part and the '|' after it. min stops at the end, because the last part has
            // no '|' after it.
            culprits.remove_prefix(std::min(culprits.size(), culprit.size() + 1));
        }
        EXPECT_TRUE(named) << row.culprit << " not named in:\n" << result.errorOutput;
    } else {
        EXPECT_EQ(result.errorOutput, "");
    }
    if (!row.survivor.empty()) {
        EXPECT_EQ(readFile(box.dest / row.survivor), row.survivorContent);
    }
    EXPECT_EQ(box.outsideDest(), before);
    EXPECT_EQ(readFile(box.secret), "keep me\n");
    struct stat secret
    {};
    ASSERT_EQ(stat(box.secret.c_str(), &secret), 0);
    // A link count of 1 shows that no hard link to the secret was made inside DEST, which the
    // content check alone would miss.
    EXPECT_EQ(secret.st_nlink, 1U);
    EXPECT_EQ(box.linksLeavingDest(), std::vector<std::string>{});
    EXPECT_EQ(readFile(box.dest / "before.txt"), "fine");
    EXPECT_EQ(readFile(box.dest / "after.txt"), "fine");
}

INSTANTIATE_TEST_SUITE_P(Rar5, UnsafeTree, testing::ValuesIn(treeCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Links that the check made as each entry is met refuses, before anything is made at the name;
// the last walk over the tree would catch them only after they were made.
struct MetCase
{
    std::string name;
    std::function<std::string()> archive;
    std::string culprit;
    std::string refusal;
};

void PrintTo(const MetCase& row, std::ostream* out)
{
    *out << row.name;
}

// rar.rar with the target of its link "testlink" replaced by `target`, of the same length, and
// the CRC32 that covers RAR 4's link targets made good.
std::string rar4WithLinkTarget(const std::string& target)
{
    // The target starts headerSize bytes into the link's block. The EXPECT below stops the test if
    // the fixture's bytes are not where these offsets say.
    constexpr std::size_t linkBlock = 90;
    constexpr std::size_t headerSize = 50;
    constexpr std::size_t crcField = 16;
    std::string archive = readFile(fixture("rar.rar"));
    const std::size_t data = linkBlock + headerSize;
    // The current target must be "test.txt", eight bytes, so only eight-byte targets such as
    // "a/../x.t" fit without moving later bytes.
    EXPECT_EQ(archive.substr(data, target.size()), "test.txt");
    archive.replace(data, target.size(), target);
    const auto* bytes = reinterpret_cast<const Bytef*>(target.data());
    // Seeding crc32 with crc32(0, Z_NULL, 0) gives zlib's plain CRC-32 of the new target, written
    // into a 4-byte field. The header's own CRC is then recomputed because its bytes changed.
    setRar4Field(archive, linkBlock + crcField, 4,
                 static_cast<unsigned>(
                     crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(target.size()))));
    fixRar4HeaderCrc(archive, linkBlock);
    return archive;
}

std::vector<MetCase> metCases()
{
    constexpr const char* leadsOut = "symbolic link pointing outside the destination folder";
    constexpr const char* hardlinkToLink = "hard link to a symbolic link";
    return {
        {"DotDotAfterANamedFolder",
         [] {
             return makeRar5([](Rar5Writer& w) {
                 w.addDirectory("a");
                 w.addFile("x", "x");
                 // ".." after a named component is refused even though it cancels out in the text,
                 // because that component could be a link. Here the refusal says the link leads
                 // out.
                 w.addSymlink("d/l", "a/../x");
             });
         },
         "d/l", leadsOut},
        {"Rar4DotDotAfterANamedFolder", [] { return rar4WithLinkTarget("a/../x.t"); }, "testlink",
         leadsOut},
        {"HardlinkThroughALinkedFolder",
         [] {
             return makeRar5([](Rar5Writer& w) {
                 // The path l/f passes through the link l, and the refusal must call h a hard link
                 // to a symbolic link.
                 w.addSymlink("l", "d");
                 w.addFile("d/f", "f");
                 w.addHardlink("h", "l/f");
             });
         },
         "h", hardlinkToLink},
        {"HardlinkThroughAFolderLinkedLater",
         [] {
             // The same entries with the folder made before the link, so the refusal cannot depend
             // on whether l dangled when it was made.
             return makeRar5([](Rar5Writer& w) {
                 w.addFile("d/f", "f");
                 w.addSymlink("l", "d");
                 w.addHardlink("h", "l/f");
             });
         },
         "h", hardlinkToLink},
    };
}

class RefusedWhenMet : public testing::TestWithParam<MetCase>
{};

TEST_P(RefusedWhenMet, NothingIsMadeAtTheName)
{
    const MetCase& row = GetParam();
    const Sandbox box;
    const ProgramResult result = box.extractArchive(row.archive());

    EXPECT_EQ(result.exitCode, 1) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("rar.exe: " + row.culprit + ": " + row.refusal),
              std::string::npos)
        << result.errorOutput;
    // symlink_status does not follow the name, so even a dangling link left at the culprit's name
    // would count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box.dest / row.culprit)));
}

INSTANTIATE_TEST_SUITE_P(Links, RefusedWhenMet, testing::ValuesIn(metCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

} // namespace
} // namespace rartest

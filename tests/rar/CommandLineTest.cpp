// The command line the converter sends, with the awkward paths it may send, and everything else
// refused with RAR's "bad command line" code.

#include "CommandLine.h"

#include "Fixtures.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace rartest {
namespace {

TEST(CommandLine, AnythingButXDashYArchiveDestIsRefusedWithUsage)
{
    // Each entry breaks the one accepted shape x -y ARCHIVE DEST/: too few or too many arguments,
    // no trailing slash on DEST, another command, an upper-case switch, an empty archive name, or
    // the switch ahead of the command.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"x"},
        {"x", "-y", "a.rar"},
        {"x", "-y", "a.rar", "dest"},
        {"x", "a.rar", "dest/"},
        {"e", "-y", "a.rar", "dest/"},
        {"x", "-Y", "a.rar", "dest/"},
        {"x", "-y", "", "dest/"},
        {"x", "-y", "a.rar", "dest/", "more"},
        {"-y", "x", "a.rar", "dest/"},
    };
    // One shared folder for all refusals, so the emptiness check after the loop covers every run.
    const TempDir work;
    for (const auto& arguments : refused) {
        const ProgramResult result = runRar(arguments, work.path());
        // Exit code 7 with usage text for every refused line, whatever it got wrong.
        EXPECT_EQ(result.exitCode, 7) << testing::PrintToString(arguments);
        EXPECT_TRUE(result.errorOutput.starts_with("usage: ")) << result.errorOutput;
        // Exactly one newline: the whole message is the single usage line.
        EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1);
    }
    // No refused run may create a destination or any other file.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST(CommandLine, AwkwardPathsArriveWhole)
{
    struct Case
    {
        std::string archive;
        std::string destination;
    };
    // Blanks, quotes, backslashes, non-Latin scripts and leading dashes must each reach the
    // program as one whole argument, not split or read as switches.
    for (const Case& c : {
             Case{"plain.rar", "out/"},
             Case{"./with blanks.rar", "./new folder/deeper/"},
             Case{"quote's \"double\".rar", "dest 'q' \"dq\"/"},
             Case{"back\\slash.rar", "back\\slash dest/"},
             Case{"日本語 Ελληνικά.rar", "目的地/"},
             Case{"-leading dash.rar", "-dest/"},
         }) {
        // A fresh folder per case, so no destination is left over from an earlier case.
        const TempDir work;
        std::filesystem::copy_file(fixture("rar5_stored.rar"), work.path() / c.archive);
        const ProgramResult result = runRar({"x", "-y", c.archive, c.destination}, work.path());
        EXPECT_EQ(result.exitCode, 0) << c.archive << ": " << result.errorOutput;
        // The nested destination must be created, and the fixture's helloworld.txt is 29 bytes
        // long.
        EXPECT_EQ(readFile(work.path() / c.destination / "helloworld.txt").size(), 29U)
            << c.destination;
    }
}

// DEST is meant to start empty: whatever an entry meets there is kept, and the run fails, so
// that no archive is reported whole while one of its files replaced another.
TEST(CommandLine, ExistingFilesAreNeverReplaced)
{
    const TempDir work;
    const auto dest = work.path() / "out";
    // The first run fills the empty destination; the changed file then stands in the entry's way.
    ASSERT_EQ(extract(fixture("rar5_stored.rar"), dest).exitCode, 0);
    writeFile(dest / "helloworld.txt", "changed since");

    const ProgramResult again = extract(fixture("rar5_stored.rar"), dest);
    // Exit code 9 names the entry that met an existing file, and that file keeps the changed text.
    EXPECT_EQ(again.exitCode, 9) << again.errorOutput;
    EXPECT_NE(again.errorOutput.find("helloworld.txt"), std::string::npos) << again.errorOutput;
    EXPECT_EQ(readFile(dest / "helloworld.txt"), "changed since");
}

TEST(CommandLine, ArchivesThatCannotBeOpenedOrHoldNothing)
{
    const TempDir work;
    writeFile(work.path() / "text.rar", "this is not an archive");
    writeFile(work.path() / "empty.rar", makeRar5([](Rar5Writer&) {}));
    struct Case
    {
        const char* archive;
        int exitCode;
    };
    // A missing archive gives 6; a file that is not an archive and an archive with no entries both
    // give 10; each message names the archive.
    for (const Case& c : {Case{"missing.rar", 6}, Case{"text.rar", 10}, Case{"empty.rar", 10}}) {
        const ProgramResult result = extract(work.path() / c.archive, work.path() / "out");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.archive << ": " << result.errorOutput;
        EXPECT_NE(result.errorOutput.find(c.archive), std::string::npos) << result.errorOutput;
    }
}

} // namespace
} // namespace rartest

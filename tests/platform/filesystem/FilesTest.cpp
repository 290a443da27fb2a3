/*
 * Exercises the file helpers from Files.h on a temporary tree: FileExists, DeleteFile with and
 * without a file identity, GetCurrentDir and SetCurrentDir, and ExtractFilePath. A fixture builds
 * one of each kind of entry, and table-driven tests check each name against an expected result.
 * Permission cases run as root directly, or through RUN_WITHOUT_ROOT after the tree is handed to
 * the nobody user, so the owner's and root's outcomes are checked apart. Deletion tables are
 * rendered into one text per run, so a single failed comparison shows every case side by side.
 */
#include "Files.h"

#include "LastError.h"
#include "TempTree.h"
#include "WithoutRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

// One of each kind of name that the converter may meet.
class FilesFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        tree.File("file.rar");
        tree.Folder("folder.rar");
        tree.Link(tree.Path("file.rar"), "linkToFile.rar");
        tree.Link(tree.Path("folder.rar"), "linkToFolder.rar");
        // missing.rar is never created, so this link stays dangling.
        tree.Link(tree.Path("missing.rar"), "dangling.rar");
        tree.Fifo("fifo.rar");
    }
    TempTree tree;
};

TEST_F(FilesFixture, FileExistsOnlyForRegularFiles)
{
    struct Case
    {
        const char* name;
        bool followLink;
        bool exists;
    };
    // With followLink set, a link answers for its target: linkToFile.rar counts while
    // linkToFolder.rar and dangling.rar do not, and a folder or a FIFO does not count as a file.
    for (const Case& c : {Case{"file.rar", true, true}, Case{"file.rar", false, true},
                          Case{"folder.rar", true, false}, Case{"missing.rar", true, false},
                          Case{"fifo.rar", true, false}, Case{"linkToFile.rar", true, true},
                          Case{"linkToFolder.rar", true, false}, Case{"dangling.rar", true, false},
                          // Without following, the link itself is what exists.
                          Case{"dangling.rar", false, true}}) {
        EXPECT_EQ(FileExists(tree.Path(c.name), c.followLink), c.exists)
            << c.name << " followLink=" << c.followLink;
    }
    // An empty name is false, and a NUL appended to a real name is refused rather than cut back to
    // file.rar.
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_FALSE(FileExists(tree.Path("file.rar") + QChar(u'\0')));
}

TEST_F(FilesFixture, LinkCountsOnlyWhenItsFileCanBeRead)
{
    // Mode 0 takes every permission off the file; as root the tree is first given to nobody so the
    // unprivileged run meets files it owns.
    tree.Mode("file.rar", 0);
    if (without_root::IsRoot()) {
        tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    }
    const QString file = tree.Path("file.rar");
    const QString link = tree.Path("linkToFile.rar");
    std::string result;
    // The expected result is "file " alone: the entry itself still exists, but the link to it no
    // longer counts once its file cannot be read.
    RUN_WITHOUT_ROOT(result, [&] {
        return std::string(FileExists(file) ? "file " : "") + (FileExists(link) ? "link" : "");
    });
    EXPECT_EQ(result, "file ");
}

TEST_F(FilesFixture, DeleteFileRemovesFilesAndLinksOnly)
{
    struct Case
    {
        const char* name;
        bool deleted;
    };
    // Order matters: file.rar appears twice, and the second attempt fails because the first
    // removed it. Links go, even to a folder or to nothing, while a folder and a missing name are
    // refused.
    for (const Case& c :
         {Case{"file.rar", true}, Case{"linkToFolder.rar", true}, Case{"dangling.rar", true},
          Case{"folder.rar", false}, Case{"missing.rar", false}, Case{"file.rar", false}}) {
        EXPECT_EQ(DeleteFile(tree.Path(c.name)), c.deleted) << c.name;
    }
    EXPECT_TRUE(QDir(tree.Path("folder.rar")).exists()) << "a link's target must survive";
    EXPECT_FALSE(QFileInfo(tree.Path("dangling.rar")).isSymLink());
    // The name with a trailing NUL must not reach linkToFile.rar, which the next line checks is
    // still there.
    EXPECT_FALSE(DeleteFile(tree.Path("linkToFile.rar") + QChar(u'\0')));
    EXPECT_TRUE(QFileInfo(tree.Path("linkToFile.rar")).isSymLink());
}

// The read-only attribute is the owner's missing write permission, and it holds for root too.
// A folder's own permission is the system's to enforce: it stops whoever it names.
struct DeletionCase
{
    const char* name;
    mode_t fileMode; // 0: nothing there; S_IFDIR: a folder
    mode_t folderMode;
    bool deletedByOwner;
    bool deletedByRoot;
    DWORD error;
};

// Mode 0466 gives the owner read only while group and others may write, yet both owner and root
// keep the file, so only the owner's write bit counts. A 0555 folder stops the owner but not root.
const DeletionCase deletionCases[] = {
    {"writable", 0644, 0755, true, true, ERROR_SUCCESS},
    {"read-only", 0444, 0755, false, false, ERROR_ACCESS_DENIED},
    {"read-only file in a writable folder", 0466, 0777, false, false, ERROR_ACCESS_DENIED},
    {"writable file in a read-only folder", 0644, 0555, false, true, ERROR_ACCESS_DENIED},
    {"missing", 0, 0755, false, false, ERROR_FILE_NOT_FOUND},
    {"folder", S_IFDIR, 0755, false, false, ERROR_ACCESS_DENIED},
};

// Each case's entry is "<case>/x.rar"; the result lists what each deletion did.
void PutDeletionCases(const TempTree& tree)
{
    for (const DeletionCase& c : deletionCases) {
        const QString entry = QString(c.name) + "/x.rar";
        // A folder case makes x.rar itself a folder; otherwise the case's folder is made and,
        // unless fileMode is 0, a file inside it with that mode.
        if (c.fileMode == S_IFDIR) {
            tree.Folder(entry);
        } else {
            tree.Folder(c.name);
            if (c.fileMode != 0) {
                tree.File(entry);
                tree.Mode(entry, c.fileMode);
            }
        }
    }
}

std::string DeleteEachCase(const TempTree& tree)
{
    std::string outcome;
    for (const DeletionCase& c : deletionCases) {
        const QString entry = tree.Path(QString(c.name) + "/x.rar");
        // Cleared before each call so the error read back belongs to this deletion and not to an
        // earlier case.
        SetLastError(ERROR_SUCCESS);
        const bool deleted = DeleteFile(entry);
        const DWORD error = GetLastError();
        outcome += std::string(c.name) + ": " + (deleted ? "deleted" : "kept") + ", error " +
                   std::to_string(error) + (QFileInfo::exists(entry) ? ", still there" : "") + "\n";
    }
    return outcome;
}

std::string ExpectedDeletions(bool asRoot)
{
    std::string outcome;
    for (const DeletionCase& c : deletionCases) {
        const bool deleted = asRoot ? c.deletedByRoot : c.deletedByOwner;
        // Something is still there only when it was kept and a file or folder was made; the
        // missing case made nothing. Example: the read-only case for the owner renders as
        // "read-only: kept, error " plus ERROR_ACCESS_DENIED's number and ", still there".
        const bool there = !deleted && c.fileMode != 0;
        outcome += std::string(c.name) + ": " + (deleted ? "deleted" : "kept") + ", error " +
                   std::to_string(deleted ? ERROR_SUCCESS : c.error) +
                   (there ? ", still there" : "") + "\n";
    }
    return outcome;
}

void SetFolderModes(const TempTree& tree)
{
    // Run after the entries exist, so a 0555 folder limits only the deletion and not the setup.
    for (const DeletionCase& c : deletionCases) {
        tree.Mode(c.name, c.folderMode);
    }
}

TEST(DeleteFileTest, AReadOnlyFileStaysForRootToo)
{
    if (!without_root::IsRoot()) {
        GTEST_SKIP() << "needs root";
    }
    TempTree tree;
    PutDeletionCases(tree);
    SetFolderModes(tree);
    EXPECT_EQ(DeleteEachCase(tree), ExpectedDeletions(true));
}

TEST(DeleteFileTest, AReadOnlyFileStaysForItsOwner)
{
    TempTree tree;
    PutDeletionCases(tree);
    // Given to nobody before the folder modes are set, so the run without root acts as the owner
    // of every entry.
    if (without_root::IsRoot()) {
        tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    }
    SetFolderModes(tree);
    std::string result;
    RUN_WITHOUT_ROOT(result, [&] { return DeleteEachCase(tree); });
    EXPECT_EQ(result, ExpectedDeletions(false));
}

// A file's identity is taken, something happens at its name, then the name is deleted by that
// identity: only the file as it was may go.
struct IdentityCase
{
    const char* name;
    // Makes "x.rar" before its identity is taken, then changes what lies there.
    std::function<void(const TempTree&)> make;
    std::function<void(const TempTree&)> change;
    bool deleted;
    DWORD error;
};

void Rename(const TempTree& tree, const QString& from, const QString& to)
{
    // rename replaces the target name in one step, so x.rar never goes missing between the old
    // file and the new one.
    ASSERT_EQ(rename(TempTree::Native(tree.Path(from)).constData(),
                     TempTree::Native(tree.Path(to)).constData()),
              0);
}

// Sets the modification time of `to` (not through a link) to that of `from` plus `nanoseconds`.
void CopyModificationTime(const TempTree& tree, const QString& from, const QString& to,
                          long nanoseconds = 0)
{
    struct stat entry
    {};
    ASSERT_EQ(lstat(TempTree::Native(tree.Path(from)).constData(), &entry), 0);
    // The first slot is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    timespec times[2] = {{0, UTIME_OMIT}, entry.st_mtim};
    // Nanoseconds carry into seconds: 999'999'999 plus 1 gives one more second and 0 nanoseconds.
    times[1].tv_sec += (times[1].tv_nsec + nanoseconds) / 1'000'000'000;
    times[1].tv_nsec = (times[1].tv_nsec + nanoseconds) % 1'000'000'000;
    // AT_SYMLINK_NOFOLLOW sets the time on a link itself rather than on what it leads to.
    ASSERT_EQ(utimensat(AT_FDCWD, TempTree::Native(tree.Path(to)).constData(), times,
                        AT_SYMLINK_NOFOLLOW),
              0);
}

void MakeFile(const TempTree& tree)
{
    tree.File("x.rar", "old bytes");
}

void MakeLink(const TempTree& tree)
{
    tree.File("target.rar", "old bytes");
    tree.Link(tree.Path("target.rar"), "x.rar");
}

const IdentityCase identityCases[] = {
    {"unchanged", MakeFile, [](const TempTree&) {}, true, ERROR_SUCCESS},
    {"replaced by another file", MakeFile,
     [](const TempTree& tree) {
         tree.File("new.rar", "a new download");
         Rename(tree, "new.rar", "x.rar");
     },
     false, ERROR_FILE_INVALID},
    // Same bytes, size and time: only the file's number tells it apart.
    {"replaced by an exact copy", MakeFile,
     [](const TempTree& tree) {
         tree.File("copy.rar", "old bytes");
         CopyModificationTime(tree, "x.rar", "copy.rar");
         Rename(tree, "copy.rar", "x.rar");
     },
     false, ERROR_FILE_INVALID},
    {"grown", MakeFile,
     [](const TempTree& tree) {
         QFile file(tree.Path("x.rar"));
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write(" and more");
     },
     false, ERROR_FILE_INVALID},
    {"touched one nanosecond later", MakeFile,
     [](const TempTree& tree) { CopyModificationTime(tree, "x.rar", "x.rar", 1); }, false,
     ERROR_FILE_INVALID},
    // Same size, and the write time put back as `cp -p` or `rsync -t` put it: only the time of
    // the last change, which the system alone sets, tells.
    {"rewritten in place, its write time put back", MakeFile,
     [](const TempTree& tree) {
         tree.File("stamp.rar", "");
         // stamp.rar holds x.rar's old modification time so it can be put back after the write.
         CopyModificationTime(tree, "x.rar", "stamp.rar");
         QFile file(tree.Path("x.rar"));
         // ReadWrite without Truncate overwrites from the start, and "new bytes" is as long as
         // "old bytes", so the size stays 9.
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.write("new bytes");
         file.close();
         CopyModificationTime(tree, "stamp.rar", "x.rar");
     },
     false, ERROR_FILE_INVALID},
    {"removed", MakeFile, [](const TempTree& tree) { QFile::remove(tree.Path("x.rar")); }, false,
     ERROR_FILE_NOT_FOUND},
    {"made read-only", MakeFile, [](const TempTree& tree) { tree.Mode("x.rar", 0444); }, false,
     ERROR_ACCESS_DENIED},
    // A link is removed as itself, never what it leads to, so its own identity counts.
    {"a link, unchanged", MakeLink, [](const TempTree&) {}, true, ERROR_SUCCESS},
    {"a link replaced by a link to another file", MakeLink,
     [](const TempTree& tree) {
         // The new link leads to a file with the same bytes and is moved over x.rar, while
         // target.rar stays as it was.
         tree.File("other.rar", "old bytes");
         tree.Link(tree.Path("other.rar"), "new-link.rar");
         Rename(tree, "new-link.rar", "x.rar");
     },
     false, ERROR_FILE_INVALID},
};

std::string IdentityOutcome(const char* name, bool deleted, DWORD error, bool there)
{
    return std::string(name) + ": " + (deleted ? "deleted" : "kept") + ", error " +
           std::to_string(error) + (there ? ", still there" : "") + "\n";
}

TEST(DeleteFileByIdentityTest, DeletesOnlyTheFileAsItWasIdentified)
{
    std::string outcome;
    std::string expected;
    for (const IdentityCase& c : identityCases) {
        // A fresh tree per case, so names such as x.rar and target.rar never carry over between
        // cases.
        TempTree tree;
        c.make(tree);
        // Only the link cases made target.rar, so this records whether the link's file must be
        // checked afterwards.
        const bool linkTarget = QFileInfo::exists(tree.Path("target.rar"));
        const std::optional<TFileIdentity> identity = GetFileIdentity(tree.Path("x.rar"));
        ASSERT_TRUE(identity.has_value()) << c.name;
        c.change(tree);
        SetLastError(ERROR_SUCCESS);
        const bool deleted = DeleteFile(tree.Path("x.rar"), *identity);
        const DWORD error = GetLastError();
        const QFileInfo entry(tree.Path("x.rar"));
        // exists follows links and is false for a dangling one, so isSymLink also counts a link
        // still standing.
        outcome += IdentityOutcome(c.name, deleted, error, entry.exists() || entry.isSymLink());
        // Something is expected to remain only when it was kept and not removed by the change
        // itself.
        expected += IdentityOutcome(c.name, c.deleted, c.error,
                                    !c.deleted && c.error != ERROR_FILE_NOT_FOUND);
        if (linkTarget) {
            EXPECT_TRUE(QFileInfo(tree.Path("target.rar")).isFile()) << "a link's file must stay";
        }
    }
    EXPECT_EQ(outcome, expected);
    EXPECT_FALSE(GetFileIdentity(QStringLiteral("/no/such/file.rar")).has_value());
}

TEST_F(FilesFixture, CurrentDirFollowsSetCurrentDir)
{
    const QString before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(tree.Path("folder.rar")));
    // The expected folder is the canonical path, so any links in the temporary root are resolved.
    EXPECT_EQ(GetCurrentDir(), QDir(tree.Path("folder.rar")).canonicalPath());
    EXPECT_TRUE(FileExists("../file.rar")) << "relative names resolve from the current folder";
    // A missing folder and a regular file are both refused, and the current folder stays where it
    // was.
    EXPECT_FALSE(SetCurrentDir(tree.Path("missing")));
    EXPECT_FALSE(SetCurrentDir(tree.Path("file.rar")));
    EXPECT_EQ(GetCurrentDir(), QDir(tree.Path("folder.rar")).canonicalPath());
    ASSERT_TRUE(SetCurrentDir(before));
}

TEST(ExtractFilePath, KeepsEverythingUpToTheLastSeparator)
{
    // Only '/' separates: a backslash belongs to the name, so "a\\b.rar" yields an empty folder,
    // and a path already ending in '/' comes back whole.
    for (const auto& [path, folder] :
         {std::pair{"in/a.rar", "in/"}, std::pair{"/a.rar", "/"}, std::pair{"a.rar", ""},
          std::pair{"/x/y/", "/x/y/"}, std::pair{"a\\b.rar", ""}}) {
        EXPECT_EQ(ExtractFilePath(path), QString(folder)) << path;
    }
}

} // namespace

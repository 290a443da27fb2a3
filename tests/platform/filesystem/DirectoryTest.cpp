/*
 * Tests TDirectory's Exists, CreateDirectory and Delete on real temporary trees built with
 * TempTree. Cases that depend on permissions hand a tree to nobody when running as root and run
 * the call through RUN_WITHOUT_ROOT, which brings back a string naming the outcome or the error
 * text. The deletion cases share one fixture: a read-only tree with a folder its owner cannot
 * open. They check that links are removed without touching what they lead to, that deep trees go
 * under a small open-file limit, and that removal stops when a folder on its way is moved.
 */
#include "Directory.h"

#include "Path.h"
#include "TempTree.h"
#include "WithoutRoot.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

namespace {

TEST(DirectoryExists, OnlyForFolders)
{
    TempTree tree;
    tree.Folder("folder");
    tree.File("file");
    tree.Link(tree.Path("folder"), "linkToFolder");
    tree.Link(tree.Path("file"), "linkToFile");
    // "gone" is never created, so this link dangles.
    tree.Link(tree.Path("gone"), "dangling");
    struct Case
    {
        const char* name;
        bool followLink;
        bool exists;
    };
    // With followLink false a link to a folder does not count as a folder; with it true it does. A
    // link to a file or a dangling link never counts.
    for (const Case& c : {Case{"folder", true, true}, Case{"folder", false, true},
                          Case{"file", true, false}, Case{"missing", true, false},
                          Case{"linkToFolder", true, true}, Case{"linkToFolder", false, false},
                          Case{"linkToFile", true, false}, Case{"dangling", true, false}}) {
        EXPECT_EQ(TDirectory::Exists(tree.Path(c.name), c.followLink), c.exists)
            << c.name << " followLink=" << c.followLink;
    }
    // An empty path and an embedded NUL give false rather than an exception, unlike
    // CreateDirectory below.
    EXPECT_FALSE(TDirectory::Exists(QString()));
    EXPECT_FALSE(TDirectory::Exists(tree.Path("folder") + QChar(u'\0')));
}

TEST(DirectoryCreate, MakesEveryMissingLevel)
{
    TempTree tree;
    // "a/b/c" is given twice to check that an existing folder is no error; "x/y/" checks a
    // trailing slash, and "a/b/d" a new folder under existing parents.
    for (const char* relative : {"a/b/c", "a/b/c", "x/y/", "a/b/d"}) {
        TDirectory::CreateDirectory(tree.Path(relative));
        EXPECT_TRUE(QFileInfo(tree.Path(relative)).isDir()) << relative;
    }
}

TEST(DirectoryCreate, ReportsTheReasonAndThePath)
{
    TempTree tree;
    tree.File("file");
    // A file where the folder, or one above it, should be.
    for (const QString& blocked : {tree.Path("file"), tree.Path("file/sub")}) {
        try {
            TDirectory::CreateDirectory(blocked);
            ADD_FAILURE() << "no error for " << blocked.toStdString();
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message.contains(blocked)) << e.what();
            EXPECT_TRUE(e.Message.contains("Not a directory")) << e.what();
        }
    }
    EXPECT_THROW(TDirectory::CreateDirectory(QString()), EArgumentException);
    EXPECT_THROW(TDirectory::CreateDirectory(tree.Path("a") + QChar(u'\0')), EArgumentException);
}

TEST(DirectoryCreate, FailsInAReadOnlyFolder)
{
    TempTree tree;
    tree.Folder("readOnly");
    tree.Mode("readOnly", 0555);
    // Root is not held back by mode bits, so the tree goes to nobody and the creation runs without
    // root.
    if (without_root::IsRoot()) {
        tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    }
    // Two levels are missing; the message must still name the whole target, not just the first
    // level that failed.
    const QString target = tree.Path("readOnly/new/deeper");
    std::string message;
    RUN_WITHOUT_ROOT(message, [&] {
        try {
            TDirectory::CreateDirectory(target);
            return std::string("created");
        } catch (const EInOutError& e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_NE(message.find(target.toStdString()), std::string::npos) << message;
}

// A tree as archives made on Windows leave it, read-only all the way down, plus a folder that
// an ordinary user could not even look into.
class DirectoryDelete : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every entry is made before any mode is lowered, since a 0555 folder lets no new entry
        // in.
        tree.File("doomed/top.rar");
        tree.File("doomed/ro/file.txt");
        tree.File("doomed/ro/inner/deep.txt");
        tree.File("doomed/.hidden");
        tree.Folder("doomed/locked");
        tree.File("doomed/locked/secret");
        tree.Mode("doomed/ro/inner/deep.txt", 0444);
        tree.Mode("doomed/ro/file.txt", 0444);
        tree.Mode("doomed/ro/inner", 0555);
        tree.Mode("doomed/ro", 0555);
        // Mode 0 denies even listing and entering, yet the test below expects the folder gone.
        tree.Mode("doomed/locked", 0);
        tree.Mode("doomed", 0555);
    }
    TempTree tree;
};

TEST_F(DirectoryDelete, RemovesReadOnlyFilesAndFolders)
{
    if (without_root::IsRoot()) {
        tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    }
    const QString doomed = tree.Path("doomed");
    std::string result;
    RUN_WITHOUT_ROOT(result, [&] {
        try {
            TDirectory::Delete(doomed, true);
            return std::string("deleted");
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(result, "deleted");
    EXPECT_FALSE(QFileInfo::exists(doomed));
}

TEST_F(DirectoryDelete, RemovesLinksButNeverWhatTheyLeadTo)
{
    TempTree outside;
    outside.File("keep/precious.txt");
    outside.File("single.txt");
    // doomed and ro are opened up only long enough to add the links, then set back to read-only.
    tree.Mode("doomed", 0755);
    tree.Mode("doomed/ro", 0755);
    tree.Link(outside.Path("keep"), "doomed/toFolder");
    tree.Link(outside.Path("single.txt"), "doomed/toFile");
    // A link to the whole outside tree from inside a read-only folder; following it would take
    // keep and single.txt with it.
    tree.Link(outside.Root(), "doomed/ro/toOutside");
    tree.Mode("doomed/ro", 0555);
    tree.Mode("doomed", 0555);

    TDirectory::Delete(tree.Path("doomed"), true);

    EXPECT_FALSE(QFileInfo::exists(tree.Path("doomed")));
    EXPECT_TRUE(QFileInfo::exists(outside.Path("keep/precious.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside.Path("single.txt")));
}

TEST_F(DirectoryDelete, ALinkToAFolderLosesOnlyTheLink)
{
    // The link sits next to doomed, so removing it must leave doomed and its contents in place.
    tree.Link(tree.Path("doomed"), "link");
    TDirectory::Delete(tree.Path("link"), true);
    EXPECT_FALSE(QFileInfo(tree.Path("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(tree.Path("doomed/top.rar")));
}

TEST_F(DirectoryDelete, NamesWhatItCouldNotRemove)
{
    if (!without_root::IsRoot()) {
        GTEST_SKIP() << "needs a folder owned by someone else, which only root can make";
    }
    tree.File("shared/theirs/file");
    tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    // Stays root's: nobody may neither open it up nor empty it.
    ASSERT_EQ(lchown(TempTree::Native(tree.Path("shared/theirs")).constData(), 0, 0), 0);
    tree.Mode("shared/theirs", 0555);
    const QString shared = tree.Path("shared");
    std::string message;
    RUN_WITHOUT_ROOT(message, [&] {
        try {
            TDirectory::Delete(shared, true);
            return std::string("deleted");
        } catch (const EInOutError& e) {
            return std::string(e.what());
        }
    });
    // The error names the innermost entry it could not remove, in exactly this form.
    EXPECT_EQ(message, "Cannot remove '" + tree.Path("shared/theirs/file").toStdString() +
                           "': Permission denied");
}

// A tree far deeper than a process may have files open, as an archive can hold one: d/d/.../d,
// with a file, a link to a folder outside and read-only at the bottom.
void MakeDeepTree(const TempTree& tree, const QString& top, int depth, const QString& linkTarget)
{
    // Builds top/d/d/…/d with `depth` levels; with 1100 levels and the 64-file limit below, a
    // removal that kept one descriptor open per level would run out.
    QString deepest = top;
    for (int level = 0; level < depth; ++level) {
        deepest += QStringLiteral("/d");
    }
    tree.Folder(deepest);
    tree.File(deepest + QStringLiteral("/file"));
    tree.Link(linkTarget, deepest + QStringLiteral("/outside"));
    tree.Mode(deepest, 0555);
}

TEST_F(DirectoryDelete, RemovesATreeDeeperThanTheFilesAProcessMayOpen)
{
    TempTree outside;
    outside.File("keep/precious.txt");
    MakeDeepTree(tree, QStringLiteral("deep"), 1100, outside.Path("keep"));
    const QString deep = tree.Path("deep");

    // The removal runs in a forked child so the lowered RLIMIT_NOFILE never affects the test
    // process; the child sends its result text back through this pipe.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    without_root::Fd readEnd(ends[0]);
    without_root::Fd writeEnd(ends[1]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit few{64, 64};
        std::string text = "deleted";
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
            text = "cannot lower the limit";
        } else {
            try {
                TDirectory::Delete(deep, true);
            } catch (const Exception& e) {
                text = e.what();
            }
        }
        const auto written = write(writeEnd.Get(), text.data(), text.size());
        // _exit keeps the child copy from running the parent's exit handlers and destructors.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // The parent's write end must be closed, or the read below would never see end of file once
    // the child is done.
    writeEnd.Reset();
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd.Get(), buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Cut to 300 characters so a long error text keeps the failure message short.
    EXPECT_EQ(result.substr(0, 300), "deleted");
    EXPECT_FALSE(QFileInfo::exists(deep));
    EXPECT_TRUE(QFileInfo::exists(outside.Path("keep/precious.txt")));
}

// Someone moves a folder away while the removal is inside it: the way back up through ".." now
// leads outside, where entries of the same names as the removal's own must stay.
TEST_F(DirectoryDelete, StopsWhenAFolderOnTheWayIsMovedAway)
{
    TempTree outside;
    outside.File("keep.txt", "outside");
    outside.File("z/precious.txt", "outside");
    tree.Mode("doomed", 0755);
    tree.File("doomed/a/b/file");
    tree.File("doomed/keep.txt");
    tree.File("doomed/z/precious.txt");
    const QString moved = outside.Path("a");
    // Called with each folder once it has been emptied: when doomed/a/b is emptied, doomed/a is
    // moved into outside, so climbing through ".." from b would land in outside, where keep.txt
    // and z/precious.txt share names with doomed's own entries.
    TDirectory::SetRemovalObserver([&](const QString& emptied) {
        if (emptied == tree.Path("doomed/a/b")) {
            EXPECT_EQ(rename(TempTree::Native(tree.Path("doomed/a")).constData(),
                             TempTree::Native(moved).constData()),
                      0);
        }
    });
    std::string result = "deleted";
    try {
        TDirectory::Delete(tree.Path("doomed"), true);
    } catch (const EInOutError& e) {
        result = e.what();
    }
    // Reset so the observer does not reach other tests.
    TDirectory::SetRemovalObserver({});

    EXPECT_NE(result.find(tree.Path("doomed/a").toStdString()), std::string::npos) << result;
    EXPECT_TRUE(QFileInfo(moved).isDir());
    EXPECT_TRUE(QFileInfo::exists(outside.Path("keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside.Path("z/precious.txt")));
}

TEST_F(DirectoryDelete, RaisesForWhatIsNoFolder)
{
    // A missing path, a file and an empty path all raise EDirectoryNotFoundException naming the
    // path, while an embedded NUL raises EArgumentException; the failed calls leave the file in
    // place.
    for (const QString& path : {tree.Path("missing"), tree.Path("doomed/top.rar"), QString()}) {
        try {
            TDirectory::Delete(path, true);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EDirectoryNotFoundException& e) {
            EXPECT_TRUE(e.Message.contains(path)) << e.what();
        }
    }
    EXPECT_THROW(TDirectory::Delete(tree.Path("x") + QChar(u'\0'), true), EArgumentException);
    EXPECT_TRUE(QFileInfo::exists(tree.Path("doomed/top.rar")));
}

TEST_F(DirectoryDelete, WithoutRecursionOnlyAnEmptyFolderGoes)
{
    // A folder that still holds entries raises EInOutError without recursion and keeps its
    // contents; an empty one goes when the call is made without the flag.
    EXPECT_THROW(TDirectory::Delete(tree.Path("doomed/ro/inner"), false), EInOutError);
    EXPECT_TRUE(QFileInfo::exists(tree.Path("doomed/ro/inner/deep.txt")));
    tree.Folder("empty");
    TDirectory::Delete(tree.Path("empty"));
    EXPECT_FALSE(QFileInfo::exists(tree.Path("empty")));
}

} // namespace

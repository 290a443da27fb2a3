/*
 * Makes entries with raw byte names through mkdir and open, then checks that GetFiles, FileExists,
 * DeleteFile, TDirectory::CreateDirectory, Exists and Delete, and the current-folder calls all map
 * the escaped strings back to those same bytes. A byte that is not UTF-8 reads as an escape
 * character, 0xE9 as U+DCE9.
 */
#include "Directory.h"
#include "Files.h"
#include "TempTree.h"

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ExistsAsBytes(const QByteArray& path)
{
    struct stat st
    {};
    return lstat(path.constData(), &st) == 0;
}

// Names that are not UTF-8, and the UTF-8 of U+FFFD beside the Latin-1 name that a lossy
// reading turns into it: each is listed once, as itself, and every call reaches its own bytes.
TEST(NonUtf8Names, ListedOnceAndReachedByEveryCall)
{
    const TempTree tree;
    const QByteArray root = tree.Root().toUtf8(); // ASCII
    ASSERT_EQ(mkdir((root + "/d\xe9").constData(), 0755), 0);
    for (const char* name :
         {"caf\xe9.rar", "caf\xef\xbf\xbd.rar", "\xff.RAR", "x\xe9.txt", "d\xe9/in\xa4.rar"}) {
        const int fd = open((root + '/' + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    const QString top = tree.Root() + u'/';

    const QStringList listed =
        TDirectory::GetFiles(tree.Root(), QStringLiteral("*.rar"), TSearchOption::soAllDirectories);

    const QStringList expected{
        top + QString::fromUtf16(u"caf\xDCE9.rar"), top + QString::fromUtf16(u"caf\xFFFD.rar"),
        top + QString::fromUtf16(u"d\xDCE9/in\xDCA4.rar"), top + QString::fromUtf16(u"\xDCFF.RAR")};
    // The .txt entry stays out, and the file inside the folder is listed under its escaped folder
    // name.
    ASSERT_EQ(listed, expected);
    for (const QString& path : listed) {
        EXPECT_TRUE(FileExists(path)) << path.toStdU16String().size();
    }
    EXPECT_TRUE(DeleteFile(listed[0]));
    // Deleting the first listed name removes only its own bytes; the U+FFFD file beside it stays.
    EXPECT_FALSE(ExistsAsBytes(root + "/caf\xe9.rar"));
    EXPECT_TRUE(ExistsAsBytes(root + "/caf\xef\xbf\xbd.rar"));

    TDirectory::CreateDirectory(top + QString::fromUtf16(u"n\xDCE9w/s\xDCFF"));
    EXPECT_TRUE(ExistsAsBytes(root + "/n\xe9w/s\xff"));
    EXPECT_TRUE(TDirectory::Exists(top + QString::fromUtf16(u"n\xDCE9w")));
    TDirectory::Delete(top + QString::fromUtf16(u"d\xDCE9"), true);
    EXPECT_FALSE(ExistsAsBytes(root + "/d\xe9"));

    const QString before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(top + QString::fromUtf16(u"n\xDCE9w")));
    // The current folder reads back as the same escaped string it was set with.
    EXPECT_EQ(GetCurrentDir(), top + QString::fromUtf16(u"n\xDCE9w"));
    EXPECT_TRUE(SetCurrentDir(before));
}

} // namespace

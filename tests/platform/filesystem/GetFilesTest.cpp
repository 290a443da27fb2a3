/*
 * Checks TDirectory::GetFiles on a fixture tree holding matching and non-matching entries of every
 * kind, plus a link loop and a link out to a second tree. Results are compared as whole ordered
 * lists: names in order, with a subfolder's matches placed where its name sorts, and each path
 * kept relative to the folder text as given. Patterns match without regard to case and include
 * hidden names, while the folder x.rar, the FIFO and the dangling link stay out. Unreadable
 * subfolders add nothing, and a missing folder raises EDirectoryNotFoundException.
 */
#include "Directory.h"
#include "Files.h"
#include "Path.h"
#include "TempTree.h"
#include "WithoutRoot.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A folder with everything that must or must not come back from a search for "*.rar".
class GetFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        tree.File("a.rar");
        tree.File("b.RAR");
        tree.File("c.Rar");
        tree.File(".hidden.rar");
        tree.File("notes.txt");
        tree.File("x.rar/inner.rar"); // a folder named like an archive
        tree.Fifo("fifo.rar");        // a tool opening it would wait forever
        tree.Link(tree.Path("a.rar"), "link.rar");
        tree.Link(tree.Path("missing.rar"), "dangling.rar");
        tree.File("sub/d.rar");
        tree.File("sub/deeper/e.rar");
        // The link leads back to the top, yet allLevels lists nothing under sub/deeper/up, so a
        // search from the top does not walk the top again.
        tree.Link("../..", "sub/deeper/up"); // back to the top: a loop
        outside.File("o.rar");
        // outside is reached only through this link, and its o.rar is expected as linked/o.rar.
        tree.Link(outside.Root(), "linked");
    }

    TempTree tree;
    TempTree outside;
};

const QStringList topLevel{".hidden.rar", "a.rar", "b.RAR", "c.Rar", "link.rar"};
const QStringList allLevels{".hidden.rar",    "a.rar",        "b.RAR",     "c.Rar",
                            "link.rar",       "linked/o.rar", "sub/d.rar", "sub/deeper/e.rar",
                            "x.rar/inner.rar"};

QStringList Prefixed(const QString& prefix, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        out << prefix + name;
    }
    return out;
}

TEST_F(GetFiles, ListsMatchingFilesTopOnlyOrDepthFirst)
{
    const QString root = tree.Root();
    EXPECT_EQ(TDirectory::GetFiles(root, "*.rar"), Prefixed(root + '/', topLevel));
    EXPECT_EQ(TDirectory::GetFiles(root, "*.rar", TSearchOption::soTopDirectoryOnly),
              Prefixed(root + '/', topLevel));
    EXPECT_EQ(TDirectory::GetFiles(root, "*.rar", TSearchOption::soAllDirectories),
              Prefixed(root + '/', allLevels));
    // The folder text is kept as written; only a missing separator is added.
    EXPECT_EQ(TDirectory::GetFiles(root + '/', "*.rar", TSearchOption::soAllDirectories),
              Prefixed(root + '/', allLevels));
    // "sub/.." is not cleaned up: the results keep it as written and list the top's files.
    EXPECT_EQ(TDirectory::GetFiles(root + "/sub/..", "*.rar"),
              Prefixed(root + "/sub/../", topLevel));
}

TEST_F(GetFiles, RelativeFolderGivesRelativePaths)
{
    const QString before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(tree.Path("sub")));
    // Results keep the relative folder text, so the top's files come back with a "../" prefix;
    // below, the filter drops allLevels entries under sub/deeper/, which the search entered first,
    // and expects the rest under deeper/up/.
    EXPECT_EQ(TDirectory::GetFiles("..", "*.rar"), Prefixed("../", topLevel));
    // Entered from below, the loop leads up once to the top, and every file comes back once.
    EXPECT_EQ(TDirectory::GetFiles("deeper", "*.RAR", TSearchOption::soAllDirectories),
              QStringList{"deeper/e.rar"} +
                  Prefixed("deeper/up/",
                           QStringList(allLevels).filter(QRegularExpression("^(?!sub/deeper/)"))));
    ASSERT_TRUE(SetCurrentDir(before));
}

TEST_F(GetFiles, PatternsIgnoreCase)
{
    struct Case
    {
        const char* pattern;
        QStringList names;
    };
    // "?" takes one character, "[a].rar" matches nothing so brackets form no set, and "*" leaves
    // out the folder x.rar, the FIFO and the dangling link.
    for (const Case& c :
         {Case{"*.rar", topLevel}, Case{"*.RaR", topLevel},
          Case{"?.rar", {"a.rar", "b.RAR", "c.Rar"}}, Case{"B*", {"b.RAR"}},
          Case{"*.txt", {"notes.txt"}},
          Case{"*", {".hidden.rar", "a.rar", "b.RAR", "c.Rar", "link.rar", "notes.txt"}},
          Case{"*.*", {".hidden.rar", "a.rar", "b.RAR", "c.Rar", "link.rar", "notes.txt"}},
          Case{"[a].rar", {}}, Case{"*.7z", {}}}) {
        EXPECT_EQ(TDirectory::GetFiles(tree.Root(), c.pattern),
                  Prefixed(tree.Root() + '/', c.names))
            << c.pattern;
    }
}

TEST_F(GetFiles, UnreadableFoldersAddNothing)
{
    // Mode 0 makes sub unreadable; its files drop out of the full search, and a search of sub
    // itself gives an empty list after "#".
    tree.Mode("sub", 0);
    if (without_root::IsRoot()) {
        tree.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
        // outside is handed over too, since linked/o.rar is still expected.
        outside.GiveTo(without_root::nobodyUid, without_root::nobodyGid);
    }
    const QString root = tree.Root();
    const QString sub = tree.Path("sub");
    std::string listed;
    RUN_WITHOUT_ROOT(listed, [&] {
        return TDirectory::GetFiles(root, "*.rar", TSearchOption::soAllDirectories)
                   .join('|')
                   .toStdString() +
               "#" +
               TDirectory::GetFiles(sub, "*", TSearchOption::soAllDirectories)
                   .join('|')
                   .toStdString();
    });
    QStringList expected = Prefixed(root + '/', allLevels);
    expected.removeIf([](const QString& path) { return path.contains("/sub/"); });
    EXPECT_EQ(listed, expected.join('|').toStdString() + "#");
}

TEST_F(GetFiles, RaisesWhenThereIsNoFolder)
{
    for (const QString& path :
         {tree.Path("missing"), tree.Path("a.rar"), tree.Path("dangling.rar"), QString()}) {
        try {
            TDirectory::GetFiles(path, "*.rar", TSearchOption::soAllDirectories);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EDirectoryNotFoundException& e) {
            EXPECT_EQ(e.Message, "The specified path was not found: " + path);
        }
    }
    EXPECT_THROW(TDirectory::GetFiles(tree.Root() + QChar(u'\0'), "*"),
                 EDirectoryNotFoundException);
}

} // namespace

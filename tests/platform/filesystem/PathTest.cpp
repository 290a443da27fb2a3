/*
 * Table tests for TPath's splitting and joining of paths. Each PathNames row gives one path with
 * its file name, name without extension and folder, and each PathCombine row gives two parts with
 * their join. A NUL in either part of Combine raises EArgumentException. Only '/' counts as a
 * separator.
 */
#include "Path.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct NameCase
{
    const char16_t* path;
    const char16_t* fileName;
    const char16_t* withoutExtension;
    const char16_t* directory;
};

// Shows the row in test names and failure messages.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << QString::fromUtf16(c.path).toStdString();
}

class PathNames : public testing::TestWithParam<NameCase>
{};

TEST_P(PathNames, SplitsIntoFolderNameAndExtension)
{
    const NameCase& c = GetParam();
    const QString path = QString::fromUtf16(c.path);
    EXPECT_EQ(TPath::GetFileName(path), QString::fromUtf16(c.fileName));
    EXPECT_EQ(TPath::GetFileNameWithoutExtension(path), QString::fromUtf16(c.withoutExtension));
    EXPECT_EQ(TPath::GetDirectoryName(path), QString::fromUtf16(c.directory));
}

// Only the last extension goes, so "x.part1.rar" keeps "x.part1"; ".rar" has an empty name without
// extension, a dot in a folder name is no extension, a trailing '/' leaves an empty file name, and
// a doubled '/' still gives the folder "in".
INSTANTIATE_TEST_SUITE_P(
    Table, PathNames,
    testing::Values(NameCase{u"x.part1.rar", u"x.part1.rar", u"x.part1", u""},
                    NameCase{u".rar", u".rar", u"", u""}, NameCase{u"a", u"a", u"a", u""},
                    NameCase{u"/a.rar", u"a.rar", u"a", u"/"},
                    NameCase{u"in/a.rar", u"a.rar", u"a", u"in"},
                    NameCase{u"in//a.rar", u"a.rar", u"a", u"in"},
                    NameCase{u"a.b/c", u"c", u"c", u"a.b"}, NameCase{u"in/", u"", u"", u"in"},
                    NameCase{u"/home/用户/归档.part2.rar", u"归档.part2.rar", u"归档.part2",
                             u"/home/用户"},
                    // Backslashes and colons belong to the name here.
                    NameCase{u"in/back\\slash.rar", u"back\\slash.rar", u"back\\slash", u"in"},
                    NameCase{u"C:\\dir\\a.rar", u"C:\\dir\\a.rar", u"C:\\dir\\a", u""},
                    NameCase{u"out/a:b.rar", u"a:b.rar", u"a:b", u"out"}));

struct CombineCase
{
    const char* first;
    const char* second;
    const char* joined;
};

void PrintTo(const CombineCase& c, std::ostream* out)
{
    *out << '"' << c.first << "\" + \"" << c.second << '"';
}

class PathCombine : public testing::TestWithParam<CombineCase>
{};

TEST_P(PathCombine, JoinsWithOneSeparator)
{
    const CombineCase& c = GetParam();
    EXPECT_EQ(TPath::Combine(c.first, c.second), QString(c.joined));
}

// A second part starting with '/' replaces the first, an empty part adds nothing, and "C:" is an
// ordinary folder name.
INSTANTIATE_TEST_SUITE_P(Table, PathCombine,
                         testing::Values(CombineCase{"", "b.rar", "b.rar"},
                                         CombineCase{"in", "", "in"}, CombineCase{"", "", ""},
                                         CombineCase{"in", "/abs/b", "/abs/b"},
                                         CombineCase{"in/", "b.rar", "in/b.rar"},
                                         CombineCase{"in", "b.rar", "in/b.rar"},
                                         CombineCase{"/", "b.rar", "/b.rar"},
                                         CombineCase{"in", "sub/b.rar", "in/sub/b.rar"},
                                         CombineCase{"C:", "b\\c", "C:/b\\c"}));

TEST(PathCombine, RejectsNulInEitherPart)
{
    const QString withNul = QStringLiteral("in") + QChar(u'\0') + QStringLiteral("x");
    // The NUL is refused in either position, even when the first part is an empty string.
    for (const auto& [first, second] :
         {std::pair{withNul, QStringLiteral("b")}, std::pair{QStringLiteral("a"), withNul},
          std::pair{QString(), withNul}}) {
        try {
            TPath::Combine(first, second);
            ADD_FAILURE() << "no error for a NUL character";
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.Message, "Illegal characters in path.");
        }
    }
}

} // namespace

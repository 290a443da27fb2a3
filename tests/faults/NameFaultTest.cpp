// Awkward names and paths, archives that share an output, an existing 7z, links that 7-Zip
// follows, and the plain C locale.

#include "FaultScene.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "Unit1.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>

namespace {

enum class Outcome
{
    Converted,
    Kept,
    Either,
};

struct NameCase
{
    const char* name;
    // Archives to put: path below the chosen folder, fixture.
    std::vector<std::pair<QString, QString>> archives;
    Outcome outcome = Outcome::Converted;
    bool recursive = false;
    bool parallel = false;
    // Archives that must convert even where the others may go either way. Names given together
    // share one 7z: the one that takes it first must convert.
    std::vector<QStringList> mustConvert = {};
};

void PrintTo(const NameCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class NameFaults : public FaultScene, public ::testing::WithParamInterface<NameCase>
{};

TEST_P(NameFaults, EndWithTheSourceKeptOrConverted)
{
    for (const auto& [path, fixture] : GetParam().archives) {
        PutFixture(fixture, path);
    }
    Prepare();
    FaultScene::Options options;
    options.recursive = GetParam().recursive;
    options.parallel = GetParam().parallel;
    Start(options);
    ASSERT_TRUE(WaitForRunEnd());

    // A name with a line break spans two lines of the pane: look at the text as a whole.
    const QString log = Form1->memLog->toPlainText();
    for (const QStringList& names : GetParam().mustConvert) {
        const QString sevenZip = QFileInfo(names.front()).completeBaseName() + ".7z";
        EXPECT_TRUE(log.contains(QStringLiteral("  → 成功：") + sevenZip))
            << sevenZip.toStdString();
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&log](const QString& name) {
            return log.contains(QStringLiteral("  → 已刪除原檔：") + name);
        })) << names.join(" or ").toStdString();
    }
    for (const auto& [path, fixture] : GetParam().archives) {
        const QString name = path.section(QLatin1Char('/'), -1);
        if (GetParam().outcome == Outcome::Converted) {
            EXPECT_TRUE(log.contains(QStringLiteral("  → 已刪除原檔：") + name))
                << path.toStdString();
        } else if (GetParam().outcome == Outcome::Kept) {
            EXPECT_TRUE(QFileInfo::exists(Chosen() + "/" + path)) << path.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("發生例外：")) ||
                        log.contains(QStringLiteral("失敗：") + name))
                << "the log does not say why " << path.toStdString() << " stayed";
        }
    }
    ExpectInvariant();
}

QString Long(QChar letter, int length)
{
    return QString(length, letter);
}

QString DeepPath(int total)
{
    QString path;
    while (path.size() < total) {
        path += Long(QChar('d'), 200) + QLatin1Char('/');
    }
    return path;
}

const std::vector<NameCase> nameCases = {
    {"Blanks",
     {{" a b .rar", "rar.rar"}, {"sub dir/c  d.rar", "rar5_stored.rar"}},
     Outcome::Converted,
     true},
    {"DoubleQuotes", {{"say \"hi\".rar", "rar.rar"}, {"\".rar", "rar5_stored.rar"}}},
    {"LeadingDash", {{"-y.rar", "rar.rar"}, {"--.rar", "rar5_stored.rar"}}},
    {"Newline", {{"two\nlines.rar", "rar.rar"}}},
    {"Backslashes", {{"back\\slash.rar", "rar.rar"}, {"\\.rar", "rar5_stored.rar"}}},
    {"NonLatinScripts",
     {{"中文檔案.rar", "rar5_unicode.rar"},
      {"Ελληνικά.rar", "rar_unicode.rar"},
      {"עברית العربية.rar", "rar5_stored.rar"}},
     Outcome::Converted,
     false,
     true},
    {"WildcardCharacters",
     {{"star*.rar", "rar.rar"}, {"what?.rar", "rar5_stored.rar"}, {"[set].rar", "rar.rar"}}},
    {"WildcardFolders",
     {{"*/a.rar", "rar.rar"}, {"?/b.rar", "rar5_stored.rar"}},
     Outcome::Converted,
     true},
    // The temporary folder's name must give way for the archive's own.
    {"NameAtNameMax", {{Long(QChar('n'), 251) + ".rar", "rar.rar"}}},
    {"ChineseNameAtNameMax", {{Long(QChar(u'長'), 83) + ".rar", "rar.rar"}}},
    // Each character is two UTF-16 code units: the cut must never fall between them.
    {"EmojiNameAtNameMax", {{QStringLiteral("😀").repeated(62) + ".rar", "rar.rar"}}},
    {"PathNearPathMax",
     {{DeepPath(3700) + "deep.rar", "rar.rar"}, {"shallow.rar", "rar5_stored.rar"}},
     Outcome::Either,
     true,
     false,
     {{"shallow.rar"}}},
    {"SameNameInOtherCase",
     {{"a.rar", "rar.rar"}, {"a.RAR", "rar5_stored.rar"}},
     Outcome::Either,
     false,
     false,
     {{"a.rar", "a.RAR"}}},
    {"SameNameInOtherCaseInParallel",
     {{"a.rar", "rar5_stored.rar"}, {"a.RAR", "rar5_stored.rar"}},
     Outcome::Either,
     false,
     true,
     {{"a.rar", "a.RAR"}}},
};

INSTANTIATE_TEST_SUITE_P(Names, NameFaults, ::testing::ValuesIn(nameCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Packs `folder`'s contents into `archive` with 7-Zip.
void SevenZipFolder(const QString& folder, const QString& archive)
{
    const TToolRun sevenZip =
        RunTool(QStringLiteral(VESSARYN_7ZZ),
                {"a", "-t7z", "-bd", archive, "-r", "--", QStringLiteral("*")}, folder);
    ASSERT_EQ(sevenZip.exitCode, 0)
        << sevenZip.output.toStdString() << sevenZip.errors.toStdString();
}

// 7-Zip adds to an existing 7z: whatever it held must survive, also under the names the
// archive holds too.
TEST_F(FaultScene, AnExistingSevenZipLosesNothing)
{
    PutFixture("rar5_multiple_files.rar", "a.rar");
    const QString older = Parent() + "/../older";
    ASSERT_EQ(
        rartest::extract((Chosen() + "/a.rar").toStdString(), (older + "/").toStdString()).exitCode,
        0);
    // Same names, other bytes, and one entry of its own.
    for (const auto& [path, what] : ListTree(older)) {
        if (what.startsWith("file")) {
            WriteFile(older + "/" + path, "older contents of " + path.toUtf8());
        }
    }
    WriteFile(older + "/only-in-the-7z.txt", "mine");
    SevenZipFolder(older, Chosen() + "/a.7z");
    QDir(older).removeRecursively();
    Prepare();
    Start();
    ASSERT_TRUE(WaitForRunEnd());
    ExpectInvariant();
}

// 7-Zip follows links when it packs: a link to a folder inside and a link to the archive's top.
TEST_F(FaultScene, LinksThatSevenZipFollows)
{
    Put("inner.rar", QByteArray::fromStdString(rartest::makeRar5([](rartest::Rar5Writer& w) {
            w.addDirectory("d");
            w.addFile("d/f.txt", "inside");
            w.addSymlink("to-d", "d");
        })));
    Put("top.rar", QByteArray::fromStdString(rartest::makeRar5([](rartest::Rar5Writer& w) {
            w.addFile("f.txt", "top");
            w.addSymlink("self", ".");
        })));
    Prepare();
    Options options;
    options.parallel = true;
    Start(options);
    ASSERT_TRUE(WaitForRunEnd());
    // top.rar may stay (its link leads 7-Zip back to where it started); inner.rar must convert.
    EXPECT_TRUE(Log().contains(QStringLiteral("  → 成功：inner.7z")));
    EXPECT_TRUE(Log().contains(QStringLiteral("  → 已刪除原檔：inner.rar")));
    ExpectInvariant();
}

class LocaleGuard
{
public:
    explicit LocaleGuard(const char* value)
    {
        if (const char* old = std::getenv("LC_ALL")) {
            previous = old;
        }
        ::setenv("LC_ALL", value, 1);
    }
    ~LocaleGuard()
    {
        if (previous) {
            ::setenv("LC_ALL", previous->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::optional<std::string> previous;
};

// The tools inherit the program's environment; under plain C, names outside ASCII must still
// reach the 7z unchanged or the source must stay.
TEST_F(FaultScene, PlainCLocale)
{
    PutFixture("rar_unicode.rar", "四.rar");
    PutFixture("rar5_unicode.rar", "five.rar");
    PutFixture("rar.rar", "plain.rar");
    Prepare();
    const LocaleGuard locale("C");
    Start();
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(Log().contains(QStringLiteral("  → 成功：plain.7z")));
    ExpectInvariant();
}

} // namespace

/*
 * Tests building the two tool command lines and one call of `Form1->ConvertArchive`. The
 * command-line tests split `ExtractionCommandLine` and `CompressionCommandLine` back into
 * arguments and check that each path stays a single argument. The conversion tests run
 * `ConvertArchive` on a `TWorker` thread against fake rar.exe and 7z.exe scripts from
 * `ConversionTest`, which record their calls. They then check the tool arguments, log lines, the
 * two counters passed by reference, the progress bar and status label, whether the source
 * survives, and that no temporary folder remains.
 */
#include "CommandLine.h"
#include "ConversionHarness.h"
#include "Directory.h"
#include "RerunWithoutRoot.h"
#include "SysUtils.h"
#include "Threading.h"
#include "ToolCommandLines.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A file the blocking fake tool creates once it has started. The test waits for it before setting
// `stopRequested`, so the stop lands while the tool is running.
constexpr const char* ExtractionArrived = "extraction.started";

// The temporary folder named in the extraction's destination argument ("<temp>/").
QString TempFolderOf(const ToolCall& extraction)
{
    // An extraction call is "x", "-y", archive, "<temp>/", so index 3 is the destination, and
    // `chopped(1)` drops the slash. For example, "/w/__temp_convert_a_12_7/" gives
    // "/w/__temp_convert_a_12_7".
    return extraction.value(3).chopped(1);
}

class ConversionRun
{
public:
    // Counters start at 4 and 6 rather than 0, so the tests can tell an increment from a reset. A
    // success gives 5 and 7.
    std::int32_t successCount = 4;
    std::int32_t processedCount = 6;
};

// ---- the two command lines ----

struct CommandLineCase
{
    const char* name;
    // Inputs: the archive, the temporary folder (without its trailing slash) and the output.
    QString archive;
    QString temp;
    QString output;
    // The exact text, or empty where only the arguments that reach the tool are checked.
    QString extraction;
    QString compression;
    // What the tool receives for the archive, the destination, the output and the source.
    QStringList extractionArgs;
    QStringList compressionArgs;
};

class ToolCommandLineTest : public ::testing::TestWithParam<CommandLineCase>
{};

TEST_P(ToolCommandLineTest, GivesEachPathAsExactlyOneArgument)
{
    const CommandLineCase& c = GetParam();
    // The level is passed as the text "7" and comes out as the switch "-mx=7".
    const QString extraction = ExtractionCommandLine(c.archive, c.temp);
    const QString compression = CompressionCommandLine("7", c.output, c.temp);
    // Exact text is compared only for cases that give it. In the others only the split arguments
    // are checked, as their quoting may take several forms.
    if (!c.extraction.isEmpty()) {
        EXPECT_EQ(extraction, c.extraction);
        EXPECT_EQ(compression, c.compression);
    }
    // `SplitCommandLine` must give back each path whole, whatever blanks, quotes, backslashes or
    // leading dashes it holds.
    EXPECT_EQ(SplitCommandLine(extraction), QStringList({"rar.exe", "x", "-y"}) + c.extractionArgs);
    EXPECT_EQ(SplitCommandLine(compression),
              QStringList({"7z.exe", "a", "-t7z", "-mx=7"}) + c.compressionArgs);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ToolCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Absolute",
                        "/in/a.rar",
                        "/in/__temp_convert_a_732_41",
                        "/in/a.7z",
                        R"(rar.exe x -y "/in/a.rar" "/in/__temp_convert_a_732_41/")",
                        R"(7z.exe a -t7z -mx=7 "/in/a.7z" "/in/__temp_convert_a_732_41/*")",
                        {"/in/a.rar", "/in/__temp_convert_a_732_41/"},
                        {"/in/a.7z", "/in/__temp_convert_a_732_41/*"}},
        CommandLineCase{"AbsoluteWithBlanksAndChinese",
                        "/in/舊 檔/a b.rar",
                        "/in/__temp_convert_a b_1_0",
                        "/in/舊 檔/a b.7z",
                        R"(rar.exe x -y "/in/舊 檔/a b.rar" "/in/__temp_convert_a b_1_0/")",
                        R"(7z.exe a -t7z -mx=7 "/in/舊 檔/a b.7z" "/in/__temp_convert_a b_1_0/*")",
                        {"/in/舊 檔/a b.rar", "/in/__temp_convert_a b_1_0/"},
                        {"/in/舊 檔/a b.7z", "/in/__temp_convert_a b_1_0/*"}},
        CommandLineCase{"DoubleQuoteAndBackslashes",
                        R"(/in/say "hi" \.rar)",
                        R"(/in/__temp_convert_say "hi" \_1_2)",
                        R"(/in/say "hi" \.7z)",
                        {},
                        {},
                        {R"(/in/say "hi" \.rar)", R"(/in/__temp_convert_say "hi" \_1_2/)"},
                        {R"(/in/say "hi" \.7z)", R"(/in/__temp_convert_say "hi" \_1_2/*)"}},
        CommandLineCase{"NameThatLooksLikeASwitch",
                        "/in/-p -ao.rar",
                        "/in/__temp_convert_-p -ao_1_2",
                        "/in/-p -ao.7z",
                        R"(rar.exe x -y "/in/-p -ao.rar" "/in/__temp_convert_-p -ao_1_2/")",
                        R"(7z.exe a -t7z -mx=7 "/in/-p -ao.7z" "/in/__temp_convert_-p -ao_1_2/*")",
                        {"/in/-p -ao.rar", "/in/__temp_convert_-p -ao_1_2/"},
                        {"/in/-p -ao.7z", "/in/__temp_convert_-p -ao_1_2/*"}},
        // A relative folder is given from "./": 7-Zip would otherwise store "in/" in every name,
        // and "-x" would read as a switch.
        CommandLineCase{"Relative",
                        "in/a.rar",
                        "in/__temp_convert_a_1_2",
                        "in/a.7z",
                        R"(rar.exe x -y "./in/a.rar" "./in/__temp_convert_a_1_2/")",
                        R"(7z.exe a -t7z -mx=7 "./in/a.7z" "./in/__temp_convert_a_1_2/*")",
                        {"./in/a.rar", "./in/__temp_convert_a_1_2/"},
                        {"./in/a.7z", "./in/__temp_convert_a_1_2/*"}},
        CommandLineCase{"RelativeWithLeadingDash",
                        "-in/-a.rar",
                        "-in/__temp_convert_-a_1_2",
                        "-in/-a.7z",
                        {},
                        {},
                        {"./-in/-a.rar", "./-in/__temp_convert_-a_1_2/"},
                        {"./-in/-a.7z", "./-in/__temp_convert_-a_1_2/*"}},
        CommandLineCase{"AlreadyFromHereOrAbove",
                        "../in/a.rar",
                        "./__temp_convert_a_1_2",
                        "../in/a.7z",
                        {},
                        {},
                        {"../in/a.rar", "./__temp_convert_a_1_2/"},
                        {"../in/a.7z", "./__temp_convert_a_1_2/*"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The compression's two special forms: merging into an existing 7z keeps its entries, and a
// temporary folder whose path holds a 7-Zip wildcard is named as itself with matching off.
TEST(CompressionCommandLineTest, KeepsExistingEntriesAndNamesWildcardFoldersLiterally)
{
    struct Case
    {
        QString temp;
        bool outputExists;
        QStringList arguments;
    };
    for (const Case& c : {
             Case{"/in/__temp_convert_a_1_2",
                  false,
                  {"7z.exe", "a", "-t7z", "-mx=5", "/in/a.7z", "/in/__temp_convert_a_1_2/*"}},
             Case{"/in/__temp_convert_a_1_2",
                  true,
                  {"7z.exe", "a", "-t7z", "-mx=5", "-up1q1r2x1y1z1w1", "/in/a.7z",
                   "/in/__temp_convert_a_1_2/*"}},
             Case{"/in/__temp_convert_a*b?_1_2",
                  false,
                  {"7z.exe", "a", "-t7z", "-mx=5", "-spd", "/in/a.7z",
                   "/in/__temp_convert_a*b?_1_2/."}},
             Case{"/i?n/__temp_convert_a_1_2",
                  true,
                  {"7z.exe", "a", "-t7z", "-mx=5", "-up1q1r2x1y1z1w1", "-spd", "/in/a.7z",
                   "/i?n/__temp_convert_a_1_2/."}},
         }) {
        EXPECT_EQ(SplitCommandLine(CompressionCommandLine("5", "/in/a.7z", c.temp, c.outputExists)),
                  c.arguments);
    }
}

// ---- names and paths, as the tools and the log see them ----

struct NameCase
{
    const char* name;
    // Whether the chosen folder is given with a trailing '/'. This changes only how the start line
    // cuts the archive path.
    bool trailingSlash;
    QString archiveBelowFolder;
    QString baseName;
    QString outputBelowFolder;
    // The index set in the level combo box: the level used is index + 1, so 4 gives "-mx=5" and 8
    // gives "-mx=9".
    int levelIndex;
};

class ConversionNamesTest : public ConversionTest, public ::testing::WithParamInterface<NameCase>
{};

TEST_P(ConversionNamesTest, PutsOutputBesideTheArchiveAndTempFolderInTheChosenFolder)
{
    const NameCase& c = GetParam();
    // The start line is `archive.mid(root.size())`. With Work() = "/w" and archive "/w/a.rar",
    // root "/w" gives "/a.rar", and root "/w/" gives "a.rar".
    const QString root = c.trailingSlash ? Work() + '/' : Work();
    const QString archive = Work() + '/' + c.archiveBelowFolder;
    WriteFile(archive, "rar");
    Form1->compress_level->SetItemIndex(c.levelIndex);
    const QString level = QString::number(c.levelIndex + 1);

    ConversionRun run;
    // `ConvertArchive` runs on the worker's thread, whose id becomes part of the temp folder's
    // name. `Finish` must report that the worker ended.
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, root, run.successCount, run.processedCount); });
    ASSERT_TRUE(worker.Finish());

    const QList<ToolCall> extractions = ReadToolCalls(RarCalls());
    ASSERT_EQ(extractions.size(), 1);
    const QString temp = TempFolderOf(extractions[0]);
    // The temp folder lies in the chosen folder even when the archive sits in a subfolder. Its
    // name is "__temp_convert_", the base name, "_", the thread id, "_" and a decimal number
    // without leading zeros.
    const QRegularExpression tempForm(
        '^' +
        QRegularExpression::escape(Work() + "/__temp_convert_" + c.baseName + '_' +
                                   QString::number(worker.ThreadId()) + '_') +
        "(0|[1-9]\\d*)$");
    const QRegularExpressionMatch match = tempForm.match(temp);
    ASSERT_TRUE(match.hasMatch()) << temp.toStdString();
    // The number is checked to be at most 99998.
    EXPECT_LE(match.captured(1).toInt(), 99998);

    EXPECT_EQ(extractions[0], QStringList({"x", "-y", archive, temp + '/'}));
    EXPECT_EQ(ReadToolCalls(SevenZipCalls()),
              QList<ToolCall>{QStringList(
                  {"a", "-t7z", "-mx=" + level, Work() + '/' + c.outputBelowFolder, temp + "/*"})});
    // Three log lines: the start line with the path below the root, the temp removal with only the
    // folder's name, and the success line with the output's file name.
    EXPECT_EQ(LogMessages(),
              QStringList({QStringLiteral("開始處理：") + archive.mid(root.size()),
                           QStringLiteral("  → 已刪除暫存資料夾：") + QFileInfo(temp).fileName(),
                           QStringLiteral("  → 成功：") + c.baseName + ".7z"}));
    EXPECT_EQ(run.successCount, 5);
    EXPECT_EQ(run.processedCount, 7);
    // After success the temp folder has been removed.
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty());
}

// "OnlyAnExtension" gives an empty base name, so the name is "__temp_convert__<id>_<n>" and the
// output ".7z". "VolumeOfASet" replaces only the last suffix: "x.part1.rar" becomes "x.part1.7z".
INSTANTIATE_TEST_SUITE_P(
    Names, ConversionNamesTest,
    ::testing::Values(NameCase{"TopFolder", false, "a.rar", "a", "a.7z", 4},
                      NameCase{"TopFolderWithSlash", true, "a.rar", "a", "a.7z", 4},
                      NameCase{"Subfolder", false, "sub/b.rar", "b", "sub/b.7z", 4},
                      NameCase{"SubfolderWithSlash", true, "sub/deep/b.rar", "b", "sub/deep/b.7z",
                               4},
                      NameCase{"OnlyAnExtension", false, ".rar", "", ".7z", 4},
                      NameCase{"VolumeOfASet", true, "x.part1.rar", "x.part1", "x.part1.7z", 8},
                      NameCase{"HighestLevel", false, "a.rar", "a", "a.7z", 8}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the outcomes of one call ----

enum class StopAt
{
    Never,
    // `stopRequested` is already set when `ConvertArchive` is called.
    Entry,
    // The stop is set after the blocking fake rar.exe has touched the arrival file.
    WhileExtracting,
    // The stop is set after the blocking fake 7z.exe has touched the arrival file.
    WhileCompressing,
    // The stop is set from the hand-over observer once the last log line is the temp removal, i.e.
    // after compression succeeded.
    AfterTempRemoved,
};

struct OutcomeCase
{
    const char* name;
    // Shell bodies for the fake tools. "$ARCHIVE" and "$ARRIVED" are replaced by quoted paths. In
    // the rar body "$4" is the fourth argument, the temp folder with its slash.
    QByteArray rarBody;
    QByteArray sevenZipBody;
    bool deleteOriginal;
    StopAt stop;
    // Each line after the first; "%1" stands for the temporary folder's name.
    QStringList lines;
    // Added to the starting 4 and 6 of `ConversionRun`.
    int successAdded;
    int processedAdded;
    // Whether the status label shows the processed count afterwards. Otherwise it keeps "before".
    bool statusSet;
    bool sourceRemains;
    // The number of 7z.exe calls expected.
    int compressions;
};

class ConversionOutcomeTest : public ConversionTest,
                              public ::testing::WithParamInterface<OutcomeCase>
{};

TEST_P(ConversionOutcomeTest, LogsCountsAndCleansUp)
{
    const OutcomeCase& c = GetParam();
    const QString archive = Work() + "/a.rar";
    WriteFile(archive, "rar");
    QByteArray rarBody = c.rarBody;
    QByteArray sevenZipBody = c.sevenZipBody;
    for (QByteArray* body : {&rarBody, &sevenZipBody}) {
        body->replace("$ARCHIVE", ShellQuoted(archive));
        body->replace("$ARRIVED", ShellQuoted(program.FilePath(ExtractionArrived)));
    }
    PutRar(rarBody);
    PutSevenZip(sevenZipBody);
    Form1->chkDeleteOriginal->SetChecked(c.deleteOriginal);
    // Position 11 of 20, and the caption "before", show whether the call touched them.
    Form1->ProgressBar1->SetMax(20);
    Form1->ProgressBar1->SetPosition(11);
    Form1->lblStatus->SetCaption("before");
    Form1->stopRequested = c.stop == StopAt::Entry;
    if (c.stop == StopAt::AfterTempRemoved) {
        // The observer is called on the thread hand-overs `TThread` makes, so it sees the log as
        // it grows. It sets the stop only after the temp removal has been logged.
        TThread::SetHandOverObserver([] {
            if (LogMessages().last().startsWith(QStringLiteral("  → 已刪除暫存資料夾："))) {
                Form1->stopRequested = true;
            }
        });
    }

    ConversionRun run;
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, Work(), run.successCount, run.processedCount); });
    // Both stop cases wait for the arrival file. Only the tool whose body is `blockUntilStopped`
    // creates it, so the stop lands inside that tool's run.
    if (c.stop == StopAt::WhileExtracting || c.stop == StopAt::WhileCompressing) {
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(program.FilePath(ExtractionArrived)); }));
        Form1->stopRequested = true;
    }
    ASSERT_TRUE(worker.Finish());

    const QList<ToolCall> extractions = ReadToolCalls(RarCalls());
    // A stop on entry leaves no log line and calls no tool.
    if (c.stop == StopAt::Entry) {
        EXPECT_TRUE(LogMessages().isEmpty());
        EXPECT_TRUE(extractions.isEmpty());
    } else {
        ASSERT_EQ(extractions.size(), 1);
        QStringList expected{QStringLiteral("開始處理：/a.rar")};
        for (const QString& line : c.lines) {
            // "%1" is filled with the temp folder's name taken from the recorded extraction. Lines
            // without it are kept as written.
            expected << (line.contains("%1")
                             ? line.arg(QFileInfo(TempFolderOf(extractions[0])).fileName())
                             : line);
        }
        EXPECT_EQ(LogMessages(), expected);
    }
    EXPECT_EQ(ReadToolCalls(SevenZipCalls()).size(), c.compressions);
    EXPECT_EQ(run.successCount, 4 + c.successAdded);
    EXPECT_EQ(run.processedCount, 6 + c.processedAdded);
    // The progress position becomes the processed count (7 after one call), except on a stop at
    // entry, where it stays at 11.
    EXPECT_EQ(Form1->ProgressBar1->Position(), c.stop == StopAt::Entry ? 11 : run.processedCount);
    EXPECT_EQ(Form1->lblStatus->Caption(),
              c.statusSet ? QStringLiteral("已處理 %1 個檔案").arg(run.processedCount)
                          : QStringLiteral("before"));
    EXPECT_EQ(QFileInfo::exists(archive), c.sourceRemains);
    // No temporary folder may remain in any case, including failures and stops.
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty())
        << TemporaryFolders(Work()).join(' ').toStdString();
}

// Touches the arrival file, then loops forever. The tool ends only when the conversion stops it.
const QByteArray blockUntilStopped = "touch $ARRIVED\nwhile :; do sleep 0.05; done\n";

// "ExtractionFails" leaves a partial folder, which must still be removed. A stop during either
// tool counts the archive as processed but not as converted. "ConvertedButSourceUndeletable" still
// counts as a success. "StopAfterCompressionSucceeded" sets the status but neither counts a
// success nor deletes the source, although deletion is on.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConversionOutcomeTest,
    ::testing::Values(
        OutcomeCase{
            "StopOnEntry", "exit 0\n", "exit 0\n", true, StopAt::Entry, {}, 0, 0, false, true, 0},
        OutcomeCase{"ExtractionFails",
                    "mkdir \"$4/partial\"\nexit 1\n",
                    "exit 0\n",
                    true,
                    StopAt::Never,
                    {QStringLiteral("  → 解壓縮失敗：a.rar")},
                    0,
                    1,
                    false,
                    true,
                    0},
        OutcomeCase{"StopWhileExtracting",
                    blockUntilStopped,
                    "exit 0\n",
                    true,
                    StopAt::WhileExtracting,
                    {QStringLiteral("  → 使用者已中斷：a.rar")},
                    0,
                    1,
                    false,
                    true,
                    0},
        OutcomeCase{"CompressionFails",
                    "echo data > \"$4/f\"\n",
                    "exit 2\n",
                    true,
                    StopAt::Never,
                    {QStringLiteral("  → 壓縮失敗：a.rar")},
                    0,
                    1,
                    false,
                    true,
                    1},
        OutcomeCase{"StopWhileCompressing",
                    "exit 0\n",
                    blockUntilStopped,
                    true,
                    StopAt::WhileCompressing,
                    {QStringLiteral("  → 使用者已中斷：a.rar")},
                    0,
                    1,
                    false,
                    true,
                    1},
        OutcomeCase{"ConvertedAndDeleted",
                    "echo data > \"$4/f\"\n",
                    "exit 0\n",
                    true,
                    StopAt::Never,
                    {QStringLiteral("  → 已刪除暫存資料夾：%1"),
                     QStringLiteral("  → 已刪除原檔：a.rar"), QStringLiteral("  → 成功：a.7z")},
                    1,
                    1,
                    true,
                    false,
                    1},
        OutcomeCase{"ConvertedAndKept",
                    "exit 0\n",
                    "exit 0\n",
                    false,
                    StopAt::Never,
                    {QStringLiteral("  → 已刪除暫存資料夾：%1"), QStringLiteral("  → 成功：a.7z")},
                    1,
                    1,
                    true,
                    true,
                    1},
        // Unpacked folders are often read-only; they must not outlive the conversion.
        OutcomeCase{
            "ConvertedFromReadOnlyContents",
            "mkdir -p \"$4/ro/deep\"\necho x > \"$4/ro/deep/f\"\nchmod 444 \"$4/ro/deep/f\"\n"
            "chmod 555 \"$4/ro/deep\" \"$4/ro\"\n",
            "exit 0\n",
            false,
            StopAt::Never,
            {QStringLiteral("  → 已刪除暫存資料夾：%1"), QStringLiteral("  → 成功：a.7z")},
            1,
            1,
            true,
            true,
            1},
        // A source that cannot be deleted (here a folder has taken its name, which stops even
        // root) is no failure of the conversion.
        OutcomeCase{"ConvertedButSourceUndeletable",
                    "exit 0\n",
                    "rm $ARCHIVE && mkdir $ARCHIVE && touch $ARCHIVE/keep\n",
                    true,
                    StopAt::Never,
                    {QStringLiteral("  → 已刪除暫存資料夾：%1"), QStringLiteral("  → 成功：a.7z")},
                    1,
                    1,
                    true,
                    true,
                    1},
        OutcomeCase{"StopAfterCompressionSucceeded",
                    "exit 0\n",
                    "exit 0\n",
                    true,
                    StopAt::AfterTempRemoved,
                    {QStringLiteral("  → 已刪除暫存資料夾：%1")},
                    0,
                    1,
                    true,
                    true,
                    1}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- failures around the tools and the temporary folder ----

TEST_F(ConversionTest, TempFolderThatCannotBeCreatedIsAnExceptionLine)
{
    // A path beyond the system's limit stops even root, unlike a read-only folder: the chosen
    // folder lies so deep that the archive's path fits and the temporary folder's does not.
    constexpr int chosenLength = 4080;
    QString chosen = Work();
    // Appends '/' plus up to 200 'd's until the length reaches 4080. The clamp keeps each segment
    // at least 1 long, so the loop ends at 4080, or 4081 when only one character was left. The
    // archive's "/a.rar" still fits; the temp folder's name of 21 or more characters does not.
    while (chosen.size() < chosenLength) {
        chosen +=
            '/' + QString(std::clamp<qsizetype>(chosenLength - chosen.size() - 1, 1, 200), 'd');
    }
    const QString base = QStringLiteral("a");
    const QString archive = chosen + '/' + base + ".rar";
    WriteFile(archive, "rar");
    Form1->chkDeleteOriginal->SetChecked(true);

    ConversionRun run;
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, chosen, run.successCount, run.processedCount); });
    ASSERT_TRUE(worker.Finish());

    // The prefix the run's temp folder name has, without its random number.
    const QString tempPrefix =
        chosen + "/__temp_convert_" + base + '_' + QString::number(worker.ThreadId()) + '_';
    QString platformMessage;
    // Creating such a folder directly yields the same platform message the run logged, including
    // the long path in it.
    try {
        TDirectory::CreateDirectory(tempPrefix + '0');
    } catch (const Exception& failure) {
        platformMessage = failure.Message;
    }
    ASSERT_FALSE(platformMessage.isEmpty());
    QString pattern =
        QRegularExpression::escape(QStringLiteral("  → 發生例外：") + platformMessage);
    // The message names the path with the number 0. Replacing it with `\d+` lets the pattern match
    // whatever number the run drew.
    pattern.replace(QRegularExpression::escape(tempPrefix + '0'),
                    QRegularExpression::escape(tempPrefix) + "\\d+");
    const QStringList lines = LogMessages();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("開始處理：/") + base + ".rar");
    EXPECT_TRUE(QRegularExpression('^' + pattern + '$').match(lines[1]).hasMatch())
        << lines[1].toStdString();
    // The run fails before extraction: rar.exe is never called. The archive counts as processed
    // but not converted, and the status shows 7.
    EXPECT_TRUE(ReadToolCalls(RarCalls()).isEmpty());
    EXPECT_EQ(run.successCount, 4);
    EXPECT_EQ(run.processedCount, 7);
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("已處理 7 個檔案"));
    // Even with deletion on, the source remains.
    EXPECT_TRUE(QFileInfo::exists(archive));
}

TEST_F(ConversionTest, ReadOnlyChosenFolderIsAnExceptionLine)
{
    // A read-only folder does not stop root from writing.
    if (RerunWithoutRoot()) {
        return;
    }
    const QString archive = Work() + "/a.rar";
    WriteFile(archive, "rar");
    QFile::setPermissions(Work(), QFile::ReadOwner | QFile::ExeOwner);

    ConversionRun run;
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, Work(), run.successCount, run.processedCount); });
    ASSERT_TRUE(worker.Finish());
    // Write access is given back, so the fixture can remove the work folder.
    QFile::setPermissions(Work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QStringList lines = LogMessages();
    ASSERT_EQ(lines.size(), 2);
    // The temp folder cannot be made in a read-only folder, which is logged as an exception line
    // after the start line.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  → 發生例外："))) << lines[1].toStdString();
    EXPECT_EQ(run.processedCount, 7);
    EXPECT_EQ(run.successCount, 4);
}

TEST_F(ConversionTest, ToolMissingAtRunTimeIsReportedByTheRunnerThenAsAFailedExtraction)
{
    const QString archive = Work() + "/a.rar";
    WriteFile(archive, "rar");
    ASSERT_TRUE(QFile::remove(program.FilePath("rar.exe")));

    ConversionRun run;
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, Work(), run.successCount, run.processedCount); });
    ASSERT_TRUE(worker.Finish());

    const QStringList lines = LogMessages();
    // Three lines: the start line, the runner's message with the full quoted command line, and the
    // failed extraction.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("開始處理：/a.rar"));
    const QRegularExpression commandLine(
        '^' +
        QRegularExpression::escape(QStringLiteral("無法執行命令：rar.exe x -y \"") + archive +
                                   "\" \"" + Work() + "/__temp_convert_a_" +
                                   QString::number(worker.ThreadId()) + '_') +
        "\\d+/\"$");
    EXPECT_TRUE(commandLine.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("  → 解壓縮失敗：a.rar"));
    EXPECT_TRUE(ReadToolCalls(SevenZipCalls()).isEmpty());
    EXPECT_EQ(run.processedCount, 7);
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty());
}

TEST_F(ConversionTest, LeftoverOfTheSameNameIsRemovedWithItsContentsFirst)
{
    // The number in the name is fixed, so the one name the run will use is taken by a leftover
    // holding a file; the extraction fails unless it finds a fresh, empty folder.
    SetRandomForTesting(4711);
    // The fake rar.exe exits with 9 unless its destination "$4" is empty.
    PutRar("[ -z \"$(ls -A \"$4\")\" ] || exit 9\n");
    const QString archive = Work() + "/a.rar";
    WriteFile(archive, "rar");
    std::atomic<bool> leftoverReady{false};
    ConversionRun run;
    // The worker waits until the leftover exists, because the leftover's name needs the worker's
    // thread id, which is known only once the thread runs.
    TWorker worker([&] {
        while (!leftoverReady.load()) {
            Sleep(1);
        }
        Form1->ConvertArchive(archive, Work(), run.successCount, run.processedCount);
    });
    ASSERT_TRUE(WaitUntil([&] { return worker.ThreadId() != 0; }));
    const QString leftover =
        "__temp_convert_a_" + QString::number(worker.ThreadId()) + QStringLiteral("_4711");
    // A leftover folder with the run's exact name, holding one file.
    WriteFile(Work() + '/' + leftover + "/stale", "stale");
    leftoverReady = true;
    ASSERT_TRUE(worker.Finish());

    const QList<ToolCall> extractions = ReadToolCalls(RarCalls());
    ASSERT_EQ(extractions.size(), 1);
    // The same name is used: the leftover was removed with its contents and made again empty, so
    // the fake extraction passes.
    EXPECT_EQ(QFileInfo(TempFolderOf(extractions[0])).fileName(), leftover);
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("開始處理：/a.rar"),
                                          QStringLiteral("  → 已刪除暫存資料夾：") + leftover,
                                          QStringLiteral("  → 成功：a.7z")}));
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty());
    EXPECT_EQ(run.successCount, 5);
}

// Read-only is read when the source is about to go, not earlier: a source the user makes
// read-only while its archive is being compressed stays.
TEST_F(ConversionTest, ASourceMadeReadOnlyDuringItsConversionStays)
{
    const QString archive = Work() + "/a.rar";
    WriteFile(archive, "rar");
    // The fake 7z.exe takes write access from the source while compressing, so the source is
    // read-only only by the time it would be deleted.
    PutSevenZip("chmod a-w " + ShellQuoted(archive) + "\nexit 0\n");
    Form1->chkDeleteOriginal->SetChecked(true);

    ConversionRun run;
    TWorker worker(
        [&] { Form1->ConvertArchive(archive, Work(), run.successCount, run.processedCount); });
    ASSERT_TRUE(worker.Finish());

    const QList<ToolCall> extractions = ReadToolCalls(RarCalls());
    ASSERT_EQ(extractions.size(), 1);
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("開始處理：/a.rar"),
                                          QStringLiteral("  → 已刪除暫存資料夾：") +
                                              QFileInfo(TempFolderOf(extractions[0])).fileName(),
                                          QStringLiteral("  → 成功：a.7z")}));
    // The read-only source is kept, and the conversion still counts as a success.
    EXPECT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(run.successCount, 5);
    EXPECT_EQ(run.processedCount, 7);
}

} // namespace

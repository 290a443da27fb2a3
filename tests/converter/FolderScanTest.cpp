/*
 * Checks how the window's folder run lists .rar archives, hands them to scripted rar and 7z tools
 * one by one or in parallel, keeps to the task limit and stop flag, and reports through the log,
 * status label and progress bar. Each test fills the work folder, scripts the tools and starts
 * ProcessFolder on a TWorker through StartRun. After Finish it compares the log, with temporary
 * names masked, and the recorded tool starts. TearDown drops the worker before the window goes, so
 * a hung run is stopped through a window that still exists.
 */
#include "ConversionHarness.h"
#include "Exception.h"
#include "RerunWithoutRoot.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// The line of 36 '=' the run logs just before its summary line.
const QString separator(36, QLatin1Char('='));

// The log without the random part of temporary folders' names.
QStringList SteadyLog()
{
    // A temporary name ends in two number groups; "__temp_convert_a1_123_45" becomes
    // "__temp_convert_a1_T_N", keeping the archive part.
    static const QRegularExpression temp(QStringLiteral("(__temp_convert_.*)_\\d+_\\d+$"));
    QStringList lines = LogMessages();
    for (QString& line : lines) {
        line.replace(temp, QStringLiteral("\\1_T_N"));
    }
    return lines;
}

// The three lines one successfully converted archive logs; tail is the path as logged, base the
// name without extension.
QStringList ConvertedLines(const QString& tail, const QString& base)
{
    return {QStringLiteral("開始處理：") + tail,
            QStringLiteral("  → 已刪除暫存資料夾：__temp_convert_") + base + "_T_N",
            QStringLiteral("  → 成功：") + base + ".7z"};
}

class FolderScanTest : public ConversionTest
{
protected:
    void PutArchives(const QStringList& names)
    {
        for (const QString& name : names) {
            // The content is never read by the scripted tools; only the names matter.
            WriteFile(Work() + '/' + name, "rar");
        }
    }

    // Runs the folder on a worker, as the run's task does; what escaped it is kept.
    void StartRun(const QString& folder)
    {
        // Known values that a run should overwrite, so tests can tell whether it touched the bar
        // and label (the nothing-found cases expect 50, 7 and no change).
        Form1->ProgressBar1->SetMax(50);
        Form1->ProgressBar1->SetPosition(7);
        Form1->lblStatus->SetCaption("before");
        // folder is captured by value because the lambda runs after this call returns.
        worker = std::make_unique<TWorker>([folder] { Form1->ProcessFolder(folder); });
    }

    void RaiseStopWhen(const QString& arrivedFile)
    {
        // Waits for the tool's arrival mark; the second assertion fails the test if the run ended
        // first, since a stop then proves nothing.
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(arrivedFile) || worker->Done(); }));
        ASSERT_FALSE(worker->Done());
        Form1->stopRequested = true;
    }

    // Starts of the extraction, by the archive each was given.
    QStringList ExtractedArchives() const
    {
        QStringList archives;
        for (const ToolCall& call : ReadToolCalls(RarCalls())) {
            // The third argument is the archive path, the same "$3" the rar scripts test; value
            // gives an empty string for a shorter call.
            archives << QFileInfo(call.value(2)).fileName();
        }
        return archives;
    }

    void TearDown() override
    {
        // The worker goes first so its destructor can still raise stopRequested on a live Form1
        // and join before the forms are destroyed.
        worker.reset();
        ConversionTest::TearDown();
    }

    std::unique_ptr<TWorker> worker;
};

// ---- sequential and parallel runs ----

struct DispatchCase
{
    const char* name;
    bool parallel;
    // Text put in run_num as is; an empty one makes the run fail.
    QString taskLimit;
    // How many extractions the tools may see at one moment, and whether they must all meet.
    int mostAtOnce;
    bool allAtOnce;
};

class DispatchTest : public FolderScanTest, public ::testing::WithParamInterface<DispatchCase>
{};

TEST_P(DispatchTest, ConvertsEveryArchiveWithinTheTaskLimitAndSummarises)
{
    const DispatchCase& c = GetParam();
    // c.RAR is listed, the folder d.rar and the text file are not; bad.rar fails to extract.
    PutArchives({"a1.rar", "a2.rar", "bad.rar", "c.RAR", "notes.txt"});
    // A folder named like an archive must not be listed.
    ASSERT_TRUE(QDir(Work()).mkdir("d.rar"));
    const QString running = program.FilePath("running");
    ASSERT_TRUE(QDir().mkdir(running));
    // Each rar start appends the number of starts running at that moment.
    const QByteArray atOnce = ShellQuoted(program.FilePath("at-once"));
    // All meet: each waits until one of them has seen the four running together.
    const QByteArray barrier = c.allAtOnce
                                   ? "i=0; while ! grep -qx 4 " + atOnce +
                                         " && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                   : "sleep 0.1\n";
    // Each start marks itself in running by its process id, appends the count, waits, unmarks and
    // exits 3 only for bad.rar, its third argument.
    PutRar("touch " + ShellQuoted(running) + "/$$\n" + "ls " + ShellQuoted(running) +
           " | wc -l | tr -d ' ' >> " + atOnce + "\n" + barrier + "rm " + ShellQuoted(running) +
           "/$$\n" + "case \"$3\" in *bad.rar) exit 3;; esac\n");
    Form1->chkMultiThread->SetChecked(c.parallel);
    Form1->run_num->SetText(c.taskLimit);

    StartRun(Work());
    ASSERT_TRUE(worker->Finish());
    ASSERT_FALSE(worker->Failure());

    QStringList perArchive;
    perArchive << ConvertedLines("/a1.rar", "a1") << ConvertedLines("/a2.rar", "a2")
               << QStringLiteral("開始處理：/bad.rar") << QStringLiteral("  → 解壓縮失敗：bad.rar")
               << ConvertedLines("/c.RAR", "c");
    const QStringList lines = SteadyLog();
    // 13 per-archive lines plus the found line, the separator and the summary make 16.
    ASSERT_EQ(lines.size(), perArchive.size() + 3);
    EXPECT_EQ(lines.first(), QStringLiteral("找到 4 個 .rar 檔案，開始轉換..."));
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({separator, QStringLiteral("全部完成！成功轉換 3 / 4 個檔案")}));
    QStringList middle = lines.mid(1, perArchive.size());
    // OneTask takes this path too, since it is a parallel run even with a limit of 1.
    if (c.parallel) {
        // Lines of archives converted at once interleave; each archive's keep their order.
        for (const char* archiveBase : {"a1", "a2", "c"}) {
            const QString name = QString::fromLatin1(archiveBase);
            const auto at = [&](const QString& text) { return middle.indexOf(text); };
            const QStringList own =
                ConvertedLines(name == QStringLiteral("c") ? "/c.RAR" : "/" + name + ".rar", name);
            EXPECT_LT(at(own[0]), at(own[1])) << name.toStdString();
            EXPECT_LT(at(own[1]), at(own[2])) << name.toStdString();
        }
        // With each archive's order checked, sorting both sides leaves only which lines appear and
        // how often.
        std::sort(middle.begin(), middle.end());
        std::sort(perArchive.begin(), perArchive.end());
    }
    EXPECT_EQ(middle, perArchive);

    // bad.rar is extracted too, while d.rar and notes.txt never reach the tool.
    EXPECT_EQ(ExtractedArchives().size(), 4);
    int most = 0;
    for (const QString& count :
         ReadText(program.FilePath("at-once")).split('\n', Qt::SkipEmptyParts)) {
        // The largest count any start saw is the peak number running at once; with a limit of 16
        // only 4 archives can ever run.
        most = std::max(most, count.trimmed().toInt());
    }
    EXPECT_LE(most, c.mostAtOnce);
    if (c.allAtOnce) {
        EXPECT_EQ(most, 4);
    }
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("轉換完成"));
    // The maximum is the number found, and the failed archive moves the position as well.
    EXPECT_EQ(Form1->ProgressBar1->Max(), 4);
    EXPECT_EQ(Form1->ProgressBar1->Position(), 4);
    // Temporary folders go even for the archive whose extraction failed.
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty());
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Modes, DispatchTest,
                         ::testing::Values(DispatchCase{"Sequential", false, "", 1, false},
                                           DispatchCase{"OneTask", true, "1", 1, false},
                                           DispatchCase{"TwoTasks", true, "2", 2, false},
                                           DispatchCase{"MoreTasksThanArchives", true, "16", 4,
                                                        true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- stops ----

TEST_F(FolderScanTest, StopDuringTheThirdOfFiveBeginsNoFurtherArchive)
{
    PutArchives({"a1.rar", "a2.rar", "a3.rar", "a4.rar", "a5.rar"});
    const QString arrived = program.FilePath("arrived");
    // Only a3's start hangs, after marking arrival, so only the stop flag can end it.
    PutRar("case \"$3\" in *a3.rar) touch " + ShellQuoted(arrived) +
           "; while :; do sleep 0.05; done;; esac\n");

    StartRun(Work());
    RaiseStopWhen(arrived);
    ASSERT_TRUE(worker->Finish());

    QStringList expected{QStringLiteral("找到 5 個 .rar 檔案，開始轉換...")};
    // a3 counts as processed (3 / 5); a4 and a5 are never begun.
    expected << ConvertedLines("/a1.rar", "a1") << ConvertedLines("/a2.rar", "a2")
             << QStringLiteral("開始處理：/a3.rar") << QStringLiteral("  → 使用者已中斷：a3.rar")
             << separator << QStringLiteral("任務已由使用者中斷！已處理 3 / 5 個檔案");
    EXPECT_EQ(SteadyLog(), expected);
    EXPECT_EQ(ExtractedArchives(), QStringList({"a1.rar", "a2.rar", "a3.rar"}));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("已中斷"));
    EXPECT_EQ(Form1->ProgressBar1->Position(), 3);
    EXPECT_TRUE(TemporaryFolders(Work()).isEmpty());
}

TEST_F(FolderScanTest, StopWhileWaitingForAdmissionStartsNothingMore)
{
    PutArchives({"a1.rar", "a2.rar", "a3.rar"});
    const QString arrived = program.FilePath("arrived");
    // Every start hangs; with a limit of 1, a1 holds the only slot while a2 waits for admission
    // when the stop comes.
    PutRar("touch " + ShellQuoted(arrived) + "\nwhile :; do sleep 0.05; done\n");
    Form1->chkMultiThread->SetChecked(true);
    Form1->run_num->SetText("1");

    StartRun(Work());
    RaiseStopWhen(arrived);
    ASSERT_TRUE(worker->Finish());

    // Only a1 began, so the summary says 1 / 3 with no line for a2 or a3.
    EXPECT_EQ(SteadyLog(),
              QStringList({QStringLiteral("找到 3 個 .rar 檔案，開始轉換..."),
                           QStringLiteral("開始處理：/a1.rar"),
                           QStringLiteral("  → 使用者已中斷：a1.rar"), separator,
                           QStringLiteral("任務已由使用者中斷！已處理 1 / 3 個檔案")}));
    EXPECT_EQ(ExtractedArchives(), QStringList({"a1.rar"}));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("已中斷"));
}

TEST_F(FolderScanTest, TaskLimitZeroStartsNothingUntilStopped)
{
    PutArchives({"a1.rar", "a2.rar", "a3.rar"});
    Form1->chkMultiThread->SetChecked(true);
    Form1->run_num->SetText("0");

    StartRun(Work());
    // Waiting for the found line means the listing is over and dispatch has begun.
    ASSERT_TRUE(WaitUntil([] { return !LogMessages().isEmpty(); }));
    // A moment for the dispatcher to start something it must not.
    EXPECT_FALSE(WaitUntil([&] { return worker->Done(); }, std::chrono::milliseconds(300)));
    EXPECT_TRUE(ReadToolCalls(RarCalls()).isEmpty());
    Form1->stopRequested = true;
    ASSERT_TRUE(worker->Finish());

    EXPECT_EQ(SteadyLog(),
              QStringList({QStringLiteral("找到 3 個 .rar 檔案，開始轉換..."), separator,
                           QStringLiteral("任務已由使用者中斷！已處理 0 / 3 個檔案")}));
    EXPECT_TRUE(ReadToolCalls(RarCalls()).isEmpty());
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("已中斷"));
    EXPECT_EQ(Form1->ProgressBar1->Max(), 3);
    // Max is set from the listing, yet nothing moved the position.
    EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
}

// ---- failures of the run as a whole ----

TEST_F(FolderScanTest, EmptyTaskLimitEndsTheRunAfterTheSetUp)
{
    PutArchives({"a1.rar", "a2.rar"});
    Form1->chkMultiThread->SetChecked(true);
    Form1->run_num->SetText("");

    StartRun(Work());
    ASSERT_TRUE(worker->Finish());

    // The failed conversion of the empty text escapes ProcessFolder itself instead of being
    // logged.
    ASSERT_TRUE(worker->Failure());
    try {
        std::rethrow_exception(worker->Failure());
    } catch (const EConvertError& failure) {
        EXPECT_EQ(failure.Message, QStringLiteral("'' is not a valid integer value"));
    } catch (...) {
        ADD_FAILURE() << "not an EConvertError";
    }
    // Only the found line: the run never reached a separator or summary.
    EXPECT_EQ(SteadyLog(), QStringList{QStringLiteral("找到 2 個 .rar 檔案，開始轉換...")});
    EXPECT_TRUE(ReadToolCalls(RarCalls()).isEmpty());
    EXPECT_EQ(Form1->ProgressBar1->Max(), 2);
    EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
    // Max is already 2, so the bar is set before run_num is read, while the label keeps the value
    // StartRun gave it.
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("before"));
}

// ---- what the listing finds ----

struct NothingCase
{
    const char* name;
    QStringList files;
    QStringList folders;
};

class NothingFoundTest : public FolderScanTest, public ::testing::WithParamInterface<NothingCase>
{};

TEST_P(NothingFoundTest, SaysSoAndTouchesNothingElse)
{
    for (const QString& folder : GetParam().folders) {
        ASSERT_TRUE(QDir(Work()).mkpath(folder));
    }
    PutArchives(GetParam().files);
    // Neither option of the parallel mode is read when nothing was found.
    Form1->chkMultiThread->SetChecked(true);
    // An empty limit would throw if read, so the run ending without a failure shows it was not
    // read.
    Form1->run_num->SetText("");

    StartRun(Work());
    ASSERT_TRUE(worker->Finish());
    EXPECT_FALSE(worker->Failure());

    EXPECT_EQ(SteadyLog(), QStringList{QStringLiteral("找不到任何 .rar 檔案。")});
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("找不到檔案"));
    // 50 and 7 are StartRun's values, untouched by a run that found nothing.
    EXPECT_EQ(Form1->ProgressBar1->Max(), 50);
    EXPECT_EQ(Form1->ProgressBar1->Position(), 7);
}

// Names that merely contain rar, an archive only in a subfolder without recursion, and a folder
// named x.rar.
INSTANTIATE_TEST_SUITE_P(
    Listings, NothingFoundTest,
    ::testing::Values(NothingCase{"EmptyFolder", {}, {}},
                      NothingCase{"OtherFilesOnly", {"a.rar.txt", "rar", "a.7z"}, {}},
                      NothingCase{"ArchivesOnlyInSubfolders", {"sub/a.rar"}, {"sub"}},
                      NothingCase{"FolderNamedLikeAnArchive", {}, {"x.rar"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FolderScanTest, UnreadableFolderIsLikeAnEmptyOne)
{
    // Folder permissions do not stop root from listing.
    if (RerunWithoutRoot()) {
        return;
    }
    PutArchives({"a.rar"});
    // Read permission is removed so the listing fails while the folder stays enterable.
    QFile::setPermissions(Work(), QFile::WriteOwner | QFile::ExeOwner);
    StartRun(Work());
    const bool finished = worker->Finish();
    // Permissions come back before asserting, so an early return still leaves the folder
    // removable.
    QFile::setPermissions(Work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(finished);
    EXPECT_EQ(SteadyLog(), QStringList{QStringLiteral("找不到任何 .rar 檔案。")});
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("找不到檔案"));
}

TEST_F(FolderScanTest, RecursionFindsEveryArchiveOnceAndConvertsItBesideItself)
{
    PutArchives({"top.rar", "sub/mid.rar", "sub/deep/low.rar"});
    // A link back up must not make the listing go round.
    ASSERT_TRUE(QFile::link(Work(), Work() + "/sub/deep/up"));
    Form1->chkRecursive->SetChecked(true);

    // With a trailing separator the logged tails are relative, as in "sub/deep/low.rar", with no
    // leading "/".
    StartRun(Work() + '/');
    ASSERT_TRUE(worker->Finish());

    QStringList expected{QStringLiteral("找到 3 個 .rar 檔案（含所有子資料夾），開始轉換...")};
    // Each archive appears once despite the link, in the order low, mid, top.
    expected << ConvertedLines("sub/deep/low.rar", "low") << ConvertedLines("sub/mid.rar", "mid")
             << ConvertedLines("top.rar", "top") << separator
             << QStringLiteral("全部完成！成功轉換 3 / 3 個檔案");
    EXPECT_EQ(SteadyLog(), expected);
    QStringList outputs;
    for (const ToolCall& call : ReadToolCalls(SevenZipCalls())) {
        // The fourth argument of a 7z start is the output file.
        outputs << call.value(3);
        // Every temporary folder lies in the chosen folder itself.
        EXPECT_EQ(QFileInfo(call.value(4)).path().section('/', 0, -2), Work())
            << call.value(4).toStdString();
    }
    // Each output sits beside its archive with .7z in place of the extension.
    EXPECT_EQ(outputs, QStringList({Work() + "/sub/deep/low.7z", Work() + "/sub/mid.7z",
                                    Work() + "/top.7z"}));
}

// a.rar and a.RAR both become a.7z; 7-Zip must never write that file twice at one moment.
TEST_F(FolderScanTest, ArchivesSharingAnOutputNeverCompressAtOnce)
{
    // The two names differ only in case, so both map to a.7z.
    PutArchives({"a.rar", "a.RAR"});
    const QString overlaps = program.FilePath("overlaps");
    // mkdir on "$4.busy" is a lock on the output; a start that finds it held logs the output, and
    // sleeping 0.3 s keeps the lock long enough for a clash to show.
    PutSevenZip("mkdir \"$4.busy\" 2>/dev/null || echo \"$4\" >> " + ShellQuoted(overlaps) +
                "\nsleep 0.3\nrmdir \"$4.busy\"\nexit 0\n");
    Form1->chkMultiThread->SetChecked(true);
    // A limit of 2 would let both compressions run together unless the run keeps them apart.
    Form1->run_num->SetText("2");

    StartRun(Work());
    ASSERT_TRUE(worker->Finish());

    // No overlaps file means no two compressions of a.7z ever overlapped; otherwise its contents
    // are printed.
    EXPECT_FALSE(QFile::exists(overlaps)) << ReadText(overlaps).toStdString();
    EXPECT_EQ(ReadToolCalls(SevenZipCalls()).size(), 2);
    EXPECT_EQ(SteadyLog().last(), QStringLiteral("全部完成！成功轉換 2 / 2 個檔案"));
}

} // namespace

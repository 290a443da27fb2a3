/*
 * Drives the real main window the way a user would, to check how a run locks and restores the
 * controls, what it logs and shows, and how Stop, closing the window and bad folder text behave.
 * Each test builds the tools in a TProgramFolder: either the real ones, or a rar.exe that records
 * its pid and hangs. Start puts text in the folder box and clicks Start, and WaitForRunEnd polls
 * RunActive until the run has finished. TThread::SetHandOverObserver lets a test act on the UI
 * thread between the steps a run hands over to it, such as pressing Stop or Start at an exact
 * moment. TearDown raises the stop flag and waits for the run before destroying the window, so no
 * run outlives its test.
 */
#include "Tasks.h"
#include "TestSupport.h"
#include "Threading.h"
#include "Unit1.h"
#include "WindowTexts.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Folder of fixture archives, fixed at build time; CopyFixture copies from it into the work
// folder.
const QString fixtures = QStringLiteral(VESSARYN_TEST_DATA);

// Both the recorded changes and the expected ones go through this one format, "objectName on" or
// "objectName off", so the two lists compare as plain strings.
QString EnabledChange(const QWidget& control, bool enabled)
{
    return control.objectName() + (enabled ? QStringLiteral(" on") : QStringLiteral(" off"));
}

// The changes that the run lock makes when a run starts, or when it ends.
QStringList RunLockChanges(bool running)
{
    QStringList changes;
    // At a start each control takes its enabledDuringRun value, and at the end the opposite. For
    // example, btnStop (true) gives "btnStop on" and then "btnStop off", while btnStart (false)
    // gives "btnStart off" and then "btnStart on".
    for (const auto& [control, enabledDuringRun] : Form1->RunLock()) {
        changes << EnabledChange(*control, running ? enabledDuringRun : !enabledDuringRun);
    }
    return changes;
}

// Every change of the Enabled state of a control of the window, in the order it happened.
class TEnabledChanges : public QObject
{
public:
    TEnabledChanges()
    {
        // Watches every control that the window's resource lists, so it must be built after
        // OpenWindow. Building it right before Start means it records only the run's own changes.
        for (const TControlDescription& control : Form1Resource().controls) {
            Form1->findChild<QWidget*>(control.name)->installEventFilter(this);
        }
    }

    QStringList changes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            const auto& control = static_cast<const QWidget&>(*watched);
            // The static_cast holds because the filter is only installed on the widgets found
            // above.
            changes << EnabledChange(control, control.isEnabled());
        }
        // Returning false lets the event reach the control as usual; the filter only records it.
        return false;
    }
};

// Drives the real window the way a user does: text in the folder box, ticks, clicks, and
// answers to the boxes.
class RunControlsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    void TearDown() override
    {
        // The observer is cleared first, so that it never fires on a window that is being
        // destroyed.
        TThread::SetHandOverObserver({});
        FailTaskStartsForTesting(false);
        if (Form1 != nullptr) {
            // Never leave a run behind for the next test.
            Form1->stopRequested = true;
            EXPECT_TRUE(WaitUntil([] { return !Form1->RunActive(); }));
        }
        Application->DestroyForms();
        Form1 = nullptr;
    }

    void OpenWindow()
    {
        Application->CreateForm(Form1);
        // With the tools in place, opening the window shows no message box.
        ASSERT_TRUE(dialogs.Messages().isEmpty());
    }

    // A rar.exe that writes its pid and then never ends on its own.
    void PutHangingExtractor()
    {
        // The sleep is run with exec, so it keeps the pid that $$ wrote, and that pid is the
        // process a stop must end. Each start appends one line, so the number of lines counts the
        // extractions that began.
        program.PutFile(
            "rar.exe",
            QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nexec sleep 600\n").arg(PidFile()).toUtf8());
        program.PutFile("7z.exe", "#!/bin/sh\nexit 0\n");
    }

    QString PidFile() const { return program.FilePath("pids"); }

    QList<int> StartedTools() const
    {
        QList<int> pids;
        // SkipEmptyParts drops the empty piece after the last newline. A pid file that does not
        // exist yet gives an empty list.
        for (const QString& line : ReadText(PidFile()).split('\n', Qt::SkipEmptyParts)) {
            pids << line.toInt();
        }
        return pids;
    }

    QString Folder(const QString& name = "in") const { return work.filePath(name); }

    void CopyFixture(const QString& name, const QString& as = QString())
    {
        QDir().mkpath(Folder());
        ASSERT_TRUE(
            QFile::copy(fixtures + "/" + name, Folder() + "/" + (as.isEmpty() ? name : as)));
    }

    void Start(const QString& folderText)
    {
        // The text goes in exactly as given, blanks included; any trimming is left to the start
        // handler under test.
        Form1->edtFolder->SetText(folderText);
        Form1->btnStart->click();
    }

    bool WaitForRunEnd()
    {
        return WaitUntil([] { return !Form1->RunActive(); });
    }

    static QStringList LogMessages() { return MessagesAfterBanner(*Form1->memLog); }

    static void ExpectUnlocked()
    {
        for (const auto& [control, enabledDuringRun] : Form1->RunLock()) {
            // A restored control is the opposite of its state during a run. btnClearLog is not in
            // the lock and must stay usable throughout.
            EXPECT_EQ(control->isEnabled(), !enabledDuringRun)
                << control->objectName().toStdString();
        }
        EXPECT_TRUE(Form1->btnClearLog->isEnabled());
    }

    // btnStop is left out: a stop disables it before the run is over.
    static void ExpectLocked()
    {
        for (const auto& [control, enabledDuringRun] : Form1->RunLock()) {
            if (!enabledDuringRun) {
                EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
            }
        }
        EXPECT_TRUE(Form1->btnClearLog->isEnabled());
    }

    QStringList TempFolders() const
    {
        // Temporary extraction folders are named "__temp_convert_*" beside the archives; an empty
        // list means each one was removed.
        return QDir(Folder()).entryList({"__temp_convert_*"}, QDir::Dirs | QDir::Hidden);
    }

    TDialogRecorder dialogs;
    TProgramFolder program;
    QTemporaryDir work;
};

} // namespace

// The controls that a run locks, in the order the start locks them; btnStop is the one that a
// run enables.
TEST_F(RunControlsTest, TheRunLockIsTenControlsInTheirOrderWithOnlyStopEnabled)
{
    program.PutRealTools();
    OpenWindow();
    QStringList names;
    QStringList enabledDuringRun;
    for (const auto& [control, enabled] : Form1->RunLock()) {
        names << control->objectName();
        // Each lock entry must be the window's own child of that name, not a copy.
        EXPECT_EQ(Form1->findChild<QWidget*>(control->objectName()), control);
        if (enabled) {
            enabledDuringRun << control->objectName();
        }
    }
    EXPECT_EQ(names, (QStringList{"btnStart", "compress_level", "Label1", "btnStop",
                                  "btnSelectFolder", "chkDeleteOriginal", "chkRecursive", "run_num",
                                  "edtFolder", "chkMultiThread"}));
    EXPECT_EQ(enabledDuringRun, QStringList{"btnStop"});
}

TEST_F(RunControlsTest, ARunConvertsEveryArchiveAndGivesTheWindowBack)
{
    program.PutRealTools();
    OpenWindow();
    CopyFixture("rar.rar");
    CopyFixture("rar5_compressed.rar");
    Form1->chkDeleteOriginal->SetChecked(true);
    TEnabledChanges enabled;

    Start(Folder());
    // The checks right after the click show that the lock is applied within the click handler,
    // before the run goes on elsewhere.
    ExpectLocked();
    EXPECT_TRUE(Form1->btnStop->isEnabled());
    // The lock is applied control by control in its own order, and nothing else changes.
    EXPECT_EQ(enabled.changes, RunLockChanges(true));
    ASSERT_TRUE(WaitForRunEnd());
    // The end of the run gives each control back, in the same order.
    EXPECT_EQ(enabled.changes, RunLockChanges(true) + RunLockChanges(false));

    const QStringList log = LogMessages();
    // At least the start line, the folder line, the count line and the final line.
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log[0], QStringLiteral("開始執行轉換任務..."));
    EXPECT_EQ(log[1], QStringLiteral("目標資料夾：") + Folder());
    EXPECT_EQ(log[2], QStringLiteral("找到 2 個 .rar 檔案，開始轉換..."));
    EXPECT_EQ(log.last(), QStringLiteral("全部完成！成功轉換 2 / 2 個檔案"));
    EXPECT_TRUE(dialogs.Messages().isEmpty());
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
    // The bar's maximum is the number of archives found (2), and its position reaches it once both
    // are processed.
    EXPECT_EQ(Form1->ProgressBar1->Max(), 2);
    EXPECT_EQ(Form1->ProgressBar1->Position(), 2);
    ExpectUnlocked();
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/rar.7z"));
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/rar5_compressed.7z"));
    EXPECT_FALSE(QFileInfo::exists(Folder() + "/rar.rar"));
    EXPECT_TRUE(TempFolders().isEmpty());
}

TEST_F(RunControlsTest, FailedArchivesAreCountedAndTheirSourcesKept)
{
    program.PutRealTools();
    OpenWindow();
    CopyFixture("rar5_compressed.rar");
    CopyFixture("rar5_truncated_huff.rar");
    CopyFixture("rar5_encrypted.rar");
    Form1->chkDeleteOriginal->SetChecked(true);
    // Several at once, so the two failures and the one success run in parallel and must still add
    // up to "1 / 3".
    Form1->chkMultiThread->SetChecked(true);

    Start(Folder());
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(LogMessages().last(), QStringLiteral("全部完成！成功轉換 1 / 3 個檔案"));
    EXPECT_EQ(LogMessages().filter(QStringLiteral("  → 解壓縮失敗：")).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/rar5_truncated_huff.rar"));
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/rar5_encrypted.rar"));
    EXPECT_FALSE(QFileInfo::exists(Folder() + "/rar5_compressed.rar"));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
    EXPECT_TRUE(TempFolders().isEmpty());
    ExpectUnlocked();
}

TEST_F(RunControlsTest, StopEndsTheRunAndKeepsTheFlagRaised)
{
    PutHangingExtractor();
    OpenWindow();
    CopyFixture("rar.rar", "a.rar");
    CopyFixture("rar.rar", "b.rar");
    Form1->chkDeleteOriginal->SetChecked(true);

    Start(Folder());
    // Stop is pressed only once the hanging rar.exe has started, so it interrupts a running
    // extraction.
    ASSERT_TRUE(WaitUntil([this] { return !StartedTools().isEmpty(); }));
    Form1->btnStop->click();
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("正在中斷程序..."));
    EXPECT_FALSE(Form1->btnStop->isEnabled());
    // A second press that was already queued changes nothing.
    Form1->btnStopClick(Form1->btnStop);
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = LogMessages();
    EXPECT_EQ(log.count(QStringLiteral("使用者按下停止按鈕，正在中斷所有任務...")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("  → 使用者已中斷：a.rar")) ||
                log.contains(QStringLiteral("  → 使用者已中斷：b.rar")));
    // "1 / 2": the interrupted archive counts as processed, and the second never started, as the
    // single pid confirms.
    EXPECT_EQ(log.last(), QStringLiteral("任務已由使用者中斷！已處理 1 / 2 個檔案"));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("已中斷"));
    EXPECT_TRUE(Form1->stopRequested.load());
    ExpectUnlocked();
    EXPECT_EQ(StartedTools().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/a.rar"));
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/b.rar"));
    EXPECT_TRUE(TempFolders().isEmpty());
    // The terminated tool is gone.
    EXPECT_TRUE(WaitUntil([this] {
        // The /proc check relies on Linux: the terminated sleep's entry disappears.
        return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(StartedTools().front()));
    }));

    // The next start clears the flag before its run begins.
    program.PutRealTools();
    Start(Folder());
    // The flag is cleared within the click handler, before the run begins, while the status still
    // shows the old run's text.
    EXPECT_FALSE(Form1->stopRequested.load());
    EXPECT_EQ(Form1->lblStatus->Caption(),
              QStringLiteral("已中斷")); // until the run writes its own
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(LogMessages().last(), QStringLiteral("全部完成！成功轉換 2 / 2 個檔案"));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
}

TEST_F(RunControlsTest, AnEmptyFolderEndsReady)
{
    program.PutRealTools();
    OpenWindow();
    QDir().mkpath(Folder());
    QStringList statuses;
    // The "找不到檔案" status is replaced by "就緒" before the run ends, so it can only be seen at a
    // hand-over.
    TThread::SetHandOverObserver([&] { statuses << Form1->lblStatus->Caption(); });

    Start(Folder());
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(LogMessages().last(), QStringLiteral("找不到任何 .rar 檔案。"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("找不到檔案")));
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
    ExpectUnlocked();
}

TEST_F(RunControlsTest, BlanksAroundTheFolderAreLeftOutOfTheRun)
{
    program.PutRealTools();
    OpenWindow();
    QDir().mkpath(Folder());
    // Blanks, a tab and CR LF around the path: the log shows the trimmed folder, while the box
    // keeps what was typed.
    const QString typed = QStringLiteral(" \t") + Folder() + QStringLiteral("\r\n ");

    Start(typed);
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_TRUE(dialogs.Messages().isEmpty());
    EXPECT_EQ(LogMessages()[1], QStringLiteral("目標資料夾：") + Folder());
    EXPECT_EQ(Form1->edtFolder->Text(), typed);
}

// Blanks at the ends of a name are part of it here, so "data " and "data" are two folders: the
// text is taken as it stands when it names a folder, and only trimmed when it names none.
TEST_F(RunControlsTest, AFolderTextIsTakenAsItStandsWhenItNamesAFolder)
{
    program.PutRealTools();
    OpenWindow();
    Form1->chkDeleteOriginal->SetChecked(true);
    struct Case
    {
        const char* name;
        // Where "data" and the blank-named folder lie; empty: the current folder, named
        // relatively.
        QString base;
        QString blankName;
        bool blankFolderExists;
        bool picked;
    };
    for (const Case& c : {
             // "picked" fills the box through the folder picker, and the rest type into it. Both
             // must keep the blanks.
             Case{"trailing blank", work.filePath("1"), "data ", true, true},
             Case{"trailing tab", work.filePath("2"), "data\t", true, true},
             Case{"leading blank", QString(), " data", true, false},
             Case{"trailing blank, no such folder", work.filePath("3"), "data ", false, false},
         }) {
        SCOPED_TRACE(c.name);
        // An empty base means the text names a folder relative to the current folder, as " data"
        // does.
        const QString base = c.base.isEmpty() ? QDir::currentPath() : c.base;
        const QString text = c.base.isEmpty() ? c.blankName : c.base + "/" + c.blankName;
        const QString data = base + "/data";
        const QString blank = base + "/" + c.blankName;
        QDir().mkpath(data);
        ASSERT_TRUE(QFile::copy(fixtures + "/rar5_compressed.rar", data + "/other.rar"));
        if (c.blankFolderExists) {
            QDir().mkpath(blank);
            ASSERT_TRUE(QFile::copy(fixtures + "/rar.rar", blank + "/mine.rar"));
        }
        if (c.picked) {
            dialogs.AnswerPickerWith(text);
            Form1->btnSelectFolder->click();
        } else {
            Form1->edtFolder->SetText(text);
        }
        // The log is cleared on each pass, so that value(1) is this case's folder line.
        Form1->btnClearLog->click();
        Form1->btnStart->click();
        ASSERT_TRUE(WaitForRunEnd());

        EXPECT_TRUE(dialogs.Messages().isEmpty());
        // For "trailing blank, no such folder": ".../3/data " names no folder, so it is trimmed to
        // ".../3/data", which exists, and other.rar there is converted.
        EXPECT_EQ(LogMessages().value(1).toStdString(),
                  (QStringLiteral("目標資料夾：") + (c.blankFolderExists ? text : text.trimmed()))
                      .toStdString());
        EXPECT_EQ(Form1->edtFolder->Text(), text);
        // The folder run is converted; its namesake is left as it was.
        const auto converted = [](const QString& folder, const QString& archive) {
            return !QFileInfo::exists(folder + "/" + archive + ".rar") &&
                   QFileInfo::exists(folder + "/" + archive + ".7z");
        };
        const auto untouched = [](const QString& folder, const QString& archive) {
            return QFileInfo::exists(folder + "/" + archive + ".rar") &&
                   !QFileInfo::exists(folder + "/" + archive + ".7z");
        };
        if (c.blankFolderExists) {
            EXPECT_TRUE(converted(blank, "mine"));
            EXPECT_TRUE(untouched(data, "other"));
        } else {
            EXPECT_TRUE(converted(data, "other"));
        }
    }
}

TEST_F(RunControlsTest, AnUnusableFolderIsRefusedWithNothingChanged)
{
    program.PutRealTools();
    OpenWindow();
    WriteFile(work.filePath("file.rar"), "x");
    struct Case
    {
        QString typed;
        QString shown;
    };
    // The cases are blanks only (shown as empty), a path to a file, a missing path, and a missing
    // path with blanks, which the box shows trimmed.
    for (const Case& c :
         {Case{"   ", ""}, Case{work.filePath("file.rar"), work.filePath("file.rar")},
          Case{work.filePath("missing"), work.filePath("missing")},
          Case{" " + work.filePath("missing") + "\t", work.filePath("missing")}}) {
        // The flag is raised before each refused start, to show that a refusal leaves it as it
        // was.
        Form1->stopRequested = true;
        Start(c.typed);
        EXPECT_EQ(dialogs.Messages().last(),
                  QStringLiteral("請先選擇有效的資料夾！\n目前路徑：") + c.shown);
        EXPECT_TRUE(LogMessages().isEmpty());
        EXPECT_TRUE(Form1->stopRequested.load());
        EXPECT_FALSE(Form1->RunActive());
        ExpectUnlocked();
    }
    // One box for each of the four cases.
    EXPECT_EQ(dialogs.Messages().size(), 4);
}

TEST_F(RunControlsTest, AFailedRunIsLoggedAndShownBeforeTheWindowComesBack)
{
    program.PutRealTools();
    OpenWindow();
    CopyFixture("rar.rar");
    Form1->chkMultiThread->SetChecked(true);
    struct Case
    {
        QString count;
        QString logLine;
        QString box;
    };
    for (const Case& c : {
             // Not a number: the platform's conversion error.
             Case{"", QStringLiteral("發生例外：'' is not a valid integer value"),
                  QStringLiteral("發生錯誤：\n'' is not a valid integer value")},
             // A negative count cannot size the task list: a failure of another kind.
             Case{"-1", QStringLiteral("發生未知例外！"), QStringLiteral("發生未知錯誤！")},
         }) {
        Form1->memLog->Clear();
        Form1->run_num->SetText(c.count);
        bool lockedWhileOpen = false;
        // Records, while the error box is open, whether Start is still disabled: the box comes
        // before the window is given back.
        dialogs.whileOpen = [&](const QString&) {
            lockedWhileOpen = !Form1->btnStart->isEnabled();
        };
        Start(Folder());
        ASSERT_TRUE(WaitForRunEnd());
        EXPECT_EQ(LogMessages().last(), c.logLine);
        EXPECT_EQ(dialogs.Messages().last(), c.box);
        EXPECT_TRUE(lockedWhileOpen);
        EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
        ExpectUnlocked();
        EXPECT_TRUE(QFileInfo::exists(Folder() + "/rar.rar"));
    }
    dialogs.whileOpen = {};
}

TEST_F(RunControlsTest, AStopAfterTheLastArchiveKeepsTheStoppingStatus)
{
    program.PutRealTools();
    OpenWindow();
    CopyFixture("rar.rar");
    // Press Stop on the UI thread exactly between the closing status and the restore step.
    TThread::SetHandOverObserver([] {
        // Matches only the hand-over that sets the final "轉換完成" status while Stop is still live,
        // so the press lands before the restore step.
        if (Form1->lblStatus->Caption() == QStringLiteral("轉換完成") &&
            Form1->btnStop->isEnabled()) {
            Form1->btnStop->click();
        }
    });

    Start(Folder());
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(LogMessages().filter(QStringLiteral("全部完成！成功轉換 1 / 1 個檔案")).size(), 1);
    EXPECT_EQ(LogMessages().last(), QStringLiteral("使用者按下停止按鈕，正在中斷所有任務..."));
    // The stop's status survives the restore, and the log ends with the stop line after the
    // success summary.
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("正在中斷程序..."));
    ExpectUnlocked();
}

TEST_F(RunControlsTest, ClearingTheLogDuringARunKeepsTheRunGoing)
{
    PutHangingExtractor();
    OpenWindow();
    CopyFixture("rar.rar");

    Start(Folder());
    ASSERT_TRUE(WaitUntil([this] { return !StartedTools().isEmpty(); }));
    Form1->btnClearLog->click();
    Form1->btnClearLog->click();
    // Two clears in a row leave only the banner. The run goes on, and its stop lines are the first
    // messages after the banner.
    EXPECT_EQ(Form1->memLog->toPlainText(), ExpectedLogBanner);
    Form1->btnStop->click();
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = LogMessages();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.front(), QStringLiteral("使用者按下停止按鈕，正在中斷所有任務..."));
    EXPECT_EQ(log.last(), QStringLiteral("任務已由使用者中斷！已處理 1 / 1 個檔案"));
}

TEST_F(RunControlsTest, ThePickerFillsTheFolderOnlyWhenConfirmed)
{
    program.PutRealTools();
    OpenWindow();
    Form1->edtFolder->SetText("before");

    // nullopt stands for a cancelled picker, which leaves the box untouched.
    dialogs.AnswerPickerWith(std::nullopt);
    Form1->btnSelectFolder->click();
    EXPECT_EQ(Form1->edtFolder->Text(), "before");

    dialogs.AnswerPickerWith(QStringLiteral("/picked/資料夾"));
    Form1->btnSelectFolder->click();
    EXPECT_EQ(Form1->edtFolder->Text(), QStringLiteral("/picked/資料夾"));
    EXPECT_EQ(dialogs.PickerTitles(), QStringList(2, QStringLiteral("請選擇要處理的資料夾")));
}

// A second run can start in the moment between the first run's restore step and the end of
// its task; the first run's end must not make the window forget the second.
TEST_F(RunControlsTest, AStartRightAfterTheRestoreKeepsTheWindowWaitingForTheNewRun)
{
    PutHangingExtractor();
    OpenWindow();
    QDir().mkpath(Folder());
    bool restarted = false;
    TThread::SetHandOverObserver([&] {
        // Fires at the first hand-over where Start is enabled again, which is the empty first
        // run's restore step. It copies an archive in, so the second run finds it and hangs in
        // rar.exe.
        if (!restarted && Form1->btnStart->isEnabled()) {
            restarted = true;
            CopyFixture("rar.rar");
            Form1->btnStart->click();
        }
    });

    Start(Folder()); // finds nothing; the observer starts the second run at its restore step
    ASSERT_TRUE(WaitUntil([this] { return !StartedTools().isEmpty(); }));
    TThread::SetHandOverObserver({});
    EXPECT_TRUE(Form1->RunActive());
    // A close during the second run is refused. The application ends only once that run is over,
    // and its last line shows it was interrupted.
    EXPECT_FALSE(Form1->close()) << "the second run is still going";
    ASSERT_TRUE(WaitUntil([] { return Application->Terminated(); }));
    EXPECT_FALSE(Form1->RunActive());
    EXPECT_EQ(LogMessages().last(), QStringLiteral("任務已由使用者中斷！已處理 1 / 1 個檔案"));
}

TEST_F(RunControlsTest, ClosingTheWindowDuringARunStopsItAndWaitsForItsEnd)
{
    PutHangingExtractor();
    OpenWindow();
    for (const char* name : {"a.rar", "b.rar", "c.rar", "d.rar"}) {
        CopyFixture("rar.rar", name);
    }
    Form1->chkMultiThread->SetChecked(true);
    Form1->chkDeleteOriginal->SetChecked(true);
    // Two at a time: waiting for exactly two pids means both slots are busy when the close
    // arrives.
    Form1->run_num->SetText("2");

    Start(Folder());
    ASSERT_TRUE(WaitUntil([this] { return StartedTools().size() == 2; }));
    EXPECT_FALSE(Form1->close()) << "the window stays until the run has ended";
    EXPECT_TRUE(Form1->stopRequested.load());
    EXPECT_FALSE(Application->Terminated());
    ASSERT_TRUE(WaitUntil([] { return Application->Terminated(); }));
    EXPECT_FALSE(Form1->RunActive());

    for (int pid : StartedTools()) {
        EXPECT_TRUE(WaitUntil([pid] {
            return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
        })) << "tool "
            << pid << " still runs";
    }
    // Still two pids after the close: c.rar and d.rar were never started.
    EXPECT_EQ(StartedTools().size(), 2) << "no archive may begin after the close";
    EXPECT_TRUE(TempFolders().isEmpty());
    for (const char* name : {"a.rar", "b.rar", "c.rar", "d.rar"}) {
        EXPECT_TRUE(QFileInfo::exists(Folder() + "/" + name)) << name;
    }
}

TEST_F(RunControlsTest, AStartWhoseTaskCannotBeMadeLeavesTheWindowClosable)
{
    program.PutRealTools();
    OpenWindow();
    QDir().mkpath(Folder());

    // Makes creating the run's task fail, and is switched off at once, so later starts and
    // TearDown behave normally.
    FailTaskStartsForTesting(true);
    Start(Folder());
    FailTaskStartsForTesting(false);

    ASSERT_EQ(dialogs.Messages().size(), 1) << "the failure is shown as a handler's failure is";
    EXPECT_FALSE(dialogs.Messages().front().isEmpty());
    EXPECT_FALSE(Form1->RunActive());
    EXPECT_TRUE(Form1->close());
    EXPECT_TRUE(Application->Terminated());
}

// A close during one run and a start between its restore step and the end of its task: the
// new run withdraws the close, and its own end leaves the window open.
TEST_F(RunControlsTest, ANewStartWithdrawsACloseRequestStillPending)
{
    program.PutRealTools();
    OpenWindow();
    QDir().mkpath(Folder());
    bool closed = false;
    bool restarted = false;
    TThread::SetHandOverObserver([&] {
        // At the first hand-over a close is requested and refused while the run is going. At a
        // later hand-over with Start enabled, a new start withdraws it.
        if (!closed) {
            closed = true;
            EXPECT_FALSE(Form1->close());
        } else if (!restarted && Form1->btnStart->isEnabled()) {
            restarted = true;
            Form1->btnStart->click();
        }
    });

    Start(Folder());
    // Waits for the second run, not the first, to have ended.
    ASSERT_TRUE(WaitUntil([&] { return restarted && !Form1->RunActive(); }));
    TThread::SetHandOverObserver({});

    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(LogMessages().last(), QStringLiteral("找不到任何 .rar 檔案。"));
    EXPECT_TRUE(Form1->close()) << "with no run going the window closes at once";
    EXPECT_TRUE(Application->Terminated());
}

/*
 * Tests the log pane through Form1's AddLog. Each line is a time stamp, two blanks and the message
 * unchanged, whether it comes from the UI thread or a worker. A worker's call returns only after
 * the UI thread has appended its line, and lines from many workers stay whole and in each worker's
 * own order. The tests also cover scrolling to the newest line, wrapping of wide lines, clearing
 * back to the banner, and exceptions thrown inside a Synchronize hand-over reaching the worker.
 * TearDown undoes the global clock and time separator that tests set, so later tests see the real
 * ones.
 */
#include "Exception.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "Threading.h"
#include "Unit1.h"
#include "WindowTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The fixed clock most tests set, so every stamp reads 09:05:07; the date part is reused with
// other times below.
const QDateTime NineOhFive(QDate(2024, 3, 1), QTime(9, 5, 7));

class LogPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both tools must be present in the program folder, or creating the form reports them
        // missing and ends the program.
        program.PutFile("rar.exe");
        program.PutFile("7z.exe");
        Application->CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
    }
    void TearDown() override
    {
        Application->DestroyForms();
        Form1 = nullptr;
        SetNowForTesting(std::nullopt);
        // Puts back the separator captured when the fixture was built, before any test changed it.
        SetTimeSeparator(separator);
    }

    // Lines of the pane without the two banner lines, so an untouched pane gives an empty list.
    static QStringList LogLines() { return LinesAfterBanner(*Form1->memLog); }

    // Runs `work` on a thread of its own while the UI thread keeps handling events.
    static void OnWorker(const std::function<void()>& work)
    {
        // Set only after work returns; read by the waiting UI thread.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // Polls rather than joining at once: a worker's AddLog waits for the UI thread, which
        // appends only while WaitUntil lets it handle events, so joining first would never return.
        const bool finished = WaitUntil([&] { return done.load(); }, 30s);
        worker.join();
        // Checked after the join, so the worker thread has always ended before the test goes on.
        EXPECT_TRUE(finished);
    }

    enum class Caller
    {
        UiThread,
        Worker
    };
    // The same message through either path; each call must add exactly one line.
    static void LogFrom(Caller caller, const QString& message)
    {
        if (caller == Caller::UiThread) {
            Form1->AddLog(message);
        } else {
            OnWorker([&] { Form1->AddLog(message); });
        }
    }

    TDialogRecorder dialogs;
    TProgramFolder program;
    // Initialised at fixture construction, before SetUp or the test body can change the separator.
    const QChar separator = TimeSeparator();
};

// time is the clock's time of day, separator the one set for the stamp, line the exact text the
// pane must then show.
struct StampCase
{
    const char* name;
    QTime time;
    QChar separator;
    QString message;
    QString line;
};

class LogLineTest : public LogPaneTest, public ::testing::WithParamInterface<StampCase>
{};

TEST_P(LogLineTest, IsTheStampTwoBlanksAndTheMessageUnchanged)
{
    const StampCase& c = GetParam();
    SetNowForTesting(QDateTime(NineOhFive.date(), c.time));
    SetTimeSeparator(c.separator);

    // Once from each path: both must give the same line.
    LogFrom(Caller::UiThread, c.message);
    LogFrom(Caller::Worker, c.message);

    EXPECT_EQ(LogLines(), QStringList({c.line, c.line}));
    // Logging leaves the two banner lines in place at the top.
    EXPECT_EQ(Form1->memLog->Lines()[0] + '\n' + Form1->memLog->Lines()[1], ExpectedLogBanner);
}

// Hours always take two digits on a 24-hour clock (00:00:59, 21:05:07), and the chosen separator
// appears only between the stamp's fields.
INSTANTIATE_TEST_SUITE_P(
    Stamps, LogLineTest,
    ::testing::Values(
        StampCase{"Morning", QTime(9, 5, 7), u':', QStringLiteral("開始執行轉換任務..."),
                  QStringLiteral("09:05:07  開始執行轉換任務...")},
        StampCase{"Evening", QTime(21, 5, 7), u':', "x", "21:05:07  x"},
        StampCase{"FirstHourAfterMidnight", QTime(0, 0, 59), u':', "x", "00:00:59  x"},
        StampCase{"LastSecondOfTheDay", QTime(23, 59, 59), u':', "x", "23:59:59  x"},
        StampCase{"DotSeparator", QTime(9, 5, 7), u'.', "x", "09.05.07  x"},
        StampCase{"EmptyMessage", QTime(9, 5, 7), u':', "", "09:05:07  "},
        // The message is the caller's text as it is: blanks kept, colons not taken for the
        // time separator, no escaping.
        StampCase{"MessageKeptAsItIs", QTime(9, 5, 7), u'.', "  a:b\t<&>\"c\"  ",
                  "09.05.07    a:b\t<&>\"c\"  "}),
    [](const ::testing::TestParamInfo<StampCase>& tested) {
        return std::string(tested.param.name);
    });

TEST_F(LogPaneTest, WorkerReturnsOnlyOnceItsLineIsInThePane)
{
    SetNowForTesting(NineOhFive);
    // Raised just before AddLog, so the UI thread knows the worker is inside the call.
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        calling = true;
        Form1->AddLog("from a worker");
        returned = true;
    });
    // While the UI thread handles no events the worker cannot get its line in, so it must
    // still be waiting inside AddLog.
    while (!calling.load()) {
        std::this_thread::yield();
    }
    // Ample time for a worker that did not wait to have returned; the UI thread handles no events
    // meanwhile.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(LogLines().isEmpty());

    // Only now can the hand-over run, so the worker returns and its line appears.
    const bool finished = WaitUntil([&] { return returned.load(); }, 30s);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(LogLines(), QStringList("09:05:07  from a worker"));
}

TEST_F(LogPaneTest, ManyWorkersAtOnceEachGetWholeLinesInTheirOwnOrder)
{
    constexpr int workers = 8;
    constexpr int linesEach = 200;
    SetNowForTesting(NineOhFive);
    // Long enough that a line written in pieces, or two messages sharing a line, would show.
    const QString tail = QString(80, u'#') + QStringLiteral("記錄");

    // Counts workers that have written all their lines.
    std::atomic<int> finished{0};
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < linesEach; ++i) {
                Form1->AddLog(QStringLiteral("w%1 line %2 ").arg(w).arg(i) + tail);
            }
            ++finished;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return finished.load() == workers; }, 60s));
    // Destroying the jthreads joins them, so no worker is still writing when the pane is read.
    threads.clear();

    const QStringList lines = LogLines();
    // 8 workers times 200 lines gives 1600: no line lost, split in two or merged.
    ASSERT_EQ(lines.size(), workers * linesEach);
    const QRegularExpression shape(QStringLiteral("^09:05:07  w(\\d) line (\\d+) ") +
                                   QRegularExpression::escape(tail) + '$');
    std::map<int, int> next; // worker -> the index its next line must carry
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int w = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[w]) << "worker " << w;
        next[w] = m.captured(2).toInt() + 1;
    }
    for (int w = 0; w < workers; ++w) {
        // Each worker's last line must be 199, so none is missing at the end.
        EXPECT_EQ(next[w], linesEach) << "worker " << w;
    }
}

class LogScrollTest : public LogPaneTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(LogScrollTest, NewLineIsScrolledIntoViewOverTheUsersSelection)
{
    // True runs the append from a worker, false from the UI thread.
    const Caller caller = GetParam() ? Caller::Worker : Caller::UiThread;
    TMemo& memo = *Form1->memLog;
    // Laid out and scrollable like a shown window, but never painted: painting large areas
    // starts Qt's own drawing threads, which have nothing to do with the log.
    Form1->show();
    Form1->setUpdatesEnabled(false);
    // Enough lines that the pane can scroll, which the next check relies on.
    for (int i = 0; i < 200; ++i) {
        Form1->AddLog(QStringLiteral("filler %1").arg(i));
    }
    QScrollBar& bar = *memo.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);

    // The user scrolls to the top and selects part of an early line.
    bar.setValue(0);
    // Selects four characters from the start of block 5, an early filler line far above the
    // bottom.
    QTextCursor selection(memo.document()->findBlockByNumber(5));
    selection.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 4);
    memo.setTextCursor(selection);
    ASSERT_TRUE(memo.textCursor().hasSelection());
    ASSERT_EQ(bar.value(), 0);

    LogFrom(caller, "newest");

    const QTextCursor caret = memo.textCursor();
    EXPECT_FALSE(caret.hasSelection());
    // QTextDocument counts a closing paragraph separator, so the last position is characterCount()
    // - 1: the caret sits at the very end.
    EXPECT_EQ(caret.position(), memo.document()->characterCount() - 1);
    EXPECT_TRUE(caret.block().text().endsWith("  newest"));
    EXPECT_EQ(bar.value(), bar.maximum());
    // The caret's rectangle must lie in the viewport, so the new line is really visible and not
    // only the bar moved.
    EXPECT_TRUE(memo.viewport()->rect().contains(memo.cursorRect()));
}

INSTANTIATE_TEST_SUITE_P(Callers, LogScrollTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                             // Names the two instances after the calling thread.
                             return std::string(tested.param ? "Worker" : "UiThread");
                         });

// Paths and command lines often hold no blanks: a line wider than the pane wraps at its edge,
// inside a word when it must, and the pane never scrolls sideways away from the time stamps.
TEST_F(LogPaneTest, ALineWiderThanThePaneWrapsAndThePaneNeverScrollsSideways)
{
    TMemo& memo = *Form1->memLog;
    Form1->show();
    Form1->setUpdatesEnabled(false);
    // Eight copies of the name, with no blank in the path message, so wrapping has to break inside
    // a word.
    const QString longName = QStringLiteral("很長的資料夾名稱_with_a_long_name").repeated(8);
    for (const QString& message :
         {QStringLiteral("/data/") + longName + QStringLiteral("/archive.rar"),
          QStringLiteral("7z.exe a -t7z \"") + longName + QStringLiteral(".7z\" -mx9")}) {
        Form1->AddLog(message);
        // Lets the layout settle before positions are measured.
        QCoreApplication::processEvents();
        const QRect pane = memo.viewport()->rect();
        // More than twice the pane's width, so a wrapped line needs at least three lines, as
        // checked below.
        ASSERT_GT(memo.fontMetrics().horizontalAdvance(message), 2 * pane.width());

        QTextCursor end(memo.document()->lastBlock());
        end.movePosition(QTextCursor::EndOfBlock);
        QTextCursor start(memo.document()->lastBlock());
        // The first and the last character of the line must both lie within the pane horizontally.
        EXPECT_GE(memo.cursorRect(start).left(), 0);
        EXPECT_LE(memo.cursorRect(end).right(), pane.right())
            << "the last character is out of view";
        EXPECT_GE(memo.cursorRect(end).left(), 0);
        EXPECT_EQ(memo.horizontalScrollBar()->value(), 0);
        EXPECT_GT(memo.document()->lastBlock().layout()->lineCount(), 2);
    }
}

TEST_F(LogPaneTest, ClearDuringARunShowsTheBannerWithTheNextLineRightBelowIt)
{
    SetNowForTesting(NineOhFive);
    // 0 while the worker logs its first line, 1 once it has and waits, 2 once the UI thread has
    // cleared.
    std::atomic<int> phase{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Form1->AddLog("before the clear");
        phase = 1;
        while (phase.load() != 2) {
            std::this_thread::sleep_for(1ms);
        }
        Form1->AddLog("after the clear");
        done = true;
    });
    const bool cleared = WaitUntil([&] { return phase.load() == 1; }, 30s);
    // On a timeout the clear is skipped, but phase still goes to 2 so the worker can end and be
    // joined before the assertions.
    if (cleared) {
        Form1->btnClearLog->click();
        EXPECT_EQ(Form1->memLog->toPlainText(), ExpectedLogBanner);
    }
    phase = 2;
    const bool finished = WaitUntil([&] { return done.load(); }, 30s);
    worker.join();
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(finished);

    // The banner, then only the line logged after the clear; the earlier line is gone.
    EXPECT_EQ(Form1->memLog->toPlainText(), ExpectedLogBanner + "\n09:05:07  after the clear");
    // Two banner lines plus one.
    EXPECT_EQ(Form1->memLog->Lines().Count(), 3);
}

TEST_F(LogPaneTest, ClearingTwiceLeavesTheBannerOnceAndLogsNothing)
{
    Form1->AddLog("a line");
    Form1->btnClearLog->click();
    // A second clear on a pane that holds only the banner.
    Form1->btnClearLog->click();

    EXPECT_EQ(Form1->memLog->toPlainText(), ExpectedLogBanner);
    // The banner is not doubled and no line about the clearing is added.
    EXPECT_EQ(Form1->memLog->Lines().Count(), 2);
    EXPECT_FALSE(Form1->memLog->toPlainText().contains("a line"));
}

// The hand-over that AddLog makes from a worker: whatever the append throws must reach the
// worker that logged, not the event loop.
struct ThrowCase
{
    const char* name;
    // raise runs on the UI thread inside the hand-over; seen is the text the worker must record
    // from what it catches.
    std::function<void()> raise;
    const char* seen;
};

class HandOverFailureTest : public LogPaneTest, public ::testing::WithParamInterface<ThrowCase>
{};

TEST_P(HandOverFailureTest, ReachesTheWorkerThatHandedOver)
{
    const ThrowCase& c = GetParam();
    // Records which thread ran the synchronized code.
    std::atomic<std::uint32_t> ranOn{0};
    std::string seen;
    OnWorker([&] {
        try {
            TThread::Synchronize(nullptr, [&] {
                ranOn = GetCurrentThreadId();
                c.raise();
            });
            // Reached only if Synchronize returned without throwing.
            seen = "nothing";
        } catch (const Exception& e) {
            // The message text is kept so the comparison shows it came through unchanged.
            seen = "Exception: " + e.Message.toStdString();
        } catch (const std::exception& e) {
            seen = std::string("std::exception: ") + e.what();
        }
    });
    // The thrown exception came from code that ran on the UI thread.
    EXPECT_EQ(ranOn.load(), MainThreadID);
    EXPECT_EQ(seen, c.seen);

    // The UI thread is still there for the next hand-over.
    LogFrom(Caller::Worker, "still working");
    // Exactly one line, the one just logged: the failed hand-overs wrote nothing to the pane.
    EXPECT_EQ(LogLines().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HandOverFailureTest,
    ::testing::Values(ThrowCase{"PlatformException",
                                [] { throw EInOutError(QStringLiteral("磁碟已滿")); },
                                "Exception: 磁碟已滿"},
                      ThrowCase{"OtherException", [] { throw std::runtime_error("out of memory"); },
                                "std::exception: out of memory"}),
    [](const ::testing::TestParamInfo<ThrowCase>& tested) {
        return std::string(tested.param.name);
    });

} // namespace

/*
 * Supports the conversion tests with three pieces of machinery: a worker thread that runs a test
 * body, scripted shell tools that record each start's arguments to a calls file, and a fixture
 * around the window. TWorker stores the thread id, any exception that escapes and a done flag,
 * which the UI thread polls through WaitUntil. ReadToolCalls splits a calls file back into starts
 * at each end marker. SetUp installs do-nothing rar and 7z tools before creating Form1, and
 * TearDown resets the global hooks and the window.
 */
#include "ConversionHarness.h"

#include "Forms.h"
#include "SysUtils.h"
#include "Threading.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

QStringList LogMessages()
{
    return MessagesAfterBanner(*Form1->memLog);
}

TWorker::TWorker(std::function<void()> body)
    : thread([this, body = std::move(body)] {
          // Stored before the body runs, so a test can read ThreadId while the body is still
          // working.
          threadId = GetCurrentThreadId();
          try {
              body();
          } catch (...) {
              // Catching everything keeps an escaped exception from terminating the process inside
              // std::thread; it is kept for Failure.
              failure = std::current_exception();
          }
          // Set last, after failure is written, so whoever sees done true also sees the final
          // failure.
          done = true;
      })
{}

TWorker::~TWorker()
{
    // After 60 s the stop flag is raised and the worker gets another 60 s; join follows in either
    // case.
    if (!Finish(std::chrono::seconds(60)) && Form1 != nullptr) {
        Form1->stopRequested = true;
        Finish(std::chrono::seconds(60));
    }
    thread.join();
}

bool TWorker::Finish(std::chrono::milliseconds limit)
{
    return WaitUntil([this] { return done.load(); }, limit);
}

std::exception_ptr TWorker::Failure() const
{
    // Before done, failure may still be under write by the thread, so null is returned instead.
    return done.load() ? failure : nullptr;
}

QByteArray RecordingTool(const QString& callsFile, const QByteArray& body)
{
    // One argument a line, each start closed by a line of its own; the lock keeps the records
    // of tools that run at the same moment apart.
    return "#!/bin/sh\n"
           "calls=" +
           ShellQuoted(callsFile) +
           "\n"
           "while ! mkdir \"$calls.lock\" 2>/dev/null; do sleep 0.01; done\n"
           "printf '%s\\n' \"$@\" '<<end>>' >> \"$calls\"\n"
           "rmdir \"$calls.lock\"\n" +
           body;
}

QList<ToolCall> ReadToolCalls(const QString& callsFile)
{
    QList<ToolCall> calls;
    ToolCall current;
    // SkipEmptyParts means an empty argument leaves no line in its call.
    for (const QString& line : ReadText(callsFile).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line == QStringLiteral("<<end>>")) {
            calls << current;
            current.clear();
        } else {
            current << line;
        }
    }
    return calls;
}

QStringList TemporaryFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("__temp_convert_*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System, QDir::NoSort);
}

void ConversionTest::SetUp()
{
    ASSERT_TRUE(work.isValid());
    PutRar("exit 0\n");
    PutSevenZip("exit 0\n");
    Application->CreateForm(Form1);
    ASSERT_TRUE(dialogs.Messages().isEmpty());
}

void ConversionTest::TearDown()
{
    TThread::SetHandOverObserver({});
    SetRandomForTesting(std::nullopt);
    Application->DestroyForms();
    // Cleared so a TWorker destroyed later skips the stop flag instead of touching a destroyed
    // window.
    Form1 = nullptr;
}

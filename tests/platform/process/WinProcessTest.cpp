/*
 * Exercises the Win32-style process calls from WinProcess.h against the helper tool: exit codes
 * and deaths by signal, start failures, exact argument passing, what the child inherits, stopping
 * a tool together with the process it started, waits and timeouts, closing handles without
 * waiting, parallel runs and invalid handles. Most tests start the tool through RunToEnd or
 * TStartedTool and then check, with IsUnreapedChild and IsAlive, that no zombie or stray process
 * remains; a few call CreateProcessW directly to pass a folder or an environment block. Options
 * such as --exit, --sleep, --signal and --report tell the tool what to do.
 */
#include "WinProcess.h"

#include "CommandLine.h"
#include "ProcessTestSupport.h"
#include "StartedTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct ExitCase
{
    const char* name;
    QStringList args;
    DWORD expectedCode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExitCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class ToolOutcome : public testing::TestWithParam<ExitCase>
{};

TEST_P(ToolOutcome, ReportsExitCodeAndLeavesNoZombie)
{
    const RunOutcome outcome = RunToEnd(FakeToolCommand(GetParam().args));
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exitCode, GetParam().expectedCode);
    // RunToEnd has already waited and closed both handles, so a child still waitable here was left
    // unreaped by those calls.
    EXPECT_FALSE(IsUnreapedChild(outcome.pid));
}

// A death by signal n is reported as exit code 128 + n: SIGKILL (9) gives 137 and SIGTERM (15)
// gives 143.
INSTANTIATE_TEST_SUITE_P(WinProcess, ToolOutcome,
                         testing::Values(ExitCase{"Success", {"--exit", "0"}, 0},
                                         ExitCase{"Warning", {"--exit", "1"}, 1},
                                         ExitCase{"Highest", {"--exit", "255"}, 255},
                                         ExitCase{
                                             "AfterSleeping", {"--sleep", "300", "--exit", "3"}, 3},
                                         ExitCase{"KilledBySignal", {"--signal", "9"}, 128 + 9},
                                         ExitCase{"EndedBySigterm", {"--signal", "15"}, 128 + 15}),
                         [](const testing::TestParamInfo<ExitCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

struct NotStartedCase
{
    const char* name;
    const char* commandLine;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NotStartedCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class ToolNotStarted : public testing::TestWithParam<NotStartedCase>
{};

TEST_P(ToolNotStarted, CreateProcessFails)
{
    EXPECT_FALSE(RunToEnd(QString::fromUtf8(GetParam().commandLine)).started);
    // Each failure must leave a last error set rather than ERROR_SUCCESS.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

// EmptyProgram splits to an empty program name; Folder and NotExecutable name paths that exist but
// cannot be run.
INSTANTIATE_TEST_SUITE_P(
    WinProcess, ToolNotStarted,
    testing::Values(NotStartedCase{"Empty", ""}, NotStartedCase{"OnlyBlanks", "   "},
                    NotStartedCase{"EmptyProgram", "\"\" x"},
                    NotStartedCase{"MissingOnPath", "vessaryn-no-such-tool-4711 x"},
                    NotStartedCase{"MissingPath", "/nonexistent/rar.exe x"},
                    NotStartedCase{"Folder", "/tmp x"},
                    NotStartedCase{"NotExecutable", "/etc/passwd"}),
    [](const testing::TestParamInfo<NotStartedCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

TEST(WinProcess, ArgumentsArriveExactly)
{
    QTemporaryDir dir;
    // The report path holds a blank and non-ASCII text, so it too must survive quoting and
    // splitting.
    const QString report = dir.filePath(QString::fromUtf8("報告 report"));
    const QStringList args{QStringLiteral("x"),
                           QStringLiteral("-y"),
                           QString::fromUtf8("/tmp/壓縮 \"檔\"/a\\b\\.rar"),
                           QString(),
                           QString::fromUtf8("😀\ttab\\"),
                           QStringLiteral("--report"),
                           report};
    ASSERT_TRUE(RunToEnd(FakeToolCommand(args)).started);
    // argv[0] is FAKE_TOOL without its quotes, and the empty QString must arrive as an empty
    // argument in its place.
    EXPECT_EQ(ReadReport(report).args, QStringList{QStringLiteral(FAKE_TOOL)} + args);
}

// An argument no file name's bytes give (an unpaired surrogate, or escapes of bytes that are
// valid UTF-8 together) must not reach the tool as some other name.
TEST(WinProcess, ArgumentsThatStandForNoBytesAreRefused)
{
    for (const QString& arg : {QStringLiteral("a") + QChar(0xD800),
                               QStringLiteral("caf") + QChar(0xDCC3) + QChar(0xDCA9)}) {
        EXPECT_FALSE(RunToEnd(FakeToolCommand({arg})).started);
        // No child is started and the last error is ERROR_INVALID_PARAMETER, for each of the two
        // arguments.
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// The tool must never find a terminal or input to wait on, nor anything of ours: no descriptor,
// no blocked or ignored signal, no session to be stopped with.
class ChildSurroundings : public testing::Test
{
protected:
    void SetUp() override
    {
        leakedFd = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
        ASSERT_GE(leakedFd, 0);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        // SIGUSR2 stays blocked and SIGPIPE ignored in this process for the whole test, so the
        // child's report shows whether that state was reset when it started.
        pthread_sigmask(SIG_BLOCK, &usr2, &oldMask);
        oldPipe = std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        // Restored in reverse order of SetUp, so later tests run with the signal state they had
        // before.
        std::signal(SIGPIPE, oldPipe);
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        ::close(leakedFd);
    }

    ToolReport RunAndReport()
    {
        const QString report = dir.filePath(QStringLiteral("report"));
        EXPECT_TRUE(RunToEnd(FakeToolCommand({QStringLiteral("--report"), report})).started);
        return ReadReport(report);
    }

    QTemporaryDir dir;
    int leakedFd = -1;
    sigset_t oldMask{};
    void (*oldPipe)(int) = nullptr;
};

TEST_F(ChildSurroundings, NoTerminalNoInputOwnSession)
{
    const ToolReport report = RunAndReport();
    EXPECT_EQ(report.values.value("tty"), "no");
    EXPECT_EQ(report.values.value("stdin"), "eof");
    EXPECT_EQ(report.values.value("stdout"), "null");
    EXPECT_EQ(report.values.value("stderr"), "null");
    EXPECT_EQ(report.values.value("sid"), report.values.value("pid"));
    // A session id equal to the child's pid means it leads a session of its own, which must differ
    // from this process's session.
    EXPECT_NE(report.values.value("sid").toLongLong(), static_cast<long long>(::getsid(0)));
}

TEST_F(ChildSurroundings, InheritsNoDescriptorsAndNoSignalState)
{
    const ToolReport report = RunAndReport();
    // Only stdin, stdout and stderr are open; the /dev/null descriptor opened without O_CLOEXEC in
    // SetUp must not be among them.
    EXPECT_EQ(report.values.value("fds"), "0,1,2");
    // Sixteen hex digits of zero: no signal is blocked in the child, SIGUSR2 included.
    EXPECT_EQ(report.values.value("sigblk"), "0000000000000000");
    // glibc's spawn leaves its two internal signals (32 and 33) ignored; no program sees them.
    constexpr unsigned long long glibcInternal = 3ULL << 31;
    bool isHex = false;
    const unsigned long long ignored = report.values.value("sigign").toULongLong(&isHex, 16);
    // isHex is false when the key is missing or is not hex, so the test stops before reading a
    // meaningless mask.
    ASSERT_TRUE(isHex);
    EXPECT_EQ(ignored & ~glibcInternal, 0U) << report.values.value("sigign").toStdString();
}

TEST_F(ChildSurroundings, InheritsCurrentDirectoryAndEnvironment)
{
    qputenv("VESSARYN_PROBE", QByteArray("inherited 值"));
    const ToolReport report = RunAndReport();
    // Unset straight after the run, so later tests do not inherit it; the child took its copy when
    // it started.
    qunsetenv("VESSARYN_PROBE");
    EXPECT_EQ(report.values.value("cwd"), QDir::currentPath());
    EXPECT_EQ(report.values.value("probe"), QString::fromUtf8("inherited 值"));
}

TEST(WinProcess, GivenDirectoryAndEnvironmentBlock)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report"));
    QString commandLine = FakeToolCommand({QStringLiteral("--report"), report});
    QString directory = dir.path();
    // A Unicode environment block: each entry ends in a NUL and the block in a second one, hence
    // the two QChar(0); CREATE_UNICODE_ENVIRONMENT marks it as UTF-16.
    QString environment = QString::fromUtf8("VESSARYN_PROBE=區塊") + QChar(0) + QChar(0);
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(commandLine.data()), nullptr,
                               nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), reinterpret_cast<LPCWSTR>(directory.utf16()),
                               &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const ToolReport parsed = ReadReport(report);
    EXPECT_EQ(parsed.values.value("cwd"), directory);
    // The value comes from the block alone, since the test's own environment does not hold it.
    EXPECT_EQ(parsed.values.value("probe"), QString::fromUtf8("區塊"));
}

// TerminateProcess kills the tool, however it treats SIGTERM, and what it started: a wrapper's
// children must not outlive a stop. A tool that has just ended by itself still takes its
// children along, as long as its exit code has not been read.
struct StopCase
{
    const char* name;
    // Placed before --grandchild, so an option such as --ignore-term already holds in the tool
    // when the grandchild starts.
    QStringList before; // options before the grandchild starts
    QStringList after;  // and once the test has been told it runs
    bool toolEndsFirst;
    DWORD exitCode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StopCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class StopTool : public testing::TestWithParam<StopCase>
{
protected:
    void TearDown() override
    {
        // A failed assertion can leave the grandchild running; it is killed here only while
        // IsAlive still sees it.
        if (grandchild > 0 && IsAlive(static_cast<DWORD>(grandchild)))
            ::kill(grandchild, SIGKILL);
    }

    QTemporaryDir dir;
    pid_t grandchild = 0;
};

TEST_P(StopTool, KillsTheToolAndWhatItStarted)
{
    const StopCase& c = GetParam();
    const QString ready = dir.filePath(QStringLiteral("ready"));
    const QString pidFile = dir.filePath(QStringLiteral("grandchild"));
    TStartedTool tool(FakeToolCommand(
        c.before +
        QStringList{QStringLiteral("--grandchild"), pidFile, QStringLiteral("--touch"), ready} +
        c.after));
    ASSERT_TRUE(tool.Started());
    const DWORD pid = tool.ProcessId();
    // ready is touched only after the grandchild is started, so the pid file can be read once it
    // appears.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(ready); }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    grandchild = static_cast<pid_t>(file.readAll().trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    if (c.toolEndsFirst) {
        // In EndedByItself the tool has already exited with 0; its exit code is still unread, so
        // the stop below must still take the grandchild with it.
        ASSERT_EQ(WaitForSingleObject(tool.Process(), INFINITE), WAIT_OBJECT_0);
    }
    ASSERT_TRUE(IsAlive(static_cast<DWORD>(grandchild)));

    // On a tool that already ended, TerminateProcess still succeeds and keeps the exit code 0 the
    // tool ended with, which is what that case expects.
    EXPECT_TRUE(TerminateProcess(tool.Process(), 0));
    EXPECT_EQ(WaitForSingleObject(tool.Process(), 30000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(tool.Process(), &exitCode));
    tool.Close();

    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_FALSE(IsUnreapedChild(pid));
    // The grandchild is not our child, so only polling until IsAlive turns false shows it died.
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(static_cast<DWORD>(grandchild)); }))
        << "the tool's child outlived the stop";
}

// Even a tool that ignores SIGTERM ends with 128 + SIGKILL, so the stop kills outright rather than
// asking.
INSTANTIATE_TEST_SUITE_P(
    WinProcess, StopTool,
    testing::Values(
        StopCase{"Running",
                 {},
                 {QStringLiteral("--sleep"), QStringLiteral("60000")},
                 false,
                 128 + SIGKILL},
        StopCase{"IgnoringSigterm",
                 {QStringLiteral("--ignore-term")},
                 {QStringLiteral("--sleep"), QStringLiteral("60000")},
                 false,
                 128 + SIGKILL},
        StopCase{"EndedByItself", {}, {QStringLiteral("--exit"), QStringLiteral("0")}, true, 0}),
    [](const testing::TestParamInfo<StopCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

TEST(WinProcess, WaitTimesOutWhileRunningAndSignalsAtOnceWhenEnded)
{
    TStartedTool tool(FakeToolCommand({QStringLiteral("--sleep"), QStringLiteral("60000")}));
    ASSERT_TRUE(tool.Started());
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        // Each of the three waits times out after at least 100 ms while the tool sleeps; timing
        // out must not end or reap it.
        EXPECT_EQ(WaitForSingleObject(tool.Process(), 100), WAIT_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    }
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(tool.Process(), &code));
    // STILL_ACTIVE is the code while the process runs.
    EXPECT_EQ(code, STILL_ACTIVE);

    ASSERT_TRUE(TerminateProcess(tool.Process(), 0));
    EXPECT_EQ(WaitForSingleObject(tool.Process(), INFINITE), WAIT_OBJECT_0);
    // Once ended, a zero timeout wait reports the process signalled at once, as often as it is
    // asked.
    EXPECT_EQ(WaitForSingleObject(tool.Process(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(tool.Process(), &code));
    EXPECT_EQ(code, DWORD{128 + SIGKILL});
    // Reaped now; the handle still answers the same.
    EXPECT_EQ(WaitForSingleObject(tool.Process(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(tool.Process(), &code));
    EXPECT_EQ(code, DWORD{128 + SIGKILL});
    // Terminating a process that has already ended fails.
    EXPECT_FALSE(TerminateProcess(tool.Process(), 0));
}

// The converter closes its handles straight after TerminateProcess, without waiting; a child
// whose handle is closed while it runs must be reaped whenever it ends.
struct CloseCase
{
    const char* name;
    bool terminateFirst;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CloseCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class CloseWithoutWait : public testing::TestWithParam<CloseCase>
{};

TEST_P(CloseWithoutWait, NoZombieRemains)
{
    TStartedTool tool(FakeToolCommand({QStringLiteral("--sleep"), QStringLiteral("60000")}));
    ASSERT_TRUE(tool.Started());
    const DWORD pid = tool.ProcessId();
    if (GetParam().terminateFirst) {
        EXPECT_TRUE(TerminateProcess(tool.Process(), 0));
    }
    // Close neither waits nor stops the tool; reaping must come later, whenever it ends.
    EXPECT_TRUE(tool.Close());
    if (!GetParam().terminateFirst) {
        EXPECT_TRUE(IsAlive(pid)) << "closing a handle must not stop the process";
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // The tool is no longer waitable through any handle, so polling shows whether it was reaped
    // after it ended.
    EXPECT_TRUE(WaitUntil([&] { return !IsUnreapedChild(pid); }));
}

INSTANTIATE_TEST_SUITE_P(WinProcess, CloseWithoutWait,
                         testing::Values(CloseCase{"AfterTerminate", true},
                                         CloseCase{"WhileRunning", false}),
                         [](const testing::TestParamInfo<CloseCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// The converter runs several conversions at once, each with its own tools.
TEST(WinProcess, ParallelRunsKeepTheirOwnOutcomes)
{
    // Run i sleeps 20 * i ms and exits with i + 10, so run 7 sleeps 140 ms and exits with 17;
    // staggered ends show whether each exit code reaches its own outcome.
    constexpr int kRuns = 8;
    std::vector<RunOutcome> outcomes(kRuns);
    std::vector<std::thread> threads;
    threads.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&outcomes, i] {
            // Each thread writes only its own slot, and all threads are joined before any slot is
            // read.
            outcomes[static_cast<std::size_t>(i)] =
                RunToEnd(FakeToolCommand({QStringLiteral("--sleep"), QString::number(20 * i),
                                          QStringLiteral("--exit"), QString::number(i + 10)}));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kRuns; ++i) {
        const RunOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
        EXPECT_TRUE(outcome.started) << i;
        EXPECT_EQ(outcome.exitCode, DWORD(i + 10)) << i;
        EXPECT_FALSE(IsUnreapedChild(outcome.pid)) << i;
    }
}

TEST(WinProcess, ClosedHandlesLeaveNoDescriptorOpen)
{
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    // What the first start sets up once for good is not a leak.
    ASSERT_TRUE(RunToEnd(FakeToolCommand({QStringLiteral("--exit"), QStringLiteral("0")})).started);
    // The baseline is taken after one run, so three more runs must leave the count of
    // /proc/self/fd entries unchanged.
    const auto before = openDescriptors();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            RunToEnd(FakeToolCommand({QStringLiteral("--exit"), QStringLiteral("0")})).started);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(WinProcess, BadHandlesFail)
{
    DWORD code = 0;
    // A null handle fails every call; the last error after CloseHandle is ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_FALSE(TerminateProcess(nullptr, 0));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    TStartedTool tool(FakeToolCommand({QStringLiteral("--exit"), QStringLiteral("0")}));
    ASSERT_TRUE(tool.Started());
    // The thread handle cannot be waited on here and gives WAIT_FAILED at once.
    EXPECT_EQ(WaitForSingleObject(tool.Thread(), 0), WAIT_FAILED);
    const HANDLE process = tool.Process();
    tool.Close();
    // Once Close has run, the old process handle value fails every call, CloseHandle included.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_FAILED);
    EXPECT_FALSE(GetExitCodeProcess(process, &code));
    EXPECT_FALSE(CloseHandle(process));
}

} // namespace

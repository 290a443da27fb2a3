#include "Files.h"
#include "ProcessWatch.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString Refused = QStringLiteral("無法執行命令：");

QString Quoted(const QString& path)
{
    return '"' + path + '"';
}

// One call of RunHiddenProcess on a worker thread of its own, as a run makes it.
class TRunnerCall
{
public:
    explicit TRunnerCall(QString commandLine) : command(std::move(commandLine))
    {
        thread = std::thread([this] { result = Form1->RunHiddenProcess(command) ? 1 : 0; });
    }
    ~TRunnerCall()
    {
        // A call that outlived a failed check is stopped; a refused start still needs the UI
        // thread for its log line.
        if (!Done()) {
            Form1->stopRequested = true;
            WaitUntil([this] { return Done(); }, 30s);
        }
        thread.join();
    }
    TRunnerCall(const TRunnerCall&) = delete;
    TRunnerCall& operator=(const TRunnerCall&) = delete;

    bool Done() const { return result.load() >= 0; }
    bool Finish()
    {
        EXPECT_TRUE(WaitUntil([this] { return Done(); }, 30s)) << command.toStdString();
        return result.load() == 1;
    }

private:
    QString command;
    std::atomic<int> result{-1};
    std::thread thread;
};

// A process that a tool started; should it outlive the test, the test ends it.
class TStartedByTool
{
public:
    explicit TStartedByTool(pid_t processId) : pid(processId), watch(processId) {}
    ~TStartedByTool()
    {
        if (Running()) {
            ::kill(pid, SIGKILL);
        }
    }
    TStartedByTool(const TStartedByTool&) = delete;
    TStartedByTool& operator=(const TStartedByTool&) = delete;

    bool Running() const { return watch.Valid() && !watch.Ended(); }

private:
    pid_t pid;
    TProcessWatch watch;
};

pid_t PidIn(const QString& path)
{
    const QString text = ReadText(path);
    for (const QString& line : text.split('\n')) {
        if (line.startsWith("pid=")) {
            return line.mid(4).toInt();
        }
    }
    return text.trimmed().toInt();
}

// Whether `pid` is still a child of this process that nobody has reaped, running or a zombie.
// Looks without reaping, so that the test cannot hide a zombie the runner left behind.
bool UnreapedChild(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).count();
}

class HiddenProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program.PutFile("rar.exe");
        program.PutFile("7z.exe");
        Application->CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
        SetNowForTesting(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7)));
    }
    void TearDown() override
    {
        Application->DestroyForms();
        Form1 = nullptr;
        SetNowForTesting(std::nullopt);
    }

    static QStringList LogLines() { return LinesAfterBanner(*Form1->memLog); }

    QString Scratch(const QString& name) const { return scratch.filePath(name); }
    static QString Tool() { return Quoted(QStringLiteral(FAKE_TOOL)); }

    TDialogRecorder dialogs;
    TProgramFolder program;
    QTemporaryDir scratch;
};

struct OutcomeCase
{
    const char* name;
    // {tool} is the quoted helper tool, {marker} a file that the tool makes once it runs, {dir}
    // a folder without such a program.
    QString commandLine;
    bool stopAlreadyRaised;
    bool result;
    bool toolRuns;
    bool refused;
};

class RunnerOutcomeTest : public HiddenProcessTest,
                          public ::testing::WithParamInterface<OutcomeCase>
{};

TEST_P(RunnerOutcomeTest, GivesItsResultAndLogsOnlyARefusedStart)
{
    const OutcomeCase& c = GetParam();
    const QString marker = Scratch("marker");
    // Found only beside the program: the current folder is elsewhere while the call runs.
    program.PutFile("beside.exe", "#!/bin/sh\n: > '" + marker.toUtf8() + "'\nexit 0\n");
    ASSERT_TRUE(SetCurrentDir(scratch.path()));
    QString commandLine = c.commandLine;
    commandLine.replace("{tool}", Tool())
        .replace("{marker}", Quoted(marker))
        .replace("{dir}", scratch.path());
    Form1->stopRequested = c.stopAlreadyRaised;

    TRunnerCall call(commandLine);
    EXPECT_EQ(call.Finish(), c.result) << commandLine.toStdString();

    EXPECT_EQ(QFile::exists(marker), c.toolRuns);
    const QStringList expectedLog =
        c.refused ? QStringList("09:05:07  " + Refused + commandLine) : QStringList();
    EXPECT_EQ(LogLines(), expectedLog);
    EXPECT_EQ(Form1->stopRequested.load(), c.stopAlreadyRaised) << "the runner only reads it";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunnerOutcomeTest,
    ::testing::Values(
        OutcomeCase{"ExitZero", "{tool} --touch {marker} --exit 0", false, true, true, false},
        OutcomeCase{"ExitOne", "{tool} --touch {marker} --exit 1", false, false, true, false},
        OutcomeCase{"Exit255", "{tool} --touch {marker} --exit 255", false, false, true, false},
        OutcomeCase{"KilledBySignal", "{tool} --touch {marker} --signal 9", false, false, true,
                    false},
        OutcomeCase{"StopAlreadyRaised", "{tool} --touch {marker} --exit 0", true, false, false,
                    false},
        OutcomeCase{"NameFoundBesideTheProgram", "beside.exe", false, true, true, false},
        OutcomeCase{"MissingProgram", "\"{dir}/no such tool.exe\" --touch {marker} \"a b\"", false,
                    false, false, true},
        OutcomeCase{"EmptyCommandLine", "", false, false, false, true}),
    [](const ::testing::TestParamInfo<OutcomeCase>& tested) {
        return std::string(tested.param.name);
    });

TEST_F(HiddenProcessTest, ToolRunsWithoutTerminalWithInputAtEndInTheProgramFolder)
{
    const QString report = Scratch("report");
    const QString commandLine = Tool() + " --report " + Quoted(report) + " \"two words\" x";

    TRunnerCall call(commandLine);
    ASSERT_TRUE(call.Finish());

    const QStringList lines = ReadText(report).split('\n');
    EXPECT_TRUE(lines.contains("tty=no")) << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains("stdin=eof")) << lines.join(' ').toStdString();
    // FormCreate made the program's folder the current one, and the tool inherits it.
    EXPECT_TRUE(lines.contains("cwd=" + program.Folder().chopped(1)));
    EXPECT_TRUE(lines.contains("arg=two words"));
    EXPECT_TRUE(LogLines().isEmpty());
}

// Several runners at once, as in parallel mode, share the one stop flag.
TEST_F(HiddenProcessTest, StopEndsEveryRunningToolAndWhatItStarted)
{
    constexpr int tools = 3;
    std::vector<std::unique_ptr<TRunnerCall>> calls;
    for (int i = 0; i < tools; ++i) {
        const QString n = QString::number(i);
        calls.push_back(std::make_unique<TRunnerCall>(
            Tool() + " --report " + Quoted(Scratch("report" + n)) + " --grandchild " +
            Quoted(Scratch("grandchild" + n)) + " --touch " + Quoted(Scratch("running" + n)) +
            " --sleep 30000"));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < tools; ++i) {
                if (!QFile::exists(Scratch("running" + QString::number(i)))) {
                    return false;
                }
            }
            return true;
        },
        30s));
    std::vector<std::unique_ptr<TProcessWatch>> toolWatches;
    std::vector<std::unique_ptr<TStartedByTool>> grandchildren;
    for (int i = 0; i < tools; ++i) {
        const QString n = QString::number(i);
        toolWatches.push_back(std::make_unique<TProcessWatch>(PidIn(Scratch("report" + n))));
        grandchildren.push_back(std::make_unique<TStartedByTool>(PidIn(Scratch("grandchild" + n))));
        ASSERT_TRUE(toolWatches.back()->Valid());
        ASSERT_FALSE(toolWatches.back()->Ended());
        ASSERT_TRUE(grandchildren.back()->Running());
    }

    Form1->stopRequested = true;
    for (auto& call : calls) {
        EXPECT_FALSE(call->Finish());
    }
    for (int i = 0; i < tools; ++i) {
        EXPECT_TRUE(WaitUntil([&] { return toolWatches[i]->Ended(); }, 10s)) << "tool " << i;
        EXPECT_TRUE(WaitUntil([&] { return !grandchildren[i]->Running(); }, 10s))
            << "grandchild " << i;
    }
    EXPECT_TRUE(LogLines().isEmpty());
}

// A run starts a tool for every archive, hundreds in a long run: none may stay behind as a
// zombie, nor any descriptor of its handles, whether the tool ended or was stopped.
TEST_F(HiddenProcessTest, ToolsLeaveNoZombieAndNoDescriptorWhetherTheyEndOrAreStopped)
{
    const QString report = Scratch("report");
    const QString running = Scratch("running");
    const auto run = [&](const QString& arguments) {
        QFile::remove(report);
        TRunnerCall call(Tool() + " --report " + Quoted(report) + ' ' + arguments);
        call.Finish();
        return PidIn(report);
    };
    const auto stoppedRun = [&] {
        QFile::remove(report);
        QFile::remove(running);
        TRunnerCall call(Tool() + " --report " + Quoted(report) + " --touch " + Quoted(running) +
                         " --sleep 30000");
        EXPECT_TRUE(WaitUntil([&] { return QFile::exists(running); }, 30s));
        const pid_t tool = PidIn(report);
        Form1->stopRequested = true;
        EXPECT_FALSE(call.Finish());
        Form1->stopRequested = false;
        return tool;
    };
    // Whatever the first runs set up once for good is not a leak.
    run("--exit 0");
    const pid_t first = stoppedRun();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntil([&] { return !UnreapedChild(first); }, 10s));
    const qsizetype before = OpenDescriptors();

    for (const QString& ending :
         {QStringLiteral("--exit 0"), QStringLiteral("--exit 3"), QStringLiteral("--signal 9")}) {
        const pid_t tool = run(ending);
        ASSERT_GT(tool, 0) << ending.toStdString();
        EXPECT_FALSE(UnreapedChild(tool)) << ending.toStdString();
    }
    const pid_t stopped = stoppedRun();
    ASSERT_GT(stopped, 0);
    // The runner gives the handle up without waiting; the tool is reaped once it has ended.
    EXPECT_TRUE(WaitUntil([&] { return !UnreapedChild(stopped); }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; }, 10s))
        << OpenDescriptors() << " descriptors open, " << before << " before";
    EXPECT_TRUE(LogLines().isEmpty());
}

// The tool ends by itself with exit code 0 about a millisecond after the flag was raised. In
// nearly every run the runner sees the end inside its current 100 ms wait and its last look at
// the flag gives false; in the rare run where that wait runs out first, the terminate path is
// taken, which gives false as well. Either way the tool's clean exit must not count.
TEST_F(HiddenProcessTest, CleanExitAfterAStopRequestDoesNotCount)
{
    const QString running = Scratch("running");
    const QString script = "#!/bin/sh\n"
                           "trap 'kill $! 2>/dev/null; exit 0' USR1\n"
                           "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\"\n"
                           "while :; do sleep 30 & wait $!; done\n";
    program.PutFile("ends-on-usr1.exe", script.toUtf8());

    TRunnerCall call("ends-on-usr1.exe " + Quoted(running));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(running); }, 30s));
    const pid_t tool = PidIn(running);
    ASSERT_GT(tool, 0);
    const TProcessWatch watch(tool);

    Form1->stopRequested = true;
    ::kill(tool, SIGUSR1);

    EXPECT_FALSE(call.Finish());
    EXPECT_TRUE(WaitUntil([&] { return watch.Ended(); }, 10s));
    EXPECT_TRUE(LogLines().isEmpty());
}

} // namespace

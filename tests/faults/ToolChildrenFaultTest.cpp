// An extractor that is a wrapper starting processes of its own, as a script around another
// extractor is: the stop button, closing the window and SIGTERM to the program must end them
// with the wrapper, not leave them running once the run is over.

#include "FaultScene.h"
#include "Forms.h"
#include "StartedProgram.h"
#include "Unit1.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

// The body of an extractor that never ends by itself: two children, one of them a subshell
// with a child of its own, each pid added to `pids` (which also holds the wrapper's own).
QByteArray WrapperStartingChildren(const QString& pids)
{
    const QByteArray record = " & echo $! >> " + ShellQuoted(pids) + "\n";
    return "sleep 4711" + record + "(sleep 4713" + record + "wait)" + record + "sleep 4712" +
           record + "wait\n";
}

// The lines each wrapper adds to the pid list: itself and its four descendants.
constexpr int pidsPerWrapper = 5;

enum class Action
{
    Stop,
    Close,
};

struct ChildrenCase
{
    const char* name;
    Action action;
    bool parallel;
};

void PrintTo(const ChildrenCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class ToolChildren : public FaultScene, public ::testing::WithParamInterface<ChildrenCase>
{};

TEST_P(ToolChildren, EndWithTheTool)
{
    const ChildrenCase& scenario = GetParam();
    PutFixture("rar5_stored.rar", "a.rar");
    PutFixture("rar.rar", "b.rar");
    PutTool(QStringLiteral("rar.exe"), WrapperStartingChildren(PidFile()));
    Prepare();
    Options options;
    options.parallel = scenario.parallel;
    options.tasks = 2;
    Start(options);
    const int wrappers = scenario.parallel ? 2 : 1;
    ASSERT_TRUE(WaitUntil([&] { return StartedTools() >= wrappers * pidsPerWrapper; }))
        << StartedTools() << " pids recorded";

    if (scenario.action == Action::Stop) {
        Form1->btnStop->click();
        ASSERT_TRUE(WaitForRunEnd());
    } else {
        Form1->close();
        ASSERT_TRUE(WaitForRunEnd());
        EXPECT_TRUE(WaitUntil([] { return Application->Terminated(); }, 10s));
    }
    // Every recorded pid, the children's included, must be gone.
    ExpectInvariant();
}

INSTANTIATE_TEST_SUITE_P(Children, ToolChildren,
                         ::testing::Values(ChildrenCase{"StopButton", Action::Stop, false},
                                           ChildrenCase{"StopButtonParallel", Action::Stop, true},
                                           ChildrenCase{"CloseButton", Action::Close, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// SIGTERM closes the window as its close button does, during a run: the wrapper's children
// must end with the program's run, though the program never knew them.
TEST(ToolChildrenOfTheProgram, EndOnSigterm)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("program"));
    const QString chosen = base.filePath(QStringLiteral("chosen"));
    const QString pids = base.filePath(QStringLiteral("pids"));
    const QString errors = base.filePath(QStringLiteral("errors"));
    const QByteArray recordPid = "#!/bin/sh\necho $$ >> " + ShellQuoted(pids) + "\n";
    WriteFile(program + QStringLiteral("/rar.exe"), recordPid + WrapperStartingChildren(pids));
    WriteFile(program + QStringLiteral("/7z.exe"), recordPid + "exit 0\n");
    for (const char* tool : {"/rar.exe", "/7z.exe"}) {
        ASSERT_TRUE(QFile::setPermissions(program + QLatin1String(tool),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QFile fixture(QStringLiteral(VESSARYN_TEST_DATA "/rar.rar"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray source = fixture.readAll();
    WriteFile(chosen + QStringLiteral("/a.rar"), source);
    const auto recorded = [&] { return ReadText(pids).split(u'\n', Qt::SkipEmptyParts); };

    TStartedProgram vessaryn({QStringLiteral(VESSARYN_WITH_TEST_USER)},
                             {QStringLiteral("VESSARYN_TEST_PROGRAM_FOLDER=") + program,
                              QStringLiteral("VESSARYN_TEST_RUN_FOLDER=") + chosen},
                             errors);
    ASSERT_TRUE(vessaryn.Started());
    WaitUntil(
        [&] { return recorded().size() >= pidsPerWrapper || vessaryn.WaitForEnd(0ms).has_value(); },
        120s);
    ASSERT_EQ(recorded().size(), pidsPerWrapper) << "the extractor's children never all started\n"
                                                 << ReadText(errors).toStdString();

    ASSERT_EQ(kill(vessaryn.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return vessaryn.WaitForEnd(0ms).has_value(); }, 60s))
        << "still running after SIGTERM\n"
        << ReadText(errors).toStdString();
    const int status = *vessaryn.WaitForEnd(0ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(errors).toStdString();

    const auto left = [&] {
        QStringList running;
        for (const QString& pid : recorded()) {
            if (Alive(pid.toInt())) {
                running << pid;
            }
        }
        return running;
    };
    if (!WaitUntil([&] { return left().isEmpty(); }, 20s)) {
        const QStringList stayed = left();
        for (const QString& pid : stayed) {
            kill(pid.toInt(), SIGKILL);
        }
        ADD_FAILURE() << "left running: " << stayed.join(' ').toStdString();
    }
    EXPECT_EQ(TemporaryFoldersBelow(chosen), QStringList());
    QFile kept(chosen + QStringLiteral("/a.rar"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), source);
}

} // namespace

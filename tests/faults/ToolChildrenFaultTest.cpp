// An extractor that is a wrapper starting processes of its own, as a script around another
// extractor is: the stop button, closing the window and SIGTERM to the program must end them
// with the wrapper, not leave them running once the run is over.

#include "FaultScene.h"
#include "Forms.h"
#include "NativeName.h"
#include "Unit1.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace {

using namespace std::chrono_literals;

QByteArray ShellQuoted(const QString& path)
{
    QByteArray quoted = EncodeNativeName(path);
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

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

// The program itself, started as a desktop session starts it, and ended for good should the
// test end first.
class TRealProgram
{
public:
    TRealProgram(const QStringList& environment, const QString& errorFile)
    {
        std::vector<QByteArray> variables;
        variables.reserve(static_cast<std::size_t>(environment.size()));
        for (const QString& variable : environment) {
            variables.push_back(EncodeNativeName(variable));
        }
        std::vector<char*> envp;
        envp.reserve(variables.size());
        for (QByteArray& variable : variables) {
            envp.push_back(variable.data());
        }
        for (char** inherited = environ; *inherited != nullptr; ++inherited) {
            envp.push_back(*inherited);
        }
        envp.push_back(nullptr);
        QByteArray path(VESSARYN_WITH_TEST_USER);
        char* argv[] = {path.data(), nullptr};
        const QByteArray errors = EncodeNativeName(errorFile);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // As from a fresh shell: what the test runner blocks must not decide the signal's fate.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data()) != 0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) {
            pidfd = pidfd_open(pid, 0);
        }
    }
    ~TRealProgram()
    {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pidfd >= 0) {
            close(pidfd);
        }
    }
    TRealProgram(const TRealProgram&) = delete;
    TRealProgram& operator=(const TRealProgram&) = delete;

    [[nodiscard]] bool Started() const { return pid > 0 && pidfd >= 0; }
    [[nodiscard]] pid_t Pid() const { return pid; }

    // The wait status once the program has ended; nothing while it runs.
    std::optional<int> Ended()
    {
        pollfd ended{pidfd, POLLIN, 0};
        if (!status && poll(&ended, 1, 0) == 1) {
            int waited = 0;
            if (waitpid(pid, &waited, 0) == pid) {
                status = waited;
            }
        }
        return status;
    }

private:
    pid_t pid = -1;
    int pidfd = -1;
    std::optional<int> status;
};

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
    QFile fixture(QStringLiteral(VESSARYN_CONVERSION_FIXTURES "/rar.rar"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray source = fixture.readAll();
    WriteFile(chosen + QStringLiteral("/a.rar"), source);
    const auto recorded = [&] { return ReadText(pids).split(u'\n', Qt::SkipEmptyParts); };

    TRealProgram vessaryn({QStringLiteral("VESSARYN_TEST_PROGRAM_FOLDER=") + program,
                           QStringLiteral("VESSARYN_TEST_RUN_FOLDER=") + chosen},
                          errors);
    ASSERT_TRUE(vessaryn.Started());
    WaitUntil([&] { return recorded().size() >= pidsPerWrapper || vessaryn.Ended(); }, 120s);
    ASSERT_EQ(recorded().size(), pidsPerWrapper) << "the extractor's children never all started\n"
                                                 << ReadText(errors).toStdString();

    ASSERT_EQ(kill(vessaryn.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return vessaryn.Ended().has_value(); }, 60s))
        << "still running after SIGTERM\n"
        << ReadText(errors).toStdString();
    const int status = *vessaryn.Ended();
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

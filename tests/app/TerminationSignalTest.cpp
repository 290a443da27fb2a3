// The program as a desktop session, `kill` or Ctrl+C ends it: started as its own process,
// offscreen, and sent SIGTERM, SIGINT or SIGHUP from outside.

#include "NativeName.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace {

using namespace std::chrono_literals;

struct SignalCase
{
    const char* name;
    int signal;
};

const SignalCase signalCases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// A program started for a test, killed and reaped should the test end before it does.
class StartedProgram
{
public:
    StartedProgram(const QString& program, const QStringList& environment, const QString& errorFile)
    {
        std::vector<QByteArray> variables;
        variables.reserve(static_cast<std::size_t>(environment.size()));
        for (const QString& variable : environment) {
            variables.push_back(variable.toLocal8Bit());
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
        QByteArray path = EncodeNativeName(program);
        char* argv[] = {path.data(), nullptr};
        const QByteArray errors = EncodeNativeName(errorFile);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Started as from a fresh shell: whatever the test runner ignores or blocks must not
        // decide what the program makes of the signals.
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
    ~StartedProgram()
    {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pidfd >= 0) {
            close(pidfd);
        }
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    [[nodiscard]] bool Started() const { return pid > 0 && pidfd >= 0; }
    [[nodiscard]] pid_t Pid() const { return pid; }

    // The wait status once the program has ended, or nothing when it is still running after
    // `limit`.
    std::optional<int> WaitForEnd(std::chrono::milliseconds limit)
    {
        pollfd ended{pidfd, POLLIN, 0};
        if (!status && poll(&ended, 1, static_cast<int>(limit.count())) == 1) {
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

// True once the program has put its own handler in place for every one of the signals.
bool CatchesTheSignals(pid_t pid)
{
    const QString status = ReadText(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf(QStringLiteral("SigCgt:"));
    if (at < 0) {
        return false;
    }
    bool ok = false;
    const qulonglong caught =
        status.mid(at + 7).section(u'\n', 0, 0).trimmed().toULongLong(&ok, 16);
    const auto bit = [](int signal) { return 1ULL << (signal - 1); };
    return ok && (caught & bit(SIGTERM)) != 0 && (caught & bit(SIGINT)) != 0 &&
           (caught & bit(SIGHUP)) != 0;
}

bool Alive(int pid)
{
    const QString stat = ReadText(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype afterName = stat.lastIndexOf(u')');
    return afterName >= 0 && stat.mid(afterName + 2, 1) != QStringLiteral("Z");
}

std::string Describe(const std::optional<int>& status)
{
    if (!status) {
        return "still running";
    }
    if (WIFSIGNALED(*status)) {
        return "ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(*status));
}

// The program with rar.exe (the real stand-in) and a 7z.exe that never ends, as a large archive
// takes its time; each start of a tool adds its pid to a list.
class TerminationSignal : public testing::TestWithParam<SignalCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        const QByteArray recordPid = "#!/bin/sh\necho $$ >> '" + EncodeNativeName(Pids()) + "'\n";
        PutTool(QStringLiteral("rar.exe"), recordPid + "exec '" VESSARYN_RAR_EXE "' \"$@\"\n");
        PutTool(QStringLiteral("7z.exe"), recordPid + "exec '" FAKE_TOOL "' --touch '" +
                                              EncodeNativeName(Path(QStringLiteral("packing"))) +
                                              "' --sleep 600000\n");
    }

    QString Path(const QString& relative) const { return base.filePath(relative); }
    QString Pids() const { return Path(QStringLiteral("pids")); }
    std::string Errors() const { return ReadText(Path(QStringLiteral("errors"))).toStdString(); }

    // The program, with a run over `runFolder` started as soon as its window is up, if given.
    std::unique_ptr<StartedProgram> Start(const QString& runFolder = QString()) const
    {
        QStringList environment{QStringLiteral("VESSARYN_TEST_PROGRAM_FOLDER=") +
                                Path(QStringLiteral("program"))};
        if (!runFolder.isEmpty()) {
            environment << QStringLiteral("VESSARYN_TEST_RUN_FOLDER=") + runFolder;
        }
        return std::make_unique<StartedProgram>(QStringLiteral(VESSARYN_WITH_TEST_USER),
                                                environment, Path(QStringLiteral("errors")));
    }

    QTemporaryDir base;

private:
    void PutTool(const QString& name, const QByteArray& script) const
    {
        const QString path = Path(QStringLiteral("program/") + name);
        WriteFile(path, script);
        ASSERT_TRUE(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
};

TEST_P(TerminationSignal, WithNoRunGoingEndsTheProgramAtOnce)
{
    const std::unique_ptr<StartedProgram> program = Start();
    ASSERT_TRUE(program->Started());
    WaitUntil(
        [&] { return CatchesTheSignals(program->Pid()) || program->WaitForEnd(0ms).has_value(); });
    ASSERT_TRUE(CatchesTheSignals(program->Pid()))
        << "the program never caught the signals; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Errors();

    ASSERT_EQ(kill(program->Pid(), GetParam().signal), 0);
    const std::optional<int> status = program->WaitForEnd(20s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << Describe(status) << "\n"
        << Errors();
}

// The signal stops the run as closing the window does, and the program ends once the run has
// cleaned up after itself.
TEST_P(TerminationSignal, DuringARunEndsItAsClosingTheWindowDoes)
{
    const QString chosen = Path(QStringLiteral("chosen"));
    QFile fixture(QStringLiteral(VESSARYN_CONVERSION_FIXTURES "/rar.rar"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray source = fixture.readAll();
    WriteFile(chosen + QStringLiteral("/a.rar"), source);

    const std::unique_ptr<StartedProgram> program = Start(chosen);
    ASSERT_TRUE(program->Started());
    const QString packing = Path(QStringLiteral("packing"));
    WaitUntil([&] { return QFileInfo::exists(packing) || program->WaitForEnd(0ms).has_value(); },
              120s);
    ASSERT_TRUE(QFileInfo::exists(packing))
        << "7z.exe never started; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Errors();
    QStringList tools = ReadText(Pids()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(tools.size(), 2) << "expected rar.exe and 7z.exe";
    const int packer = tools.last().toInt();
    ASSERT_TRUE(Alive(packer));

    ASSERT_EQ(kill(program->Pid(), GetParam().signal), 0);
    // Once the stop has reached the tool, the close is under way: a second signal changes
    // nothing about how it ends.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(packer); }, 20s)) << "7z.exe was left running";
    kill(program->Pid(), GetParam().signal);
    const std::optional<int> status = program->WaitForEnd(20s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << Describe(status) << "\n"
        << Errors();

    tools = ReadText(Pids()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& pid : tools) {
        if (Alive(pid.toInt())) {
            ADD_FAILURE() << "tool " << pid.toStdString() << " left running";
            kill(pid.toInt(), SIGKILL);
        }
    }
    QStringList left;
    QDirIterator it(chosen, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        left << it.next().mid(chosen.size() + 1);
    }
    left.sort();
    EXPECT_EQ(left, QStringList{QStringLiteral("a.rar")}) << "no temporary folder may remain";
    QFile kept(chosen + QStringLiteral("/a.rar"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), source);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, testing::ValuesIn(signalCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace

/*
 * Starts a command with posix_spawn, with its standard streams redirected and its signal state
 * reset, then holds a pidfd watch on it so a test can wait with a time limit. The wait status is
 * cached after the single waitpid, and the destructor kills and reaps the process only while no
 * status has been collected.
 */
#include "StartedProgram.h"

#include "NativeName.h"

#include <QByteArray>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace {

// The strings' bytes, and a NULL-terminated array of pointers into them as exec wants it.
class TExecStrings
{
public:
    explicit TExecStrings(const QStringList& strings)
    {
        bytes.reserve(static_cast<std::size_t>(strings.size()));
        for (const QString& string : strings) {
            bytes.push_back(EncodeNativeName(string));
        }
        // Pointers are taken only after every string is in place, and the reserve keeps the vector
        // from growing while they are added.
        for (QByteArray& string : bytes) {
            pointers.push_back(string.data());
        }
    }
    // The pointers lead into this object's own strings.
    TExecStrings(const TExecStrings&) = delete;
    TExecStrings& operator=(const TExecStrings&) = delete;

    // The pointers, followed by `more` up to its NULL, and a NULL.
    std::vector<char*> Pointers(char* const* more = nullptr) const
    {
        std::vector<char*> all = pointers;
        // Walks `more` up to its NULL; passing environ appends the inherited environment after the
        // given entries.
        for (; more != nullptr && *more != nullptr; ++more) {
            all.push_back(*more);
        }
        all.push_back(nullptr);
        return all;
    }

private:
    std::vector<QByteArray> bytes;
    std::vector<char*> pointers;
};

} // namespace

TStartedProgram::TStartedProgram(const QStringList& command, const QStringList& environment,
                                 const QString& errorFile)
{
    const TExecStrings arguments(command);
    const TExecStrings variables(environment);
    std::vector<char*> argv = arguments.Pointers();
    std::vector<char*> envp = variables.Pointers(environ);
    const QByteArray errors = EncodeNativeName(errorFile);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // What the test runner blocks or ignores must not decide what the program makes of a signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // An empty command leaves argv with only its NULL, so nothing is spawned; pid then stays -1
    // and no watch is made, so Started is false and WaitForEnd returns nothing.
    if (argv.front() == nullptr ||
        posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        watch.emplace(pid);
    }
}

TStartedProgram::~TStartedProgram()
{
    // Only a process not yet reaped through WaitForEnd is killed here, so a collected pid is never
    // signalled.
    if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::optional<int> TStartedProgram::WaitForEnd(std::chrono::milliseconds limit)
{
    if (!status && watch && watch->WaitForEnd(limit)) {
        int waited = 0;
        if (waitpid(pid, &waited, 0) == pid) {
            status = waited;
        }
    }
    return status;
}

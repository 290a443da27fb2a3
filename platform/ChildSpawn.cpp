#include "ChildSpawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace process_internal {

namespace {

// One of posix_spawn's set-up objects, from its init call to its destroy call.
template <class Object, int (*init)(Object*), int (*destroy)(Object*)> class SpawnObject
{
public:
    SpawnObject() { init(&object_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    ~SpawnObject() { destroy(&object_); }
    Object* Get() { return &object_; }

private:
    Object object_{};
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

SpawnedChild SpawnChild(const char* path, char* const* argv, char* const* envp,
                        const char* directory)
{
    // No terminal and no input: a tool that asks a question reads end-of-file and must give up
    // instead of hanging the conversion.
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors opened elsewhere without O_CLOEXEC (by Qt or by another thread) must not leak.
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
    if (directory != nullptr)
        ::posix_spawn_file_actions_addchdir_np(actions.Get(), directory);

    // Whatever this program ignores or blocks (Qt blocks some signals in its threads) is no
    // business of the tool: it starts as if from a fresh shell.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.Get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.Get(), &all);
    ::posix_spawnattr_setflags(attributes.Get(),
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    SpawnedChild child;
    const int error = ::posix_spawn(&child.pid, path, actions.Get(), attributes.Get(), argv,
                                    envp != nullptr ? envp : environ);
    if (error != 0) {
        child.error = ErrorFromErrno(error);
        return child;
    }

    // The child cannot be reaped before we do, so its pid still names it here.
    child.pidfd = UniqueFd(::pidfd_open(child.pid, 0));
    if (!child.pidfd.Valid()) {
        child.error = ErrorFromErrno(errno);
        ::kill(child.pid, SIGKILL);
        while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return child;
}

} // namespace process_internal

#include "ChildStatus.h"

#include <cerrno>
#include <sys/wait.h>

namespace process_internal {

namespace {

// What waitid says of the child behind `pidfd` without waiting (si_pid 0 while it runs), asked
// again when a signal interrupts it; nullopt when the child cannot be waited for.
std::optional<siginfo_t> LookAt(int pidfd, int options)
{
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                    WEXITED | WNOHANG | options) != 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return info;
}

DWORD ExitCodeOf(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return static_cast<DWORD>(info.si_status);
    return 128 + static_cast<DWORD>(info.si_status);
}

} // namespace

std::optional<DWORD> TryReap(int pidfd)
{
    const std::optional<siginfo_t> info = LookAt(pidfd, 0);
    if (!info)
        return DWORD{255};
    if (info->si_pid == 0)
        return std::nullopt;
    return ExitCodeOf(*info);
}

std::optional<pid_t> EndedChild(int pidfd)
{
    const std::optional<siginfo_t> info = LookAt(pidfd, WNOWAIT);
    if (!info)
        return pid_t{0};
    if (info->si_pid == 0)
        return std::nullopt;
    return info->si_pid;
}

} // namespace process_internal

#include "ChildProcess.h"

#include "ChildReaper.h"
#include "ChildStatus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <utility>

namespace process_internal {

ChildProcess::ChildProcess(UniqueFd pidfd, pid_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}

ChildProcess::~ChildProcess()
{
    const std::lock_guard lock(mutex_);
    if (!exitCode_ && !TryReap(pidfd_.Get()))
        ChildReaper::Instance().Adopt(std::move(pidfd_));
}

DWORD ChildProcess::Wait(DWORD milliseconds) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        }
        pollfd fd{pidfd_.Get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeout);
        if (ready > 0)
            return WAIT_OBJECT_0;
        if (ready == 0) {
            // poll may wake a little early on a coarse clock: only a passed deadline counts.
            if (milliseconds != INFINITE && Clock::now() >= deadline)
                return WAIT_TIMEOUT;
            continue;
        }
        if (errno != EINTR) {
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
        }
    }
}

DWORD ChildProcess::ExitCode()
{
    const std::lock_guard lock(mutex_);
    if (!exitCode_)
        exitCode_ = TryReap(pidfd_.Get());
    return exitCode_.value_or(STILL_ACTIVE);
}

// The child leads a session and a process group of its own, and what it starts stays in that
// group unless it leaves on purpose: a wrapper's children go with it. Until we reap the child,
// nobody else does, so its pid, and with it the group's id, cannot name anybody else, even once
// the child has died: the group is killed also when only the children are left.
BOOL ChildProcess::Kill()
{
    const std::lock_guard lock(mutex_);
    if (exitCode_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::kill(-pid_, SIGKILL) != 0) {
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

} // namespace process_internal

#pragma once

#include "UniqueFd.h"
#include "WinProcess.h"

#include <mutex>
#include <optional>
#include <sys/types.h>

// Behind WinProcess.h; the converter does not use it.

namespace process_internal {

// A child we started, as its process handle reaches it: waited on through its pidfd, reaped at
// most once, killed with its process group.
class ChildProcess
{
public:
    ChildProcess(UniqueFd pidfd, pid_t pid);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that still runs is handed to the reaper, so that it never stays a zombie.
    ~ChildProcess();

    // WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT after `milliseconds` (INFINITE waits
    // for ever), WAIT_FAILED when the wait itself fails.
    DWORD Wait(DWORD milliseconds) const;

    // STILL_ACTIVE while the child runs, afterwards the code it ended with.
    DWORD ExitCode();

    // Kills the child's process group; FALSE once the child has been reaped.
    BOOL Kill();

private:
    std::mutex mutex_;
    UniqueFd pidfd_;                // never changes while handles exist
    pid_t pid_;                     // also the id of its group and session
    std::optional<DWORD> exitCode_; // set once the child is reaped; guarded by mutex_
};

} // namespace process_internal

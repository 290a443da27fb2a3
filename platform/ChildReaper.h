#pragma once

#include "UniqueFd.h"

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// Behind WinProcess.h; the converter does not use it.

namespace process_internal {

// Waits in the background for children whose handles were closed while they still ran, so that
// none of them stays a zombie. One thread for all of them, started with the first child.
class ChildReaper
{
public:
    static ChildReaper& Instance();

    // Takes over the pidfd of a child that still runs and reaps the child once it has ended.
    void Adopt(UniqueFd pidfd);

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

private:
    ChildReaper();
    ~ChildReaper();

    void Wake() const;
    void Run(const std::stop_token& stop);

    std::mutex mutex_;
    std::vector<UniqueFd> pending_; // guarded by mutex_
    UniqueFd wake_;
    // Last, so that it starts after and stops before everything it uses.
    std::jthread worker_;
};

} // namespace process_internal

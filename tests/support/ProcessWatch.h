#pragma once

#include <chrono>
#include <sys/types.h>

// Watches a process by its pid from while it is known to run, so that its end can be seen even
// after someone else has reaped it.
class TProcessWatch
{
public:
    explicit TProcessWatch(pid_t pid);
    ~TProcessWatch();
    TProcessWatch(const TProcessWatch&) = delete;
    TProcessWatch& operator=(const TProcessWatch&) = delete;

    // False when `pid` named no process to watch.
    [[nodiscard]] bool Valid() const { return fd >= 0; }
    // Whether the process has ended by now.
    [[nodiscard]] bool Ended() const;
    // Waits up to `limit` for the process to end; true once it has.
    [[nodiscard]] bool WaitForEnd(std::chrono::milliseconds limit) const;

private:
    int fd;
};

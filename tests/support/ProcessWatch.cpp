/*
 * Holds a pidfd opened for the pid and polls it, because a pidfd turns readable once its process
 * has ended, whether or not it was reaped yet.
 */
#include "ProcessWatch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

TProcessWatch::TProcessWatch(pid_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

TProcessWatch::~TProcessWatch()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

bool TProcessWatch::Ended() const
{
    return WaitForEnd(std::chrono::milliseconds(0));
}

bool TProcessWatch::WaitForEnd(std::chrono::milliseconds limit) const
{
    pollfd ended{fd, POLLIN, 0};
    return ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
}

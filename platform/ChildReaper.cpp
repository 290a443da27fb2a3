#include "ChildReaper.h"

#include "ChildStatus.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

namespace process_internal {

ChildReaper& ChildReaper::Instance()
{
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper()
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      worker_([this](const std::stop_token& stop) { Run(stop); })
{}

ChildReaper::~ChildReaper()
{
    worker_.request_stop();
    Wake();
}

void ChildReaper::Adopt(UniqueFd pidfd)
{
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(std::move(pidfd));
    }
    Wake();
}

void ChildReaper::Wake() const
{
    const std::uint64_t one = 1;
    while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ChildReaper::Run(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}};
        {
            const std::lock_guard lock(mutex_);
            for (const UniqueFd& fd : pending_)
                fds.push_back({fd.Get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue; // EINTR: look again
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(wake_.Get(), &count, sizeof count);
        }
        // Only this thread removes entries, so the first fds.size() - 1 are still the ones
        // polled; walking backwards keeps their indices valid while erasing.
        const std::lock_guard lock(mutex_);
        for (std::size_t i = fds.size() - 1; i > 0; --i) {
            const std::optional<pid_t> ended =
                fds[i].revents != 0 ? EndedChild(fds[i].fd) : std::nullopt;
            if (!ended)
                continue;
            // The descriptor goes before the child is reaped, so that whoever sees the child
            // gone sees nothing of it open here either; until the reap its pid stays its own.
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i - 1));
            siginfo_t info{};
            // WNOHANG: should anyone else ever reap it first, the pid may name a new child of
            // ours, and waiting for that one here would hold the lock for its whole run.
            while (*ended > 0 &&
                   ::waitid(P_PID, static_cast<id_t>(*ended), &info, WEXITED | WNOHANG) != 0 &&
                   errno == EINTR) {
            }
        }
    }
}

} // namespace process_internal

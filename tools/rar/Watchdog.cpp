/*
 * Runs a background thread, started by the constructor, that polls the progress counter every 250
 * ms; each change resets a CPU-time baseline, and spending more than the budget past that baseline
 * without a change ends the process. A stop request on the jthread, as its destruction makes, ends
 * the loop.
 */
#include "Watchdog.h"

#include "ExitCode.h"

#include <ctime>
#include <string_view>
#include <unistd.h>

namespace rar {
namespace {

constexpr std::chrono::milliseconds pollInterval{250};

std::chrono::nanoseconds processCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

Watchdog::Watchdog(std::chrono::milliseconds budget)
    : budget_(budget), thread_([this](const std::stop_token& stop) { watch(stop); })
{}

void Watchdog::watch(const std::stop_token& stop)
{
    std::uint64_t seen = progress_.load(std::memory_order_relaxed);
    std::chrono::nanoseconds lastProgress = processCpuTime();
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate is always false, so the wait ends only on timeout or a stop request.
        wake_.wait_for(lock, stop, pollInterval, [] { return false; });
        if (stop.stop_requested()) {
            return;
        }
        const std::uint64_t now = progress_.load(std::memory_order_relaxed);
        const std::chrono::nanoseconds cpu = processCpuTime();
        if (now != seen) {
            seen = now;
            // Example: with a 10 s budget and the last change seen at 3 s of CPU, the first poll
            // past 13 s exits.
            lastProgress = cpu;
        } else if (cpu - lastProgress > budget_) {
            // The stuck thread holds libarchive's state; nothing can be unwound safely.
            constexpr std::string_view message =
                "rar.exe: extraction stopped making progress; the archive is damaged\n";
            [[maybe_unused]] const auto written =
                write(STDERR_FILENO, message.data(), message.size());
            _exit(static_cast<int>(ExitCode::Fatal));
        }
    }
}

} // namespace rar

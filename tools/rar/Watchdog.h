#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace rar {

// Ends the process with exit code 2 once it has spent `budget` of CPU time without a sign of
// progress. Some damaged archives send libarchive 3.6.2 into an endless loop inside a single
// call, and an unattended conversion must not stall on them. CPU time rather than wall time,
// so a slow or busy disk never trips it.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::milliseconds budget);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Called whenever the extraction moves on: a header read, bytes produced.
    void progressed() noexcept { progress_.fetch_add(1, std::memory_order_relaxed); }

private:
    void watch(const std::stop_token& stop);

    std::chrono::milliseconds budget_;
    std::atomic<std::uint64_t> progress_{0};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

} // namespace rar

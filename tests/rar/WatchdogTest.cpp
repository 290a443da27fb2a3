// No archive at hand loops libarchive 3.6.2 forever, so the watchdog is tried on a loop of our
// own: one that burns CPU time without progress must end with exit code 2, and one that keeps
// reporting progress must not be stopped.

#include "Watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

namespace rartest {
namespace {

using namespace std::chrono_literals;

void burnCpu(std::chrono::milliseconds cpu, rar::Watchdog* progress)
{
    std::atomic<std::uint64_t> sink{0};
    const std::clock_t end =
        std::clock() + static_cast<std::clock_t>(cpu.count()) * CLOCKS_PER_SEC / 1000;
    while (std::clock() < end) {
        sink.fetch_add(1, std::memory_order_relaxed);
        if (progress != nullptr) {
            progress->progressed();
        }
    }
}

TEST(WatchdogDeathTest, ALoopWithoutProgressEndsWithExitCodeTwo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rar::Watchdog watchdog(300ms);
            burnCpu(30s, nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(2), "stopped making progress");
}

TEST(WatchdogDeathTest, ProgressKeepsTheRunAlive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rar::Watchdog watchdog(300ms);
            burnCpu(1500ms, &watchdog);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace rartest

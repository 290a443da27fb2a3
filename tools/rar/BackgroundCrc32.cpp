/*
 * Hands each block to a worker thread through two counters: begin() publishes the block and bumps
 * the request count, the worker folds it into the running CRC and stores the count it served, and
 * finish() waits until the completed count catches up. Only one block span is held, so each
 * begin() must be followed by finish() before the next. Both sides spin briefly before falling
 * back to an atomic wait.
 */
#include "BackgroundCrc32.h"

#include <libdeflate.h>

namespace rar {
namespace {

// Blocks arrive every few dozen microseconds while a file is written; a short spin before
// sleeping saves the cost of a futex wake-up per block.
constexpr int spinRounds = 20000;

// Returns true as soon as `ready` holds within the spin budget, false when the caller should block
// instead.
template <typename Ready> bool spinUntil(Ready ready)
{
    for (int i = 0; i < spinRounds; ++i) {
        if (ready()) {
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    return false;
}

} // namespace

BackgroundCrc32::BackgroundCrc32() : worker_([this](const std::stop_token& stop) { work(stop); }) {}

BackgroundCrc32::~BackgroundCrc32()
{
    worker_.request_stop();
    // Bumping the request count wakes a worker blocked in wait, which then sees the stop request
    // and returns so the jthread can join.
    requested_.fetch_add(1, std::memory_order_release);
    requested_.notify_one();
}

void BackgroundCrc32::reset() noexcept
{
    crc_ = 0;
}

void BackgroundCrc32::begin(std::span<const unsigned char> block) noexcept
{
    block_ = block;
    requested_.fetch_add(1, std::memory_order_release);
    requested_.notify_one();
}

void BackgroundCrc32::finish() noexcept
{
    const std::uint64_t target = requested_.load(std::memory_order_relaxed);
    if (spinUntil([&] { return completed_.load(std::memory_order_acquire) == target; })) {
        return;
    }
    for (std::uint64_t done = completed_.load(std::memory_order_acquire); done != target;
         done = completed_.load(std::memory_order_acquire)) {
        completed_.wait(done, std::memory_order_acquire);
    }
}

void BackgroundCrc32::work(const std::stop_token& stop) noexcept
{
    std::uint64_t seen = 0;
    for (;;) {
        if (!spinUntil([&] { return requested_.load(std::memory_order_acquire) != seen; })) {
            requested_.wait(seen, std::memory_order_acquire);
        }
        seen = requested_.load(std::memory_order_acquire);
        if (stop.stop_requested()) {
            return;
        }
        crc_ = libdeflate_crc32(crc_, block_.data(), block_.size());
        completed_.store(seen, std::memory_order_release);
        completed_.notify_one();
    }
}

} // namespace rar

#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>

namespace rar {

// A CRC-32 over a stream of blocks, computed on a second core while the caller writes each
// block to disk. libarchive already spends one CRC pass on stored data (without comparing it),
// and a second pass on the same thread would make extraction markedly slower than bsdtar's.
class BackgroundCrc32
{
public:
    BackgroundCrc32();
    ~BackgroundCrc32();
    BackgroundCrc32(const BackgroundCrc32&) = delete;
    BackgroundCrc32& operator=(const BackgroundCrc32&) = delete;

    // Only while no block is in flight.
    void reset() noexcept;
    [[nodiscard]] std::uint32_t value() const noexcept { return crc_; }

    // `block` must stay valid and unchanged until finish() returns.
    void begin(std::span<const unsigned char> block) noexcept;
    void finish() noexcept;

private:
    void work(const std::stop_token& stop) noexcept;

    std::span<const unsigned char> block_;
    std::uint32_t crc_ = 0;
    std::atomic<std::uint64_t> requested_{0};
    std::atomic<std::uint64_t> completed_{0};
    std::jthread worker_;
};

} // namespace rar

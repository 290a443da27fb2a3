#pragma once

#include <array>
#include <blake2.h>
#include <cstdint>
#include <span>

namespace rar {

// RAR 5 stores a BLAKE2sp hash in place of the CRC32 when asked to. libarchive 3.6.2 checks it
// for compressed data only, so every entry's data is hashed here while it is written.
//
// libb2's own blake2sp starts a team of eight OpenMP threads for its lanes; the lanes are built
// here from its blake2s on the calling thread, as BLAKE2sp defines them.
class Blake2spCheck
{
public:
    static constexpr std::size_t hashSize = BLAKE2S_OUTBYTES;
    using Hash = std::array<unsigned char, hashSize>;

    Blake2spCheck();

    void add(std::span<const unsigned char> block);
    // Whether the data added so far hashes to `expected`; ends the check.
    [[nodiscard]] bool matches(const Hash& expected);

private:
    static constexpr std::size_t lanes = 8;
    static constexpr std::size_t stripe = lanes * BLAKE2S_BLOCKBYTES;

    std::array<blake2s_state, lanes> leaves_{};
    blake2s_state root_{};
    // The start of a stripe that is not whole yet: one block for each lane in turn.
    std::array<std::uint8_t, stripe> pending_{};
    std::size_t pendingSize_ = 0;
};

} // namespace rar

#pragma once

#include <array>
#include <blake2.h>
#include <span>

namespace rar {

// RAR 5 stores a BLAKE2sp hash in place of the CRC32 when asked to. libarchive 3.6.2 checks it
// for compressed data only, so stored data is hashed here while it is written.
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
    blake2sp_state state_{};
};

} // namespace rar

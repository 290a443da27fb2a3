#pragma once

#include "Blake2spCheck.h"
#include "VolumeSet.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rar {

// The checksums that an entry's header carries (CRC32, BLAKE2sp or both), computed over its
// bytes as they pass on their way to disk. libarchive checks some of them itself, but neither
// stored data nor a CRC32 whose value is 0, nor the bytes of a file copy, which it does not make.
class EntryChecksums
{
public:
    explicit EntryChecksums(const ExpectedEntry& expected);

    void add(std::span<const unsigned char> block);
    // Why the bytes added so far are not the entry's, or empty when they are; ends the check.
    [[nodiscard]] std::string_view mismatch();

private:
    std::optional<std::uint32_t> expectedCrc_;
    std::uint32_t crc_ = 0;
    std::optional<Blake2spCheck::Hash> expectedBlake2_;
    std::optional<Blake2spCheck> blake2_;
};

} // namespace rar

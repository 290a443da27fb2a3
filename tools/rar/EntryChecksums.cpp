/*
 * Feeds each block to whichever checksums the entry's header expects; mismatch() compares the CRC
 * first, then the BLAKE2sp hash, and reaching that comparison finalizes the hash, so mismatch() is
 * meant to be called once.
 */
#include "EntryChecksums.h"

#include <libdeflate.h>

namespace rar {

EntryChecksums::EntryChecksums(const ExpectedEntry& expected)
    : expectedCrc_(expected.crc), expectedBlake2_(expected.blake2)
{
    // The hash state is built only when a BLAKE2sp value is expected.
    if (expectedBlake2_) {
        blake2_.emplace();
    }
}

void EntryChecksums::add(std::span<const unsigned char> block)
{
    // libdeflate starts over when handed no buffer at all.
    if (expectedCrc_ && !block.empty()) {
        crc_ = libdeflate_crc32(crc_, block.data(), block.size());
    }
    if (blake2_) {
        blake2_->add(block);
    }
}

std::string_view EntryChecksums::mismatch()
{
    if (expectedCrc_ && crc_ != *expectedCrc_) {
        return "checksum error";
    }
    if (blake2_ && !blake2_->matches(*expectedBlake2_)) {
        return "checksum error (BLAKE2sp)";
    }
    return {};
}

} // namespace rar

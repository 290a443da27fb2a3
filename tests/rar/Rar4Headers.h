#pragma once

// Edits of the block headers of real RAR 4 archives, each made good again with its checksum, so
// that a test can show an archive as another RAR version or another volume would have written it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <zlib.h>

namespace rartest {

namespace rar4 {
constexpr std::size_t mainHeader = 7;
// The block after a main header that holds no comment.
constexpr std::size_t firstBlock = mainHeader + 13;
constexpr unsigned newNumbering = 0x0010;
constexpr unsigned firstVolume = 0x0100;
constexpr unsigned endVolumeNumber = 0x0008;
} // namespace rar4

inline unsigned rar4Field(const std::string& archive, std::size_t at, std::size_t size)
{
    unsigned value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(archive[at + i]);
    }
    return value;
}

inline void setRar4Field(std::string& archive, std::size_t at, std::size_t size, unsigned value)
{
    for (std::size_t i = 0; i < size; ++i) {
        archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xffU);
    }
}

// The low 16 bits of the CRC32 of the header from its type byte on.
inline void fixRar4HeaderCrc(std::string& archive, std::size_t block)
{
    const unsigned size = rar4Field(archive, block + 5, 2);
    const auto* bytes = reinterpret_cast<const Bytef*>(archive.data() + block + 2);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes, size - 2);
    setRar4Field(archive, block, 2, static_cast<unsigned>(crc & 0xffffU));
}

// The block at `block` without the flags in `flags`.
inline std::string withRar4FlagsCleared(std::string archive, std::size_t block, unsigned flags)
{
    setRar4Field(archive, block + 3, 2, rar4Field(archive, block + 3, 2) & ~flags);
    fixRar4HeaderCrc(archive, block);
    return archive;
}

// The file header at `block` as RAR 2 wrote it: without the extended times that RAR 3 and later
// add at the header's end, after the name (in a header with no large sizes and no salt).
inline std::string withoutExtendedTimes(std::string archive, std::size_t block)
{
    constexpr unsigned extendedTimes = 0x1000;
    constexpr std::size_t nameAt = 32;
    const unsigned size = rar4Field(archive, block + 5, 2);
    const unsigned nameSize = rar4Field(archive, block + 26, 2);
    archive.erase(block + nameAt + nameSize, size - nameAt - nameSize);
    setRar4Field(archive, block + 5, 2, nameAt + nameSize);
    return withRar4FlagsCleared(archive, block, extendedTimes);
}

} // namespace rartest

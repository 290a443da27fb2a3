/*
 * Provides the CRC and byte-order helpers and the bounded reader behind both scans. Every read and
 * skip is checked against the file size taken at opening.
 */
#include "VolumeReader.h"

#include <zlib.h>

namespace rar {

std::uint32_t crc32Of(std::span<const unsigned char> bytes)
{
    // Seeds zlib's crc32 with its own start value, giving the standard CRC32.
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t littleEndian(std::span<const unsigned char> bytes)
{
    std::uint32_t value = 0;
    // Works from the last byte down, so the first byte lands lowest: 34 12 gives 0x1234.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8U) | bytes[i];
    }
    return value;
}

VolumeReader::VolumeReader(const std::filesystem::path& path) : in_(path, std::ios::binary)
{
    std::error_code error;
    // Without a size no bound can be kept, so failbit makes good() false.
    size_ = std::filesystem::file_size(path, error);
    if (error) {
        in_.setstate(std::ios::failbit);
    }
}

std::optional<Bytes> VolumeReader::read(std::uint64_t count)
{
    // Past the end nothing is read and the position stays put.
    if (count > remaining()) {
        return std::nullopt;
    }
    Bytes bytes(count);
    if (!in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count))) {
        return std::nullopt;
    }
    position_ += count;
    return bytes;
}

bool VolumeReader::skip(std::uint64_t count)
{
    if (count > remaining()) {
        return false;
    }
    position_ += count;
    return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(position_)));
}

} // namespace rar

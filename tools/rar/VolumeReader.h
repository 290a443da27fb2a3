#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

namespace rar {

using Bytes = std::vector<unsigned char>;

// The CRC32 that both RAR formats use for their headers and data.
std::uint32_t crc32Of(std::span<const unsigned char> bytes);

// A number stored low byte first, as both formats store their fixed-size fields.
std::uint32_t littleEndian(std::span<const unsigned char> bytes);

// Reads a volume header by header, seeking over data areas, never past the file's end.
class VolumeReader
{
public:
    explicit VolumeReader(const std::filesystem::path& path);

    [[nodiscard]] bool good() const { return in_.good(); }
    [[nodiscard]] std::uint64_t remaining() const { return size_ - position_; }

    // The next `count` bytes, or nothing when fewer are left.
    std::optional<Bytes> read(std::uint64_t count);
    // Moves on by `count` bytes; false when fewer are left.
    bool skip(std::uint64_t count);

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

} // namespace rar

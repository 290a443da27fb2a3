#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rartest {

// Where one file header of a real RAR 5 volume keeps what a test may change.
struct Rar5FileHeader
{
    // The header's own CRC32, which covers the header from its size field to its end.
    std::size_t headerCrc = 0;
    std::size_t headerEnd = 0;
    // The file's CRC32 field, when the header has one.
    std::optional<std::size_t> fileCrc;
    std::size_t data = 0;
    std::size_t dataSize = 0;
};

// The file headers of the RAR 5 volume `bytes`, in order.
std::vector<Rar5FileHeader> rar5FileHeaders(const std::string& bytes);

// Sets the file CRC32 of `header` to `value` and makes the header's own CRC32 match again: a
// header as RAR could have written it.
void setFileCrc(std::string& bytes, const Rar5FileHeader& header, std::uint32_t value);

} // namespace rartest

/*
 * Walks the headers of a RAR 5 volume and records, for each file header, the offsets that a test
 * may patch. It can then rewrite a file's CRC32 and make the header's own CRC32 match again.
 * rar5FileHeaders starts after the 8-byte signature and reads each header's size, type and flags
 * as variable-length numbers through Reader. It then jumps past the data area to the next header,
 * and stops at the end header or the end of the bytes. setFileCrc takes one of those records and
 * needs its fileCrc to be set.
 */
#include "Rar5Headers.h"

#include <stdexcept>
#include <zlib.h>

namespace rartest {
namespace {

constexpr std::size_t signatureSize = 8;
constexpr std::uint64_t fileHeader = 2;
constexpr std::uint64_t endHeader = 5;
constexpr std::uint64_t hasExtraArea = 0x0001;
constexpr std::uint64_t hasDataArea = 0x0002;
constexpr std::uint64_t fileHasTime = 0x0002;
constexpr std::uint64_t fileHasCrc = 0x0004;

class Reader
{
public:
    Reader(const std::string& bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    // Reads a little-endian base-128 number: seven bits per byte, lowest group first, with the
    // high bit set on every byte but the last. For example, 0xAC 0x02 gives 300. A number still
    // going after ten bytes throws, and bytes_.at throws std::out_of_range if the input ends
    // mid-number.
    std::uint64_t vint()
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes_.at(at_++));
            value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
            if ((byte & 0x80U) == 0) {
                return value;
            }
        }
        throw std::runtime_error("not a RAR 5 number");
    }

    // Not bounds-checked; the next vint is what catches a position past the end.
    void skip(std::size_t count) { at_ += count; }
    [[nodiscard]] std::size_t at() const { return at_; }

private:
    const std::string& bytes_;
    std::size_t at_;
};

// Little-endian, overwriting bytes in place; at() throws if the four bytes run past the end.
void putUint32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xffU);
    }
}

} // namespace

std::vector<Rar5FileHeader> rar5FileHeaders(const std::string& bytes)
{
    std::vector<Rar5FileHeader> headers;
    std::size_t at = signatureSize;
    while (at < bytes.size()) {
        Rar5FileHeader header;
        // A header starts with its 4-byte CRC32, so the header's start is also where that CRC is
        // stored; the size number follows it.
        header.headerCrc = at;
        Reader reader(bytes, at + 4);
        const std::uint64_t size = reader.vint();
        // The size counts the bytes after the size field, so the end is measured from where the
        // reader stands once the size is read.
        header.headerEnd = reader.at() + size;
        const std::uint64_t type = reader.vint();
        const std::uint64_t flags = reader.vint();
        if ((flags & hasExtraArea) != 0) {
            // The extra area sits at the header's end, so only its size is read here, to move past
            // it.
            reader.vint();
        }
        header.dataSize = (flags & hasDataArea) != 0 ? reader.vint() : 0;
        header.data = header.headerEnd;
        if (type == fileHeader) {
            const std::uint64_t fileFlags = reader.vint();
            reader.vint(); // unpacked size
            reader.vint(); // attributes
            if ((fileFlags & fileHasTime) != 0) {
                // The modification time is a fixed four bytes, not a vint.
                reader.skip(4);
            }
            if ((fileFlags & fileHasCrc) != 0) {
                // Records where the 4-byte CRC lies; its value is never read.
                header.fileCrc = reader.at();
            }
            headers.push_back(header);
        }
        if (type == endHeader) {
            break;
        }
        // Every non-end header, such as the main header, is skipped the same way, past its data
        // area.
        at = header.data + header.dataSize;
    }
    return headers;
}

void setFileCrc(std::string& bytes, const Rar5FileHeader& header, std::uint32_t value)
{
    // value() throws std::bad_optional_access for a header without a file CRC field.
    putUint32(bytes, header.fileCrc.value(), value);
    // The header CRC covers everything after its own four bytes up to headerEnd, which includes
    // the file CRC just written, so it must be recomputed second.
    const std::size_t covered = header.headerCrc + 4;
    putUint32(bytes, header.headerCrc,
              static_cast<std::uint32_t>(crc32(
                  crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()) + covered,
                  static_cast<uInt>(header.headerEnd - covered))));
}

} // namespace rartest

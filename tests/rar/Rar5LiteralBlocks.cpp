#include "Rar5LiteralBlocks.h"

#include <array>
#include <cstdint>

namespace rartest {
namespace {

// Block flags: the tables follow the header; this is the file's last block; how many bytes
// hold the block's size, less one; how many bits of the last byte are used, less one.
constexpr unsigned tablesFollow = 0x80;
constexpr unsigned lastBlock = 0x40;
constexpr unsigned sizeBytesShift = 3;
constexpr unsigned wholeLastByte = 7;
constexpr unsigned headerCheck = 0x5a;

// Well below the 16 MiB that three size bytes can hold.
constexpr std::size_t blockContent = std::size_t{1} << 20U;

// The code lengths of the 20 symbols that encode the main tables, four bits each: symbol 8
// (a code length of 8) and symbol 19 (a run of 11 to 138 zero lengths) get one bit each.
constexpr std::array<unsigned char, 10> lengthCodeLengths{0x00, 0x00, 0x00, 0x00, 0x10,
                                                          0x00, 0x00, 0x00, 0x00, 0x01};

// The 430 code lengths of the main tables through those two symbols: 256 times "8" (bit 0) for
// the byte values, then 174 zeros for every other symbol as two runs, 138 and 36, each a 1 bit
// and seven bits of run length less 11. 272 bits, so the literals start on a whole byte.
std::string mainTableLengths()
{
    std::string bits(32, '\0');
    bits += static_cast<char>(0x80U | (138U - 11U));
    bits += static_cast<char>(0x80U | (36U - 11U));
    return bits;
}

std::string blockHeader(unsigned flags, std::size_t size)
{
    unsigned sizeBytes = 1;
    while (sizeBytes < 3 && (size >> (8 * sizeBytes)) != 0) {
        ++sizeBytes;
    }
    flags |= ((sizeBytes - 1) << sizeBytesShift) | wholeLastByte;
    unsigned check = headerCheck ^ flags;
    std::string sizeField;
    for (unsigned i = 0; i < sizeBytes; ++i) {
        const auto byte = static_cast<unsigned char>(size >> (8 * i));
        check ^= byte;
        sizeField += static_cast<char>(byte);
    }
    std::string header;
    header += static_cast<char>(flags);
    header += static_cast<char>(check & 0xffU);
    return header + sizeField;
}

} // namespace

std::string literalOnlyBlocks(std::string_view content)
{
    std::string data;
    data.reserve(content.size() + content.size() / blockContent * 8 + 64);
    bool first = true;
    do {
        const std::string_view part = content.substr(0, blockContent);
        content.remove_prefix(part.size());
        std::string tables;
        if (first) {
            tables.assign(lengthCodeLengths.begin(), lengthCodeLengths.end());
            tables += mainTableLengths();
        }
        const unsigned flags = (first ? tablesFollow : 0U) | (content.empty() ? lastBlock : 0U);
        data += blockHeader(flags, tables.size() + part.size());
        data += tables;
        data += part;
        first = false;
    } while (!content.empty());
    return data;
}

} // namespace rartest

/*
 * Writes a single-volume RAR 5 archive to a stream. The constructor emits the signature and main
 * header, each add call emits one file header followed at once by its data, and finish emits the
 * end header and flushes. Every header goes through writeHeader, which puts the body's size and a
 * CRC32 in front of it. The public add variants only fill an Entry and forward it to add. add
 * builds extra records for a BLAKE2sp hash or a redirection, chooses stored or literal-only
 * compressed data, and lays out the fields. finish must come last, since anything added afterwards
 * lands behind the end header.
 */
#include "Rar5Writer.h"

#include "Rar5LiteralBlocks.h"

#include <array>
#include <blake2.h>
#include <zlib.h>

namespace rartest {
namespace {

// The length is given because the signature holds a zero byte, at which a plain literal would end
// the view.
constexpr std::string_view signature{"Rar!\x1a\x07\x01\x00", 8};

constexpr std::uint64_t mainHeader = 1;
constexpr std::uint64_t fileHeader = 2;
constexpr std::uint64_t endHeader = 5;

constexpr std::uint64_t hasExtraArea = 0x0001;
constexpr std::uint64_t hasDataArea = 0x0002;
constexpr std::uint64_t fileIsDirectory = 0x0001;
constexpr std::uint64_t fileHasTime = 0x0002;
constexpr std::uint64_t fileHasCrc = 0x0004;
constexpr std::uint64_t hostUnix = 1;
constexpr std::uint64_t hashRecord = 2;
constexpr std::uint64_t blake2spHash = 0;
constexpr std::uint64_t redirectionRecord = 5;

constexpr std::uint64_t storedMethod = 0;
constexpr std::uint64_t normalMethod = 3;
// The compression field packs the method at bit 7 and the dictionary power at bit 10. For 600 KiB
// of content, the loop below stops at power 3, giving 3<<7 | 3<<10 = 3456.
constexpr unsigned methodShift = 7;
constexpr unsigned dictionaryShift = 10;
// The smallest dictionary, 128 KiB, grown in powers of two up to 4 MiB for larger files, as
// RAR fits the dictionary to the file.
constexpr std::uint64_t smallestDictionary = std::uint64_t{128} << 10U;
// Caps the power, so the dictionary never exceeds 128 KiB << 5 = 4 MiB.
constexpr std::uint64_t largestDictionaryPower = 5;

// The inverse of the reader in Rar5Headers: zero still writes one byte, and 300 writes 0xAC 0x02.
void appendVint(std::string& bytes, std::uint64_t value)
{
    do {
        auto byte = static_cast<unsigned char>(value & 0x7fU);
        value >>= 7U;
        if (value != 0) {
            byte |= 0x80U;
        }
        bytes.push_back(static_cast<char>(byte));
    } while (value != 0);
}

void appendUint32(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(value & 0xffU));
        value >>= 8U;
    }
}

std::uint32_t crc32Of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

// BLAKE2sp as its definition states it: the data dealt out to eight blake2s leaves in blocks of
// 64 bytes, each leaf hashed whole, and the leaves' hashes hashed by the root. libb2's own
// blake2sp computes the same on OpenMP threads, which the race detector makes crawl.
std::array<std::uint8_t, BLAKE2S_OUTBYTES> blake2spOf(std::string_view bytes)
{
    constexpr std::size_t lanes = 8;
    // Leaves get node depth 0 and their lane as offset; the root gets depth 1. All nodes share
    // fanout 8, depth 2 and a 32-byte inner length.
    const auto parameters = [](std::uint8_t offset, std::uint8_t depth) {
        blake2s_param p{};
        p.digest_length = BLAKE2S_OUTBYTES;
        p.fanout = lanes;
        p.depth = 2;
        p.node_offset[0] = offset;
        p.node_depth = depth;
        p.inner_length = BLAKE2S_OUTBYTES;
        return p;
    };
    blake2s_state root{};
    const blake2s_param rootParameters = parameters(0, 1);
    blake2s_init_param(&root, &rootParameters);
    // The root is the last node of its level, as is the eighth leaf below.
    root.last_node = 1;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::string dealt;
        // Lane n takes blocks n, n+8, n+16 and so on. With 200 bytes, lane 3 gets bytes 192–199,
        // and lanes 4 to 7 hash empty input but still feed the root.
        for (std::size_t at = lane * BLAKE2S_BLOCKBYTES; at < bytes.size();
             at += lanes * BLAKE2S_BLOCKBYTES) {
            dealt += bytes.substr(at, BLAKE2S_BLOCKBYTES);
        }
        blake2s_state leaf{};
        const blake2s_param leafParameters = parameters(static_cast<std::uint8_t>(lane), 0);
        blake2s_init_param(&leaf, &leafParameters);
        leaf.last_node = lane == lanes - 1 ? 1 : 0;
        std::array<std::uint8_t, BLAKE2S_OUTBYTES> hash{};
        blake2s_update(&leaf, reinterpret_cast<const std::uint8_t*>(dealt.data()), dealt.size());
        blake2s_final(&leaf, hash.data(), hash.size());
        blake2s_update(&root, hash.data(), hash.size());
    }
    std::array<std::uint8_t, BLAKE2S_OUTBYTES> hash{};
    blake2s_final(&root, hash.data(), hash.size());
    return hash;
}

} // namespace

Rar5Writer::Rar5Writer(std::ostream& out) : out_(out)
{
    // Written at construction, so the stream must be ready before any entry is added.
    out_ << signature;
    std::string body;
    appendVint(body, mainHeader);
    appendVint(body, 0); // header flags
    appendVint(body, 0); // archive flags: one plain archive
    writeHeader(body);
}

void Rar5Writer::addFile(std::string_view name, std::string_view content, std::uint32_t mtime,
                         std::uint64_t mode)
{
    add({.name = name, .content = content, .mtime = mtime, .mode = mode});
}

void Rar5Writer::addBlake2File(std::string_view name, std::string_view content)
{
    add({.name = name, .content = content, .checksum = Checksum::Blake2sp});
}

void Rar5Writer::addCompressedFile(std::string_view name, std::string_view content,
                                   Checksum checksum)
{
    add({.name = name, .content = content, .checksum = checksum, .compressed = true});
}

void Rar5Writer::addFileCopy(std::string_view name, std::string_view target,
                             std::string_view content, Checksum checksum)
{
    // content still sets the unpacked size and checksum, though no data bytes are written.
    add({.name = name,
         .content = content,
         .redirection = Redirection::FileCopy,
         .target = target,
         .checksum = checksum,
         .compressed = true});
}

void Rar5Writer::addDirectory(std::string_view name, std::uint32_t mtime)
{
    // The octal mode carries the directory type bits along with the permissions.
    add({.name = name, .mtime = mtime, .mode = 040755, .directory = true});
}

void Rar5Writer::addSymlink(std::string_view name, std::string_view target)
{
    add({.name = name, .mode = 0120777, .redirection = Redirection::UnixSymlink, .target = target});
}

void Rar5Writer::addHardlink(std::string_view name, std::string_view target)
{
    add({.name = name, .redirection = Redirection::HardLink, .target = target});
}

void Rar5Writer::addSpecial(std::string_view name, std::uint64_t mode)
{
    add({.name = name, .mode = mode});
}

void Rar5Writer::add(const Entry& entry)
{
    std::string extra;
    // One extra record: its size, type 2, hash type 0, then the 32-byte digest.
    if (entry.checksum == Checksum::Blake2sp) {
        const auto hash = blake2spOf(entry.content);
        std::string record;
        appendVint(record, hashRecord);
        appendVint(record, blake2spHash);
        record.append(reinterpret_cast<const char*>(hash.data()), hash.size());
        appendVint(extra, record.size());
        extra += record;
    }
    // A redirection record: its size, type 5, the link type from the enum's value, flags, then the
    // target's length and bytes.
    if (entry.redirection != Redirection::None) {
        std::string record;
        appendVint(record, redirectionRecord);
        appendVint(record, static_cast<std::uint64_t>(entry.redirection));
        appendVint(record, 0); // flags: the target is not a directory
        appendVint(record, entry.target.size());
        record += entry.target;
        appendVint(extra, record.size());
        extra += record;
    }

    // A decoder needs at least one literal; RAR stores an empty file.
    const bool compressed = entry.compressed && !entry.content.empty();
    std::string encoded;
    std::string_view data = entry.content;
    // A file copy has an empty data area even when compressed was asked for.
    if (entry.redirection == Redirection::FileCopy) {
        data = {}; // the earlier entry's bytes
    } else if (compressed) {
        encoded = literalOnlyBlocks(entry.content);
        data = encoded;
    }
    // Empty content stays stored even if compression was requested.
    std::uint64_t compression = storedMethod;
    if (compressed) {
        std::uint64_t dictionary = 0;
        while (dictionary < largestDictionaryPower &&
               (smallestDictionary << dictionary) < entry.content.size()) {
            ++dictionary;
        }
        compression = (normalMethod << methodShift) | (dictionary << dictionaryShift);
    }

    std::string body;
    appendVint(body, fileHeader);
    // libarchive wants a data area in every file header, even an empty one.
    appendVint(body, (extra.empty() ? 0 : hasExtraArea) | hasDataArea);
    if (!extra.empty()) {
        appendVint(body, extra.size());
    }
    // The packed size: the encoded length when compressed, and zero for a file copy.
    appendVint(body, data.size());
    // fileHasTime is always set, so the four time bytes below are always present.
    appendVint(body, (entry.directory ? fileIsDirectory : 0) | fileHasTime |
                         (entry.checksum == Checksum::Crc32 ? fileHasCrc : 0));
    // The unpacked size comes from the original content, not from what follows the header.
    appendVint(body, entry.content.size());
    appendVint(body, entry.mode);
    appendUint32(body, entry.mtime);
    if (entry.checksum == Checksum::Crc32) {
        appendUint32(body, crc32Of(entry.content));
    }
    appendVint(body, compression);
    appendVint(body, hostUnix);
    appendVint(body, entry.name.size());
    body += entry.name;
    body += extra;
    writeHeader(body);
    // Data goes straight after its header, where the reader looks for it.
    out_ << data;
}

void Rar5Writer::finish()
{
    std::string body;
    appendVint(body, endHeader);
    appendVint(body, 0); // header flags
    // Not marking more volumes makes this the archive's last volume.
    appendVint(body, 0); // end flags: the last volume
    writeHeader(body);
    out_.flush();
}

void Rar5Writer::writeHeader(const std::string& body)
{
    std::string sized;
    // The CRC covers the size vint together with the body.
    appendVint(sized, body.size());
    sized += body;
    std::string crc;
    appendUint32(crc, crc32Of(sized));
    out_ << crc << sized;
}

// Builds levels+1 directories, where d(i) holds two symlinks a and b to d(i+1), and the last
// directory holds a file. With levels = 3, there are 2³ = 8 link paths such as d0/a/b/a/file, all
// reaching one file.
void addLinkFanOut(Rar5Writer& writer, int levels)
{
    for (int level = 0; level <= levels; ++level) {
        writer.addDirectory("d" + std::to_string(level));
    }
    for (int level = 0; level < levels; ++level) {
        const std::string next = "../d" + std::to_string(level + 1);
        writer.addSymlink("d" + std::to_string(level) + "/a", next);
        writer.addSymlink("d" + std::to_string(level) + "/b", next);
    }
    writer.addFile("d" + std::to_string(levels) + "/file", "leaf");
}

} // namespace rartest

/*
 * Walks the headers of a RAR 5 volume. Each header is a CRC32, a variable-length size and a body
 * of vints read through VintCursor, and the header's data area is then seeked over. The CRC covers
 * the size bytes and the header together and is checked before any field is read. Main, file,
 * service, encryption and end headers fill in the shared VolumeScan. A file header's extra area is
 * also searched with extraRecord for a BLAKE2sp hash, a file-copy redirection and an encryption
 * record. The scan stops at an end or encryption header, or at the first damaged or short header.
 */
#include "Rar5Scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rar {
namespace {

// RAR 5 variable-length integer: seven bits a byte, low bits first.
class VintCursor
{
public:
    explicit VintCursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    // Takes seven bits from each byte until one has its top bit clear: 0x81 0x01 gives 1 + (1 <<
    // 7) = 129. Running out of bytes, or ten bytes all with the top bit set, gives nothing, and
    // the offset stays past whatever was read.
    std::optional<std::uint64_t> next()
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 64 && offset_ < bytes_.size(); shift += 7) {
            const unsigned char byte = bytes_[offset_++];
            value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
            if ((byte & 0x80U) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

    // On fewer than four bytes the offset is left where it was.
    std::optional<std::uint32_t> fixed32()
    {
        if (bytes_.size() - offset_ < 4) {
            return std::nullopt;
        }
        const std::uint32_t value = littleEndian(bytes_.subspan(offset_, 4));
        offset_ += 4;
        return value;
    }

    bool skip(std::uint64_t count)
    {
        // Too large a count fails without moving the offset.
        if (count > bytes_.size() - offset_) {
            return false;
        }
        offset_ += count;
        return true;
    }

    [[nodiscard]] std::size_t offset() const { return offset_; }

private:
    std::span<const unsigned char> bytes_;
    std::size_t offset_ = 0;
};

constexpr std::uint64_t mainHeader = 1;
constexpr std::uint64_t fileHeader = 2;
constexpr std::uint64_t serviceHeader = 3;
constexpr std::uint64_t encryptionHeader = 4;
constexpr std::uint64_t endHeader = 5;

constexpr std::uint64_t hasExtraArea = 0x0001;
constexpr std::uint64_t hasDataArea = 0x0002;
constexpr std::uint64_t splitBefore = 0x0008;
constexpr std::uint64_t splitAfter = 0x0010;

constexpr std::uint64_t fileHasTime = 0x0002;
constexpr std::uint64_t fileHasCrc = 0x0004;
constexpr std::uint64_t fileSizeUnknown = 0x0008;

constexpr std::uint64_t archiveIsVolume = 0x0001;
constexpr std::uint64_t archiveHasVolumeNumber = 0x0002;
constexpr std::uint64_t endNotLastVolume = 0x0001;
constexpr std::uint64_t encryptionRecord = 0x01;
constexpr std::uint64_t hashRecord = 0x02;
constexpr std::uint64_t redirectionRecord = 0x05;
constexpr std::uint64_t blake2spHash = 0;
constexpr std::uint64_t fileCopy = 5;

// The body of the first record of `type` in a file header's extra area, after its type, cut
// short where the area ends; nothing when there is none or the area does not parse before it.
std::optional<std::span<const unsigned char>> extraRecord(std::span<const unsigned char> extra,
                                                          std::uint64_t type)
{
    // Each record is a size vint, then a type vint, then a body, and the size counts the type and
    // the body: for 03 02 AA BB the type 2 takes one byte and the body is AA BB.
    VintCursor cursor(extra);
    while (cursor.offset() < extra.size()) {
        const auto size = cursor.next();
        const std::size_t start = cursor.offset();
        const auto recordType = cursor.next();
        if (!size || !recordType) {
            return std::nullopt;
        }
        const std::size_t used = cursor.offset() - start;
        // A size smaller than the type field's own length leaves rest at 0. Unless the type
        // matched, it then ends the search as unparseable.
        const std::uint64_t rest = *size > used ? *size - used : 0;
        if (*recordType == type) {
            // A matching body is clipped to the area, so a size running past the end still yields
            // what is there.
            return extra.subspan(cursor.offset(),
                                 std::min<std::uint64_t>(rest, extra.size() - cursor.offset()));
        }
        if (*size < used || !cursor.skip(rest)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::array<unsigned char, 32>> blake2Of(std::span<const unsigned char> extra)
{
    const auto record = extraRecord(extra, hashRecord);
    if (!record) {
        return std::nullopt;
    }
    VintCursor cursor(*record);
    const auto kind = cursor.next();
    std::array<unsigned char, 32> hash{};
    // The record is a hash-kind vint followed by the digest. It is taken only for kind
    // blake2spHash with at least 32 bytes left after the vint.
    if (!kind || *kind != blake2spHash || record->size() - cursor.offset() < hash.size()) {
        return std::nullopt;
    }
    std::copy_n(record->begin() + static_cast<std::ptrdiff_t>(cursor.offset()), hash.size(),
                hash.begin());
    return hash;
}

// The name that a file copy repeats; nothing when the header is no file copy, and an empty name
// when the record holds no whole name (libarchive refuses an empty target too).
std::optional<std::string> fileCopyOf(std::span<const unsigned char> extra)
{
    const auto record = extraRecord(extra, redirectionRecord);
    if (!record) {
        return std::nullopt;
    }
    VintCursor cursor(*record);
    const auto type = cursor.next();
    // A redirection of another kind is not a file copy.
    if (!type || *type != fileCopy) {
        return std::nullopt;
    }
    const auto flags = cursor.next();
    const auto length = cursor.next();
    // Flags or a name length that do not parse, or a name running past the record, yield an empty
    // name, which scanRar5 rejects as a damaged header. A length of 0 ends the same way.
    if (!flags || !length || *length > record->size() - cursor.offset()) {
        return std::string();
    }
    const auto name = record->subspan(cursor.offset(), *length);
    return std::string(name.begin(), name.end());
}

// The fields of a file header after the common ones.
std::optional<FileRecord> fileRecord(VintCursor& fields, std::uint64_t headerFlags)
{
    FileRecord record;
    record.continuedFromPrevious = (headerFlags & splitBefore) != 0;
    record.continuesInNext = (headerFlags & splitAfter) != 0;
    // File flags, unpacked size and attributes come in this order, and all three must parse.
    const auto fileFlags = fields.next();
    const auto unpackedSize = fields.next();
    const auto attributes = fields.next();
    if (!fileFlags || !unpackedSize || !attributes) {
        return std::nullopt;
    }
    // With fileSizeUnknown the size field is still read, but unpackedSize stays empty.
    if ((*fileFlags & fileSizeUnknown) == 0) {
        record.unpackedSize = unpackedSize;
    }
    // The four-byte modification time is only stepped over.
    if ((*fileFlags & fileHasTime) != 0 && !fields.fixed32()) {
        return std::nullopt;
    }
    if ((*fileFlags & fileHasCrc) != 0) {
        record.crc = fields.fixed32();
        if (!record.crc) {
            return std::nullopt;
        }
    }
    // The compression method, which must be there; data is checked alike whatever the method.
    if (!fields.next()) {
        return std::nullopt;
    }
    return record;
}

} // namespace

void scanRar5(VolumeReader& reader, VolumeScan& result)
{
    using Verdict = VolumeScan::Verdict;
    while (reader.remaining() > 0) {
        // CRC32, then the header size as a vint of at most three bytes.
        const auto crcBytes = reader.read(4);
        Bytes sizeBytes;
        std::optional<std::uint64_t> headerSize;
        // Bytes are taken one at a time until they form a whole vint, so no header byte is
        // consumed with the size. Three bytes that all have the top bit set leave headerSize
        // empty.
        while (crcBytes && !headerSize && sizeBytes.size() < 3) {
            const auto byte = reader.read(1);
            if (!byte) {
                break;
            }
            sizeBytes.push_back(byte->front());
            headerSize = VintCursor(sizeBytes).next();
        }
        if (!crcBytes || !headerSize) {
            // Running out of file here reads as truncation; bytes that remain but form no header
            // size read as damage.
            result.verdict = reader.remaining() == 0 ? Verdict::Truncated : Verdict::DamagedHeader;
            return;
        }
        auto header = reader.read(*headerSize);
        if (!header) {
            result.verdict = Verdict::Truncated;
            return;
        }
        Bytes checked = sizeBytes;
        checked.insert(checked.end(), header->begin(), header->end());
        if (crc32Of(checked) != littleEndian(*crcBytes)) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }

        VintCursor fields(*header);
        const auto type = fields.next();
        const auto flags = fields.next();
        // An area whose flag is clear counts as size 0. A flagged area whose vint does not parse
        // leaves the optional empty and fails the check below.
        const auto extraSize = (flags && (*flags & hasExtraArea) != 0) ? fields.next() : 0;
        const auto dataSize = (flags && (*flags & hasDataArea) != 0) ? fields.next() : 0;
        // The extra area is the header's last extraSize bytes, so it can be no larger than the
        // header.
        if (!type || !flags || !extraSize || !dataSize || *extraSize > header->size()) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }
        if (*type == mainHeader) {
            // Archive flags that do not parse count as none.
            const auto archiveFlags = fields.next().value_or(0);
            result.isVolume = (archiveFlags & archiveIsVolume) != 0;
            // The first volume carries no number.
            const auto number = (archiveFlags & archiveHasVolumeNumber) != 0 ? fields.next() : 0;
            if (!number) {
                result.verdict = Verdict::DamagedHeader;
                return;
            }
            if (result.isVolume) {
                // A lone archive leaves volumeNumber empty.
                result.volumeNumber = number;
            }
            result.isFirstVolume = !result.isVolume || *number == 0;
        } else if (*type == fileHeader || *type == serviceHeader) {
            if (*type == fileHeader) {
                auto record = fileRecord(fields, *flags);
                if (!record) {
                    result.verdict = Verdict::DamagedHeader;
                    return;
                }
                const auto extra = std::span(*header).last(*extraSize);
                record->blake2 = blake2Of(extra);
                record->copyOf = fileCopyOf(extra);
                if (record->copyOf && record->copyOf->empty()) {
                    result.verdict = Verdict::DamagedHeader;
                    return;
                }
                result.files.push_back(*record);
                result.hasEncryptedFile =
                    result.hasEncryptedFile || extraRecord(extra, encryptionRecord).has_value();
            }
            // Service headers update this too, so the last file or service header decides it until
            // an end header adds its own flag.
            result.continuesInNextVolume = (*flags & splitAfter) != 0;
        } else if (*type == encryptionHeader) {
            // Nothing more can be read without a password, so the scan stops and lets
            // headersEncrypted report it.
            result.headersEncrypted = true;
            result.verdict = Verdict::Intact;
            return;
        } else if (*type == endHeader) {
            const auto endFlags = fields.next().value_or(0);
            result.continuesInNextVolume =
                result.continuesInNextVolume || (endFlags & endNotLastVolume) != 0;
            result.hasEndBlock = true;
            result.verdict = Verdict::Intact;
            return;
        }
        // Headers of every other type, and file and service headers, are passed over by their data
        // size.
        if (!reader.skip(*dataSize)) {
            result.verdict = Verdict::Truncated;
            return;
        }
    }
    // RAR 5 always closes an archive with an end header; its absence means the tail is gone.
    result.verdict = Verdict::Truncated;
}

} // namespace rar

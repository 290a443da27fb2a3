#include "VolumeScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <vector>
#include <zlib.h>

namespace rar {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::array<unsigned char, 7> rar4Signature{0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr std::array<unsigned char, 8> rar5Signature{0x52, 0x61, 0x72, 0x21,
                                                     0x1a, 0x07, 0x01, 0x00};

std::uint32_t crc32Of(std::span<const unsigned char> bytes)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t littleEndian(std::span<const unsigned char> bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8U) | bytes[i];
    }
    return value;
}

// Reads the volume header by header, seeking over data areas, never past the file's end.
class VolumeReader
{
public:
    explicit VolumeReader(const std::filesystem::path& path) : in_(path, std::ios::binary)
    {
        std::error_code error;
        size_ = std::filesystem::file_size(path, error);
        if (error) {
            in_.setstate(std::ios::failbit);
        }
    }

    [[nodiscard]] bool good() const { return in_.good(); }
    [[nodiscard]] std::uint64_t position() const { return position_; }
    [[nodiscard]] std::uint64_t remaining() const { return size_ - position_; }

    std::optional<Bytes> read(std::uint64_t count)
    {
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

    bool skip(std::uint64_t count)
    {
        if (count > remaining()) {
            return false;
        }
        position_ += count;
        return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(position_)));
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// RAR 5 variable-length integer: seven bits a byte, low bits first.
class VintCursor
{
public:
    explicit VintCursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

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

namespace rar5 {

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
    VintCursor cursor(extra);
    while (cursor.offset() < extra.size()) {
        const auto size = cursor.next();
        const std::size_t start = cursor.offset();
        const auto recordType = cursor.next();
        if (!size || !recordType) {
            return std::nullopt;
        }
        const std::size_t used = cursor.offset() - start;
        const std::uint64_t rest = *size > used ? *size - used : 0;
        if (*recordType == type) {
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
    if (!type || *type != fileCopy) {
        return std::nullopt;
    }
    const auto flags = cursor.next();
    const auto length = cursor.next();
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
    const auto fileFlags = fields.next();
    const auto unpackedSize = fields.next();
    const auto attributes = fields.next();
    if (!fileFlags || !unpackedSize || !attributes) {
        return std::nullopt;
    }
    if ((*fileFlags & fileSizeUnknown) == 0) {
        record.unpackedSize = unpackedSize;
    }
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

void scan(VolumeReader& reader, VolumeScan& result)
{
    using Verdict = VolumeScan::Verdict;
    while (reader.remaining() > 0) {
        // CRC32, then the header size as a vint of at most three bytes.
        const auto crcBytes = reader.read(4);
        Bytes sizeBytes;
        std::optional<std::uint64_t> headerSize;
        while (crcBytes && !headerSize && sizeBytes.size() < 3) {
            const auto byte = reader.read(1);
            if (!byte) {
                break;
            }
            sizeBytes.push_back(byte->front());
            headerSize = VintCursor(sizeBytes).next();
        }
        if (!crcBytes || !headerSize) {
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
        const auto extraSize = (flags && (*flags & hasExtraArea) != 0) ? fields.next() : 0;
        const auto dataSize = (flags && (*flags & hasDataArea) != 0) ? fields.next() : 0;
        if (!type || !flags || !extraSize || !dataSize || *extraSize > header->size()) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }
        if (*type == mainHeader) {
            const auto archiveFlags = fields.next().value_or(0);
            result.isVolume = (archiveFlags & archiveIsVolume) != 0;
            // The first volume carries no number.
            const auto number = (archiveFlags & archiveHasVolumeNumber) != 0 ? fields.next() : 0;
            if (!number) {
                result.verdict = Verdict::DamagedHeader;
                return;
            }
            if (result.isVolume) {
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
            result.continuesInNextVolume = (*flags & splitAfter) != 0;
        } else if (*type == encryptionHeader) {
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
        if (!reader.skip(*dataSize)) {
            result.verdict = Verdict::Truncated;
            return;
        }
    }
    // RAR 5 always closes an archive with an end header; its absence means the tail is gone.
    result.verdict = Verdict::Truncated;
}

} // namespace rar5

namespace rar4 {

constexpr unsigned mainHeader = 0x73;
constexpr unsigned fileHeader = 0x74;
constexpr unsigned subBlock = 0x7a;
constexpr unsigned firstKnownType = 0x72;
constexpr unsigned endHeader = 0x7b;

constexpr unsigned longBlock = 0x8000;
constexpr unsigned archiveIsVolume = 0x0001;
constexpr unsigned archiveNewNumbering = 0x0010;
constexpr unsigned archiveHeadersEncrypted = 0x0080;
constexpr unsigned archiveFirstVolume = 0x0100;
constexpr unsigned fileSplitBefore = 0x0001;
constexpr unsigned fileSplitAfter = 0x0002;
constexpr unsigned fileEncrypted = 0x0004;
constexpr unsigned fileLarge = 0x0100;
constexpr unsigned fileUnicodeName = 0x0200;
constexpr unsigned fileExtendedTime = 0x1000;
constexpr unsigned endNextVolume = 0x0001;
constexpr unsigned endDataCrc = 0x0002;
constexpr unsigned endVolumeNumber = 0x0008;

constexpr std::size_t baseSize = 7;
constexpr std::size_t fileFieldsSize = 32;
constexpr std::size_t largeFieldsSize = 40;
constexpr std::size_t unpackedSizeOffset = 11;
constexpr std::size_t crcOffset = 16;
constexpr std::size_t versionOffset = 24;
constexpr std::size_t highPackSizeOffset = 32;
constexpr std::size_t highUnpackedSizeOffset = 36;
// The packing format that RAR 3 brought; RAR 2 packed for version 2.0 at most.
constexpr unsigned rar3Version = 29;
constexpr std::size_t hostOsOffset = 15;
constexpr std::size_t attributesOffset = 28;
constexpr unsigned unixHost = 3;
constexpr std::uint32_t fileTypeMask = 0170000;
constexpr std::uint32_t symlinkType = 0120000;
// Far longer than any target a link can have (PATH_MAX); longer data is no link target.
constexpr std::uint64_t longestLinkData = 65536;

void scan(VolumeReader& reader, VolumeScan& result)
{
    using Verdict = VolumeScan::Verdict;
    // RAR 2 ended an archive after its last file. RAR 3 and later end every archive with an end
    // block unless told to leave it out, which they never do in a volume (its end block says
    // whether another follows), and leave signs of themselves in the headers: the first-volume
    // mark, new-style sub-blocks, Unicode names, extended times, packing for version 2.9.
    bool writtenByRar3 = false;
    while (reader.remaining() > 0) {
        const auto base = reader.read(baseSize);
        if (!base) {
            result.verdict = Verdict::Truncated;
            return;
        }
        const std::span<const unsigned char> fields(*base);
        const unsigned type = fields[2];
        const unsigned flags = littleEndian(fields.subspan(3, 2));
        const std::size_t headerSize = littleEndian(fields.subspan(5, 2));
        if (type < firstKnownType || type > endHeader || headerSize < baseSize) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }
        const auto rest = reader.read(headerSize - baseSize);
        if (!rest) {
            result.verdict = Verdict::Truncated;
            return;
        }
        Bytes header = *base;
        header.insert(header.end(), rest->begin(), rest->end());
        const std::span<const unsigned char> bytes(header);
        if ((crc32Of(bytes.subspan(2)) & 0xffffU) != littleEndian(bytes.first(2))) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }

        std::uint64_t dataSize = 0;
        if ((flags & longBlock) != 0) {
            if (header.size() < baseSize + 4) {
                result.verdict = Verdict::DamagedHeader;
                return;
            }
            dataSize = littleEndian(bytes.subspan(baseSize, 4));
        }
        if (type == mainHeader) {
            result.isVolume = (flags & archiveIsVolume) != 0;
            result.isFirstVolume = !result.isVolume || (flags & archiveFirstVolume) != 0;
            result.newNumbering = (flags & archiveNewNumbering) != 0;
            writtenByRar3 = writtenByRar3 || (flags & archiveFirstVolume) != 0;
            if ((flags & archiveHeadersEncrypted) != 0) {
                result.headersEncrypted = true;
                result.verdict = Verdict::Intact;
                return;
            }
        } else if (type == fileHeader) {
            const bool large = (flags & fileLarge) != 0;
            if (header.size() < (large ? largeFieldsSize : fileFieldsSize)) {
                result.verdict = Verdict::DamagedHeader;
                return;
            }
            if (large) {
                dataSize |=
                    static_cast<std::uint64_t>(littleEndian(bytes.subspan(highPackSizeOffset, 4)))
                    << 32U;
            }
            writtenByRar3 = writtenByRar3 || (flags & (fileUnicodeName | fileExtendedTime)) != 0 ||
                            bytes[versionOffset] >= rar3Version;
            FileRecord record;
            record.continuedFromPrevious = (flags & fileSplitBefore) != 0;
            record.continuesInNext = (flags & fileSplitAfter) != 0;
            record.crc = littleEndian(bytes.subspan(crcOffset, 4));
            std::uint64_t unpackedSize = littleEndian(bytes.subspan(unpackedSizeOffset, 4));
            if (large) {
                unpackedSize |= static_cast<std::uint64_t>(
                                    littleEndian(bytes.subspan(highUnpackedSizeOffset, 4)))
                                << 32U;
            }
            record.unpackedSize = unpackedSize;
            const bool link =
                bytes[hostOsOffset] == unixHost &&
                (littleEndian(bytes.subspan(attributesOffset, 4)) & fileTypeMask) == symlinkType;
            if (link && !record.continuedFromPrevious && !record.continuesInNext) {
                if (dataSize > longestLinkData) {
                    record.linkTargetDamaged = true;
                } else {
                    const auto target = reader.read(dataSize);
                    if (!target) {
                        result.verdict = Verdict::Truncated;
                        return;
                    }
                    record.linkTargetDamaged = crc32Of(*target) != record.crc;
                    dataSize = 0;
                }
            }
            result.files.push_back(record);
            result.hasEncryptedFile = result.hasEncryptedFile || (flags & fileEncrypted) != 0;
            result.continuesInNextVolume = (flags & fileSplitAfter) != 0;
        } else if (type == subBlock) {
            writtenByRar3 = true;
        } else if (type == endHeader) {
            const std::size_t numberOffset = baseSize + ((flags & endDataCrc) != 0 ? 4 : 0);
            if ((flags & endVolumeNumber) != 0) {
                if (header.size() < numberOffset + 2) {
                    result.verdict = Verdict::DamagedHeader;
                    return;
                }
                result.volumeNumber = littleEndian(bytes.subspan(numberOffset, 2));
            }
            result.continuesInNextVolume =
                result.continuesInNextVolume || (flags & endNextVolume) != 0;
            result.hasEndBlock = true;
            result.verdict = Verdict::Intact;
            return;
        }
        if (!reader.skip(dataSize)) {
            result.verdict = Verdict::Truncated;
            return;
        }
    }
    result.verdict = writtenByRar3 ? Verdict::EndBlockMissing : Verdict::Intact;
}

} // namespace rar4

} // namespace

VolumeScan scanVolume(const std::filesystem::path& volume)
{
    VolumeScan result;
    VolumeReader reader(volume);
    if (!reader.good()) {
        return result;
    }
    const auto head = reader.read(rar4Signature.size());
    if (head && std::equal(head->begin(), head->end(), rar4Signature.begin())) {
        rar4::scan(reader, result);
        return result;
    }
    const auto tail = reader.read(1);
    if (head && tail && std::equal(head->begin(), head->end(), rar5Signature.begin()) &&
        tail->front() == rar5Signature.back()) {
        rar5::scan(reader, result);
        return result;
    }
    result.verdict = VolumeScan::Verdict::NotRar;
    return result;
}

} // namespace rar

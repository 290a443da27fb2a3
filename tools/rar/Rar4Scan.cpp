/*
 * Walks the blocks of a RAR 4 volume in turn. Each block is a seven-byte base (16-bit CRC, type,
 * flags, header size), then the rest of its header, then for long blocks a data area that is
 * seeked over. Every header is checked against its CRC before its fields are used, and the main,
 * file and end blocks fill in the shared VolumeScan as they pass. The scan stops at the first end
 * block, at a main block with encrypted headers, or at the first damaged or short block, and the
 * verdict it leaves says which.
 */
#include "Rar4Scan.h"

#include <cstdint>
#include <span>

namespace rar {
namespace {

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
// A file header's fixed fields end at byte 32; a large file adds two 32-bit high halves at 32 and
// 36, so its fields end at 40.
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

} // namespace

void scanRar4(VolumeReader& reader, VolumeScan& result)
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
        // Only types in the known range pass. A size below seven could not even hold the base just
        // read, and it would make headerSize - baseSize below wrap.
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
        // The stored check is the low 16 bits of the CRC32 over the header from its type byte on:
        // a 13-byte header is checked over bytes 2 to 12 against bytes 0 and 1.
        if ((crc32Of(bytes.subspan(2)) & 0xffffU) != littleEndian(bytes.first(2))) {
            result.verdict = Verdict::DamagedHeader;
            return;
        }

        std::uint64_t dataSize = 0;
        // A long block carries its data size in the four bytes after the base, so its header must
        // be at least 11 bytes long.
        if ((flags & longBlock) != 0) {
            if (header.size() < baseSize + 4) {
                result.verdict = Verdict::DamagedHeader;
                return;
            }
            dataSize = littleEndian(bytes.subspan(baseSize, 4));
        }
        if (type == mainHeader) {
            result.isVolume = (flags & archiveIsVolume) != 0;
            // A file that is not a volume counts as its own first volume.
            result.isFirstVolume = !result.isVolume || (flags & archiveFirstVolume) != 0;
            result.newNumbering = (flags & archiveNewNumbering) != 0;
            writtenByRar3 = writtenByRar3 || (flags & archiveFirstVolume) != 0;
            // Nothing after this block can be read without a password, so the scan stops with the
            // headers unread and lets headersEncrypted report it.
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
                // For a large file the data size's high half comes from offset 32: a low half of
                // 0x10 from the long-block field and a high half of 1 give 0x100000010.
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
            // A symbolic link is an entry from a Unix host whose mode bits carry the link file
            // type.
            const bool link =
                bytes[hostOsOffset] == unixHost &&
                (littleEndian(bytes.subspan(attributesOffset, 4)) & fileTypeMask) == symlinkType;
            // Only a link whose data lies whole in this volume is checked; a split link's data is
            // skipped like any other.
            if (link && !record.continuedFromPrevious && !record.continuesInNext) {
                // Data longer than any link target is flagged without being read, and is still
                // skipped below.
                if (dataSize > longestLinkData) {
                    record.linkTargetDamaged = true;
                } else {
                    const auto target = reader.read(dataSize);
                    if (!target) {
                        result.verdict = Verdict::Truncated;
                        return;
                    }
                    record.linkTargetDamaged = crc32Of(*target) != record.crc;
                    // The target has been read, so nothing is left to skip.
                    dataSize = 0;
                }
            }
            result.files.push_back(record);
            result.hasEncryptedFile = result.hasEncryptedFile || (flags & fileEncrypted) != 0;
            // Each file header overwrites this, so it follows the last file seen, the one a next
            // volume would continue.
            result.continuesInNextVolume = (flags & fileSplitAfter) != 0;
        } else if (type == subBlock) {
            writtenByRar3 = true;
        } else if (type == endHeader) {
            // The volume number follows the optional four-byte data CRC: with both flags set it
            // sits at offset 11, so the header needs at least 13 bytes.
            const std::size_t numberOffset = baseSize + ((flags & endDataCrc) != 0 ? 4 : 0);
            if ((flags & endVolumeNumber) != 0) {
                if (header.size() < numberOffset + 2) {
                    result.verdict = Verdict::DamagedHeader;
                    return;
                }
                result.volumeNumber = littleEndian(bytes.subspan(numberOffset, 2));
            }
            // Either the last file's split mark or the end block's own flag keeps the set going.
            result.continuesInNextVolume =
                result.continuesInNextVolume || (flags & endNextVolume) != 0;
            result.hasEndBlock = true;
            result.verdict = Verdict::Intact;
            return;
        }
        // Blocks of other known types are passed over by their data size alone.
        if (!reader.skip(dataSize)) {
            result.verdict = Verdict::Truncated;
            return;
        }
    }
    // The file ended on a block boundary with no end block. Only an archive that showed a RAR 3
    // sign is taken to have lost its end; an older archive ends this way.
    result.verdict = writtenByRar3 ? Verdict::EndBlockMissing : Verdict::Intact;
}

} // namespace rar

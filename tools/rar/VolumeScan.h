#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rar {

// One file header. libarchive 3.6.2 checks no checksum of stored (uncompressed) data in RAR 4
// or RAR 5, nor a RAR 5 CRC32 whose value is 0, so the checksums are kept to be checked while
// extracting.
struct FileRecord
{
    std::optional<std::uint64_t> unpackedSize;
    bool continuedFromPrevious = false;
    bool continuesInNext = false;
    // Of the whole file in its last part; of this part alone in the others.
    std::optional<std::uint32_t> crc;
    // RAR 5's BLAKE2sp hash of the whole file, which RAR writes in place of the CRC32 on request.
    std::optional<std::array<unsigned char, 32>> blake2;
    // A RAR 5 file copy: the path in the archive of the earlier entry whose bytes it repeats.
    // libarchive 3.6.2 skips the record and makes the copy an empty file.
    std::optional<std::string> copyOf;
    // RAR 4 stores a symbolic link's target as the entry's data, covered by the entry's CRC32,
    // which libarchive 3.6.2 does not check.
    bool linkTargetDamaged = false;
};

// What the block headers of one RAR volume say about it. libarchive 3.6.2 pads a file that
// continues in a missing volume with zeros and reports success, and a truncated RAR 5 can end
// "cleanly"; the headers tell both cases apart before anything is written.
struct VolumeScan
{
    enum class Verdict
    {
        Intact,
        Unreadable,
        NotRar,
        Truncated,
        // Every block is whole, but the end block that the archive's writer always adds is not
        // there: the archive was cut at a block boundary.
        EndBlockMissing,
        DamagedHeader,
    };

    Verdict verdict = Verdict::Unreadable;
    bool isVolume = false;
    bool isFirstVolume = true;
    // The volume's place in its set, counted from 0, where the headers give it: RAR 5 in the
    // main header, RAR 4 in the end block.
    std::optional<std::uint64_t> volumeNumber;
    bool hasEndBlock = false;
    // Volumes named NAME.partN.rar rather than NAME.rar, NAME.r00, ...
    bool newNumbering = true;
    bool headersEncrypted = false;
    bool hasEncryptedFile = false;
    bool continuesInNextVolume = false;
    std::vector<FileRecord> files;
};

// Reads every block header of `volume`, RAR 4 or RAR 5, checking each header's CRC.
VolumeScan scanVolume(const std::filesystem::path& volume);

} // namespace rar

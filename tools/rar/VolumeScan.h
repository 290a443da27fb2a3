#pragma once

#include <cstddef>
#include <filesystem>

namespace rar {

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
        DamagedHeader,
    };

    Verdict verdict = Verdict::Unreadable;
    bool isVolume = false;
    bool isFirstVolume = true;
    // Volumes named NAME.partN.rar rather than NAME.rar, NAME.r00, ...
    bool newNumbering = true;
    bool headersEncrypted = false;
    bool hasEncryptedFile = false;
    bool continuesInNextVolume = false;
    std::size_t fileHeaders = 0;
};

VolumeScan scanVolume(const std::filesystem::path& volume);

} // namespace rar

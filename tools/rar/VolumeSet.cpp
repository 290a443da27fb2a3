#include "VolumeSet.h"

#include "VolumeScan.h"

#include <cctype>
#include <optional>

namespace rar {
namespace {

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Counts up the decimal number that ends just before `end`, carrying leftwards; a number made
// only of nines grows by a digit, as RAR does with part9 -> part10.
void incrementDigitsBefore(std::string& name, std::size_t end)
{
    std::size_t i = end;
    while (i > 0 && isDigit(name[i - 1])) {
        --i;
        if (name[i] != '9') {
            ++name[i];
            return;
        }
        name[i] = '0';
    }
    name.insert(i, 1, '1');
}

std::string nextNewStyleName(std::string name)
{
    const std::size_t dot = name.rfind('.');
    std::size_t end = dot == std::string::npos ? name.size() : dot;
    while (end > 0 && !isDigit(name[end - 1])) {
        --end;
    }
    if (end == 0) {
        return name;
    }
    incrementDigitsBefore(name, end);
    return name;
}

std::string nextOldStyleName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return name + ".r00";
    }
    std::string extension = name.substr(dot + 1);
    if (extension.size() != 3 || !isDigit(extension[1]) || !isDigit(extension[2])) {
        return name.substr(0, dot + 1) + "r00";
    }
    if (extension[1] == '9' && extension[2] == '9') {
        ++extension[0];
        extension[1] = '0';
        extension[2] = '0';
    } else {
        incrementDigitsBefore(extension, extension.size());
    }
    return name.substr(0, dot + 1) + extension;
}

std::string shown(const std::filesystem::path& path)
{
    return path.filename().string();
}

VolumeSetError cutShort(const std::filesystem::path& path)
{
    return {ExitCode::Crc, shown(path) + " is cut short: its end-of-archive block is missing"};
}

std::optional<VolumeSetError> problemWith(const VolumeScan& scan, const std::filesystem::path& path)
{
    using Verdict = VolumeScan::Verdict;
    switch (scan.verdict) {
    case Verdict::Intact:
        break;
    case Verdict::Unreadable:
        return VolumeSetError{ExitCode::Open, "cannot open " + shown(path)};
    case Verdict::NotRar:
        return VolumeSetError{ExitCode::NoFiles, shown(path) + " is not a RAR archive"};
    case Verdict::Truncated:
        return VolumeSetError{ExitCode::Crc, "unexpected end of archive in " + shown(path)};
    case Verdict::EndBlockMissing:
        return cutShort(path);
    case Verdict::DamagedHeader:
        return VolumeSetError{ExitCode::Crc, "damaged header in " + shown(path)};
    }
    if (scan.headersEncrypted || scan.hasEncryptedFile) {
        return VolumeSetError{ExitCode::BadPassword,
                              shown(path) + " is encrypted and no password was given"};
    }
    return std::nullopt;
}

// Whether a later volume can stand at `place` in its set (counted from 0), after a volume that
// left a file unfinished or not: numbered for that place where its headers give a number, and
// going on with the unfinished file, or else starting with a file of its own.
bool continuesSet(const VolumeScan& scan, std::size_t place, bool fileUnfinished)
{
    const bool goesOn = !scan.files.empty() && scan.files.front().continuedFromPrevious;
    return scan.volumeNumber.value_or(place) == place && goesOn == fileUnfinished;
}

// A file split over volumes has a header in each; only the last one holds the whole file's CRC.
void addEntries(std::vector<ExpectedEntry>& entries, const std::vector<FileRecord>& files)
{
    for (const FileRecord& file : files) {
        if (!file.continuedFromPrevious || entries.empty()) {
            entries.push_back({.size = file.unpackedSize});
        }
        ExpectedEntry& entry = entries.back();
        if (!file.continuesInNext) {
            entry.crc = file.crc;
            entry.blake2 = file.blake2;
            entry.copyOf = file.copyOf;
        }
        entry.linkTargetDamaged = file.linkTargetDamaged;
    }
}

} // namespace

std::filesystem::path nextVolumeName(const std::filesystem::path& volume, bool newNumbering)
{
    const std::string name = volume.filename().string();
    return volume.parent_path() / (newNumbering ? nextNewStyleName(name) : nextOldStyleName(name));
}

std::variant<VolumeSet, VolumeSetError> collectVolumeSet(const std::filesystem::path& first)
{
    VolumeScan scan = scanVolume(first);
    if (auto problem = problemWith(scan, first)) {
        return *std::move(problem);
    }
    if (!scan.isFirstVolume) {
        return VolumeSetError{ExitCode::NoFiles, "start extraction from a previous volume: " +
                                                     shown(first) + " is not the first"};
    }
    VolumeSet set{{first}, {}};
    addEntries(set.entries, scan.files);
    const bool newNumbering = scan.newNumbering;
    while (scan.continuesInNextVolume) {
        const std::filesystem::path next = nextVolumeName(set.volumes.back(), newNumbering);
        if (next == set.volumes.back()) {
            return VolumeSetError{ExitCode::Open,
                                  "cannot name the volume after " + shown(set.volumes.back())};
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(next, error)) {
            return VolumeSetError{ExitCode::Open, "missing volume " + shown(next)};
        }
        const bool fileUnfinished = !scan.files.empty() && scan.files.back().continuesInNext;
        scan = scanVolume(next);
        if (auto problem = problemWith(scan, next)) {
            return *std::move(problem);
        }
        const bool laterVolume = scan.isVolume && !scan.isFirstVolume;
        // Only RAR 3 and later mark a first volume, so every set read here was written by one of
        // them, and they end every volume with an end block.
        if (laterVolume && !scan.hasEndBlock) {
            return cutShort(next);
        }
        if (!laterVolume || !continuesSet(scan, set.volumes.size(), fileUnfinished)) {
            return VolumeSetError{ExitCode::Open, shown(next) + " does not belong to the set"};
        }
        set.volumes.push_back(next);
        addEntries(set.entries, scan.files);
    }
    return set;
}

} // namespace rar

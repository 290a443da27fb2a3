#pragma once

#include "ExitCode.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rar {

// RAR's name for the volume after `volume`: NAME.part1.rar -> NAME.part2.rar with the new
// numbering, NAME.rar -> NAME.r00 -> NAME.r01 ... NAME.r99 -> NAME.s00 with the old one.
std::filesystem::path nextVolumeName(const std::filesystem::path& volume, bool newNumbering);

// What the headers promise for one entry, in the order libarchive returns entries.
struct ExpectedEntry
{
    std::optional<std::uint64_t> size;
    // The whole file's checksums, wherever the header carries them. libarchive 3.6.2 checks no
    // checksum of stored data and no RAR 5 CRC32 of value 0, so every entry's data is checked
    // against these whatever libarchive checks itself.
    std::optional<std::uint32_t> crc;
    std::optional<std::array<unsigned char, 32>> blake2;
    // A RAR 5 file copy: the path of the earlier entry whose bytes it repeats.
    std::optional<std::string> copyOf;
    bool linkTargetDamaged = false;
};

struct VolumeSet
{
    std::vector<std::filesystem::path> volumes;
    std::vector<ExpectedEntry> entries;
};

struct VolumeSetError
{
    ExitCode code;
    std::string message;
};

// The archive that starts at `first`, followed through its volumes for as long as the headers
// say that more follow. Every volume is checked whole before extraction begins.
std::variant<VolumeSet, VolumeSetError> collectVolumeSet(const std::filesystem::path& first);

} // namespace rar

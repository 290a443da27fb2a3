/*
 * Chooses the scanner from the bytes a volume starts with and hands it the reader just past the
 * signature. An unopenable file keeps the default Unreadable verdict.
 */
#include "VolumeScan.h"

#include "Rar4Scan.h"
#include "Rar5Scan.h"
#include "VolumeReader.h"

#include <algorithm>
#include <array>

namespace rar {
namespace {

constexpr std::array<unsigned char, 7> rar4Signature{0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr std::array<unsigned char, 8> rar5Signature{0x52, 0x61, 0x72, 0x21,
                                                     0x1a, 0x07, 0x01, 0x00};

} // namespace

VolumeScan scanVolume(const std::filesystem::path& volume)
{
    VolumeScan result;
    VolumeReader reader(volume);
    if (!reader.good()) {
        return result;
    }
    // Seven bytes are compared with the RAR 4 signature. Only when they differ is one more byte
    // read to test the longer RAR 5 one.
    const auto head = reader.read(rar4Signature.size());
    if (head && std::equal(head->begin(), head->end(), rar4Signature.begin())) {
        scanRar4(reader, result);
        return result;
    }
    const auto tail = reader.read(1);
    if (head && tail && std::equal(head->begin(), head->end(), rar5Signature.begin()) &&
        tail->front() == rar5Signature.back()) {
        scanRar5(reader, result);
        return result;
    }
    // Reached when the file matches neither signature or is too short to hold one.
    result.verdict = VolumeScan::Verdict::NotRar;
    return result;
}

} // namespace rar

/*
 * Turns a directory tree into sorted text lines so that two extractions can be compared line for
 * line, and lists the non-empty files made only of zero bytes. Both walks read file contents
 * through forEachChunk in 64 KiB pieces. snapshotTree uses lstat, so links are described rather
 * than followed, adds a zlib CRC32 of each regular file, and sorts the lines so the order of the
 * directory walk does not matter.
 */
#include "TreeSnapshot.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <zlib.h>

namespace rartest {
namespace {

template <typename Visit> void forEachChunk(const std::filesystem::path& file, Visit visit)
{
    std::ifstream in(file, std::ios::binary);
    std::array<char, 1 << 16> buffer{};
    // read fails on the last, short piece, yet gcount still holds its length: a 70,000-byte file
    // gives visits of 65,536 and then 4,464 bytes.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        visit(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
}

unsigned long checksumOf(const std::filesystem::path& file)
{
    // crc32 with a null buffer returns the starting value, which every later call extends.
    uLong crc = crc32(0L, Z_NULL, 0);
    forEachChunk(file, [&](std::string_view chunk) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()),
                    static_cast<uInt>(chunk.size()));
    });
    return crc;
}

// Folders that an archive implies without listing them get the time they were made; that time
// differs between any two extractions and is shown as "recent".
std::string timeText(const struct stat& info)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    constexpr std::time_t recent = 3600;
    // Anything newer than an hour before now counts as recent; an older time such as 1,600,000,000
    // s prints in nanoseconds as 1600000000000000000 plus tv_nsec.
    if (info.st_mtim.tv_sec > now - recent) {
        return "recent";
    }
    return std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL +
                          info.st_mtim.tv_nsec);
}

} // namespace

std::vector<std::string> snapshotTree(const std::filesystem::path& root)
{
    std::vector<std::string> lines;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info
        {};
        lstat(item.path().c_str(), &info);
        std::ostringstream line;
        const auto relative = item.path().lexically_relative(root).string();
        const std::string mtime = timeText(info);
        if (S_ISLNK(info.st_mode)) {
            line << "link " << relative << " -> "
                 << std::filesystem::read_symlink(item.path()).string() << " mtime=" << mtime;
        } else if (S_ISDIR(info.st_mode)) {
            line << "dir " << relative << " mtime=" << mtime;
        } else if (S_ISREG(info.st_mode)) {
            line << "file " << relative << " size=" << info.st_size
                 << " crc=" << checksumOf(item.path()) << " mtime=" << mtime;
            // The link count is added only when a file has more than one name.
            if (info.st_nlink > 1) {
                line << " links=" << info.st_nlink;
            }
        } else {
            line << "other " << relative;
        }
        lines.push_back(line.str());
    }
    // Sorting removes the walk's order, which the filesystem chooses.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> zeroFilledFiles(const std::filesystem::path& root)
{
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // is_regular_file follows symlinks, so the is_symlink test keeps links to files out; empty
        // files would pass the zero test trivially and are skipped.
        if (!item.is_regular_file() || item.is_symlink() || item.file_size() == 0) {
            continue;
        }
        bool allZero = true;
        forEachChunk(item.path(), [&](std::string_view chunk) {
            // Once one chunk holds a nonzero byte, && skips scanning later chunks, though they are
            // still read.
            allZero =
                allZero && std::all_of(chunk.begin(), chunk.end(), [](char c) { return c == 0; });
        });
        if (allZero) {
            found.push_back(item.path().lexically_relative(root).string());
        }
    }
    return found;
}

} // namespace rartest

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rartest {

// One line per file, folder and link below `root` (the root itself left out), sorted: type,
// path, size, checksum of the bytes, modification time in nanoseconds (or "recent"), link target,
// and for files with several names their link count. Two extractions match when the lines do.
std::vector<std::string> snapshotTree(const std::filesystem::path& root);

// The regular files below `root` whose bytes are all zero (and that are not empty).
std::vector<std::string> zeroFilledFiles(const std::filesystem::path& root);

} // namespace rartest

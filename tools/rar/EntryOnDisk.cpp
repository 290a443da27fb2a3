/*
 * Looks at names relative to the current directory with fstatat, never following a link at the
 * looked-up name itself: what already stands at an entry's name, and any link along a hard link's
 * target.
 */
#include "EntryOnDisk.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace rar {

std::string_view collisionAt(std::string_view path, bool isFolder)
{
    // libarchive drops trailing slashes before it creates the entry; a slash would make the
    // lookup follow a link that stands at the name.
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const std::string name(path);
    struct stat info
    {};
    if (::fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (isFolder && S_ISDIR(info.st_mode)) {
            return {};
        }
        return "an earlier entry already has this name";
    }
    // The errno of the failed fstatat picks the answer; any error other than a missing name or a
    // file in the path refuses the entry.
    switch (errno) {
    case ENOENT:
        return {};
    case ENOTDIR:
        return "an earlier entry put a file where this entry's folder belongs";
    default:
        return "cannot tell whether an earlier entry has this name";
    }
}

bool hardlinkTargetPassesALink(std::string_view target)
{
    // Checks each prefix up to a slash, then the whole target: for "a/b/c" that is "a", "a/b" and
    // "a/b/c"; a prefix that cannot be examined ends the check with false.
    std::size_t end = 0;
    while (end != std::string_view::npos) {
        end = target.find('/', end + 1);
        const std::string prefix(target.substr(0, end));
        struct stat info
        {};
        if (::fstatat(AT_FDCWD, prefix.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            return true;
        }
    }
    return false;
}

} // namespace rar

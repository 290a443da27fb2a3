#pragma once

#include <string_view>

namespace rar {

// What an entry meets in DEST, the current directory, before it is written. DEST starts empty,
// so anything already at an entry's name was put there by an earlier entry.

// Why the entry at `path` cannot be created without losing what an earlier entry made, or
// empty when nothing is in its way. A folder entry may meet a folder that an earlier entry's
// path made (RAR often stores a folder after its files); it then only sets its times and mode.
// On a file system that folds case, a name that differs only in case is in the way too.
std::string_view collisionAt(std::string_view path, bool isFolder);

// Whether the target of a hard link, or a folder on the way to it, is a symbolic link: link()
// would copy the link itself to a place where the same text may lead elsewhere.
bool hardlinkTargetPassesALink(std::string_view target);

} // namespace rar

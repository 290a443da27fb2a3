#pragma once

#include <string_view>

namespace rar {

// Paths inside an archive are relative to DEST and use '/' between components.

// Whether `path` names something inside DEST: relative, and no ".." component.
bool pathStaysInside(std::string_view path);

// Whether a symbolic link at `linkPath` pointing at `target` resolves inside DEST. Leading ".."
// components may climb up to DEST but no further, counted from the link's own folder; a ".."
// after a named component is refused, because that component may itself be a link to a deeper
// or shallower place (a link to "." followed by ".." would leave DEST).
bool symlinkStaysInside(std::string_view linkPath, std::string_view target);

} // namespace rar

/*
 * Judges archive paths and link targets from their text alone, splitting on '/' and ignoring empty
 * and "." components; nothing on disk is consulted.
 */
#include "EntrySafety.h"

#include <cstddef>
#include <optional>

namespace rar {
namespace {

// Calls `visit` with each named component of `path`, skipping empty and "." ones.
template <typename Visit> void forEachComponent(std::string_view path, Visit visit)
{
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (!component.empty() && component != ".") {
            if (!visit(component)) {
                return;
            }
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
}

// The number of folders between DEST and the entry at `path`, if the path stays inside.
std::optional<std::size_t> folderDepth(std::string_view path)
{
    std::size_t components = 0;
    bool climbs = false;
    forEachComponent(path, [&](std::string_view component) {
        climbs = component == "..";
        ++components;
        return !climbs;
    });
    // An empty path, or one of only "." and slashes, names DEST itself and is refused like a
    // climb; for "a/b/file" the depth is 2.
    if (climbs || components == 0) {
        return std::nullopt;
    }
    return components - 1;
}

} // namespace

bool pathStaysInside(std::string_view path)
{
    return !path.starts_with('/') && folderDepth(path).has_value();
}

bool symlinkStaysInside(std::string_view linkPath, std::string_view target)
{
    if (!pathStaysInside(linkPath) || target.empty() || target.starts_with('/')) {
        return false;
    }
    // pathStaysInside above has already shown that folderDepth has a value here.
    std::size_t depth = *folderDepth(linkPath);
    bool named = false;
    bool inside = true;
    forEachComponent(target, [&](std::string_view component) {
        if (component != "..") {
            named = true;
        } else if (named || depth == 0) {
            inside = false;
        } else {
            --depth;
        }
        return inside;
    });
    return inside;
}

} // namespace rar

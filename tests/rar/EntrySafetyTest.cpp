/*
 * Table tests for two path checks in rar: pathStaysInside judges an entry name on its own, and
 * symlinkStaysInside judges a link's target as read from the link's own folder. Each row pairs the
 * inputs with the expected answer, and a failing row prints its inputs.
 */
#include "EntrySafety.h"

#include <gtest/gtest.h>

namespace rartest {
namespace {

TEST(EntrySafety, PathsStayInsideUnlessAbsoluteOrClimbing)
{
    struct Case
    {
        const char* path;
        bool inside;
    };
    // Only a whole ".." component climbs, so names that merely contain two dots, such as "a..b" or
    // "..a/b", stay inside. An empty name or "." counts as outside.
    for (const Case& c :
         {Case{"a.txt", true}, Case{"dir/sub/a.txt", true}, Case{"./a", true}, Case{"a..b", true},
          Case{"..a/b", true}, Case{"../a", false}, Case{"dir/../a", false}, Case{"dir/..", false},
          Case{"/etc/passwd", false}, Case{"", false}, Case{".", false}}) {
        EXPECT_EQ(rar::pathStaysInside(c.path), c.inside) << c.path;
    }
}

TEST(EntrySafety, SymlinkTargetsCountLeadingDotDotFromTheLinksFolder)
{
    struct Case
    {
        const char* link;
        const char* target;
        bool inside;
    };
    for (const Case& c : {
             // A link in "a/b" may climb two levels: "../../x/y" ends at DEST/x/y, while a third
             // ".." leaves DEST.
             Case{"link", "file", true},
             Case{"link", "dir/file", true},
             Case{"link", ".", true},
             Case{"a/link", "../file", true},
             Case{"a/b/link", "../../file", true},
             Case{"a/b/link", "../../x/y", true},
             Case{"a/./b/link", "../../file", true},
             Case{"link", "..", false},
             Case{"link", "../file", false},
             Case{"a/link", "../../file", false},
             Case{"a/b/link", "../../../file", false},
             Case{"link", "/etc/passwd", false},
             Case{"link", "", false},
             // Through a link to "." this would leave DEST; named components may be links.
             Case{"link", "self/..", false},
             Case{"a/link", "x/../../y", false},
             Case{"d/l", "a/../x", false},
             Case{"../link", "file", false},
         }) {
        EXPECT_EQ(rar::symlinkStaysInside(c.link, c.target), c.inside)
            << c.link << " -> " << c.target;
    }
}

} // namespace
} // namespace rartest

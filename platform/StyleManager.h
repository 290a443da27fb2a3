#pragma once

#include <QString>

// The two window styles linked into the program, chosen by name.
class TStyleManager
{
public:
    // Makes the named style the style of windows created afterwards. An unknown name leaves the
    // default look; with `showErrorDialog` the user is told which style was missing.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
    // The name of the style in use; empty while the default look is.
    static QString ActiveStyleName();
};

#pragma once

#include "Exception.h"

#include <QString>
#include <QStringList>
#include <functional>

// Raised when a path that must name an existing folder does not.
class EDirectoryNotFoundException : public Exception
{
public:
    using Exception::Exception;
};

enum class TSearchOption
{
    soTopDirectoryOnly,
    soAllDirectories,
};

using TStringDynArray = QStringList;

// Folder operations on the real file system. Paths are used as given: a relative path is
// relative to the current folder and stays relative in what comes back.
class TDirectory
{
public:
    TDirectory() = delete;

    // True exactly when the path names an existing folder; through a symbolic link only when
    // followLink is set and the link leads to a folder. Never throws.
    static bool Exists(const QString& path, bool followLink = true);

    // Creates the folder and every missing folder above it; an existing folder is fine. Throws
    // EArgumentException for a path holding NUL or an empty one, EInOutError (with the path and
    // the system's reason) when a folder cannot be made.
    static void CreateDirectory(const QString& path);

    // Removes the folder; with recursive, everything in it first, read-only entries included.
    // Symbolic links inside are removed as links and never followed; a path that is itself a
    // link to a folder loses only the link. Throws EDirectoryNotFoundException when there is
    // no such folder, EInOutError (naming what was left) when something cannot be removed.
    static void Delete(const QString& path, bool recursive = false);

    // Full paths of the regular files (or links to them) whose names match the pattern without
    // regard to case ('*' and '?' wildcards). Each folder is listed in name order, a subfolder
    // entirely at its place in its parent's list. Links to folders are followed, but a folder
    // already listed is never listed again, so link loops end. Unreadable folders add nothing.
    // Throws EDirectoryNotFoundException when the path is not an existing folder.
    static TStringDynArray GetFiles(const QString& path, const QString& searchPattern,
                                    TSearchOption searchOption);
    static TStringDynArray GetFiles(const QString& path, const QString& searchPattern = "*");

    // Lets tests act while a recursive Delete runs: called with each folder below the top once
    // it is empty, before the removal climbs back out of it. Set only while no removal runs.
    static void SetRemovalObserver(std::function<void(const QString& emptiedFolder)> observer);
};

#pragma once

#include <QString>

// True for an existing regular file. Through a symbolic link (followLink) only when the file it
// leads to is a regular file that can be opened for reading; without followLink, a link counts
// as existing whatever it leads to. A folder, a missing name or a path holding NUL give false.
bool FileExists(const QString& fileName, bool followLink = true);

// Removes one file (a symbolic link itself, never what it leads to). True when it is gone
// because of this call; never throws. A read-only file (its owner may not write) stays, for
// root too, with ERROR_ACCESS_DENIED from GetLastError, as does a folder.
bool DeleteFile(const QString& fileName);

// Changes the process's current folder; false when that is not possible.
bool SetCurrentDir(const QString& dir);

// The process's current folder as an absolute path.
QString GetCurrentDir();

// The path up to and including its last '/'; empty when it holds none.
QString ExtractFilePath(const QString& fileName);

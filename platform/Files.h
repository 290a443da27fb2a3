#pragma once

#include "LastError.h"

#include <QString>
#include <cstdint>
#include <optional>

// True for an existing regular file. Through a symbolic link (followLink) only when the file it
// leads to is a regular file that can be opened for reading; without followLink, a link counts
// as existing whatever it leads to. A folder, a missing name or a path holding NUL give false.
bool FileExists(const QString& fileName, bool followLink = true);

// Removes one file (a symbolic link itself, never what it leads to). True when it is gone
// because of this call; never throws. A read-only file (its owner may not write) stays, for
// root too, with ERROR_ACCESS_DENIED from GetLastError, as does a folder.
bool DeleteFile(const QString& fileName);

// What tells a file from another that later takes its name (the disk and the file's number on
// it), and from itself once written to (its size, the time of its last write, and the time of
// its last change, which the system alone sets: a writer that puts the write time back, as
// `cp -p` or `rsync -t` do, still moves it), each time to the nanosecond.
struct TFileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t fileIndex = 0;
    std::int64_t size = 0;
    std::int64_t lastWriteSeconds = 0;
    std::int64_t lastWriteNanoseconds = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;

    bool operator==(const TFileIdentity&) const = default;
};

// The identity of what lies at the name now: a symbolic link's own, since DeleteFile removes a
// link and not what it leads to. Nothing when there is no such entry.
std::optional<TFileIdentity> GetFileIdentity(const QString& fileName);

// DeleteFile, only while the entry at the name is still of `identity`, as seen in the same
// look as the read-only attribute: another file put in its place, or the same one written to
// or otherwise changed since, stays, with ERROR_FILE_INVALID from GetLastError (a file made
// read-only meanwhile reports ERROR_ACCESS_DENIED, as DeleteFile does).
bool DeleteFile(const QString& fileName, const TFileIdentity& identity);

// Changes the process's current folder; false when that is not possible.
bool SetCurrentDir(const QString& dir);

// The process's current folder as an absolute path.
QString GetCurrentDir();

// The path up to and including its last '/'; empty when it holds none.
QString ExtractFilePath(const QString& fileName);

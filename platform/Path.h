#pragma once

#include "Exception.h"

#include <QString>

// Raised when an argument can never name anything, such as a path holding a NUL character.
class EArgumentException : public Exception
{
public:
    using Exception::Exception;
};

// Pure text operations on paths: nothing here touches the disk. The separator is '/'; a
// backslash or a colon is an ordinary character of a name.
class TPath
{
public:
    TPath() = delete;

    // The last component: everything after the last '/'.
    static QString GetFileName(const QString& path);

    // The last component without its last extension: "x.part1.rar" gives "x.part1", ".rar"
    // gives an empty name.
    static QString GetFileNameWithoutExtension(const QString& path);

    // The folder part without a trailing '/', except that a folder of "/" stays "/". Empty when
    // the path has no folder part.
    static QString GetDirectoryName(const QString& path);

    // Joins two parts with exactly one '/'; an absolute second part stands alone. Throws
    // EArgumentException when a part holds a NUL character.
    static QString Combine(const QString& path1, const QString& path2);

    // True when the text holds a character that no Linux path may hold.
    static bool HasIllegalChars(const QString& path);
};

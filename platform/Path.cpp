/*
 * Splits and joins '/'-separated path text without touching the disk. Combine rejects a NUL
 * through HasIllegalChars before any joining, and GetFileNameWithoutExtension works on
 * GetFileName's result, so a dot in a folder name is never taken for an extension.
 */
#include "Path.h"

namespace {

constexpr QChar separator = u'/';

} // namespace

QString TPath::GetFileName(const QString& path)
{
    // With no '/', lastIndexOf gives -1 and mid(0) returns the whole path; a trailing '/' gives an
    // empty name.
    return path.mid(path.lastIndexOf(separator) + 1);
}

QString TPath::GetFileNameWithoutExtension(const QString& path)
{
    const QString name = GetFileName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString TPath::GetDirectoryName(const QString& path)
{
    qsizetype end = path.lastIndexOf(separator);
    if (end < 0) {
        return {};
    }
    // "a//b" is still in "a"; only the root keeps its separator.
    while (end > 0 && path.at(end - 1) == separator) {
        --end;
    }
    // Example: "/a" leaves end at 0 and gives "/"; "a//b" backs end from 2 to 1 and gives "a".
    return end == 0 ? QString(separator) : path.left(end);
}

QString TPath::Combine(const QString& path1, const QString& path2)
{
    if (HasIllegalChars(path1) || HasIllegalChars(path2)) {
        throw EArgumentException(QStringLiteral("Illegal characters in path."));
    }
    if (path1.isEmpty()) {
        return path2;
    }
    if (path2.isEmpty()) {
        return path1;
    }
    if (path2.startsWith(separator)) {
        return path2;
    }
    if (path1.endsWith(separator)) {
        return path1 + path2;
    }
    return path1 + separator + path2;
}

bool TPath::HasIllegalChars(const QString& path)
{
    return path.contains(QChar(u'\0'));
}

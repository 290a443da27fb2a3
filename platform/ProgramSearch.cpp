/*
 * Turns a program name into an absolute executable path. A name holding '/' is tried alone. Any
 * other name is tried in the running executable's folder, then the current directory, then each
 * PATH entry in turn. Every candidate is joined through AbsolutePath, and the first one
 * IsExecutableFile accepts wins.
 */
#include "ProgramSearch.h"

#include "ExecutablePath.h"
#include "Files.h"
#include "NativeName.h"

#include <QByteArray>
#include <QStringList>
#include <sys/stat.h>
#include <unistd.h>

namespace process_internal {

bool IsExecutableFile(const QString& path)
{
    const QByteArray native = EncodeNativeName(path);
    struct stat info
    {};
    // stat follows symlinks, so a link to a regular executable file passes; access then checks
    // execute permission for the real user.
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

QString AbsolutePath(const QString& from, const QString& path)
{
    if (path.startsWith(u'/') || from.isEmpty())
        return path;
    if (path.isEmpty())
        return from;
    return from.endsWith(u'/') ? from + path : from + u'/' + path;
}

QString ResolveProgram(const QString& program)
{
    const QString current = GetCurrentDir();
    if (program.contains(u'/')) {
        const QString path = AbsolutePath(current, program);
        return IsExecutableFile(path) ? path : QString();
    }
    QStringList folders{AbsolutePath(current, RunningExecutableFolder()), current};
    // An empty PATH entry becomes the current directory, because AbsolutePath returns `from` for
    // an empty path.
    for (const QString& entry : DecodeNativeName(qgetenv("PATH")).split(u':'))
        folders << AbsolutePath(current, entry);
    for (const QString& folder : folders) {
        QString path = AbsolutePath(folder, program);
        if (IsExecutableFile(path))
            return path;
    }
    return {};
}

} // namespace process_internal

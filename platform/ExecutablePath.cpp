#include "ExecutablePath.h"

#include <QFileInfo>
#include <mutex>

namespace {

std::mutex overrideMutex;
QString overridePath; // guarded by overrideMutex

QString RealExecutablePath()
{
    // The link is read once: the program does not move while it runs, and a deleted or
    // replaced file must not change where we look for tools.
    static const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return path;
}

} // namespace

QString RunningExecutablePath()
{
    {
        const std::lock_guard lock(overrideMutex);
        if (!overridePath.isEmpty())
            return overridePath;
    }
    return RealExecutablePath();
}

void SetRunningExecutablePath(const QString& path)
{
    const std::lock_guard lock(overrideMutex);
    overridePath = path;
}

QString RunningExecutableFolder()
{
    const QString path = RunningExecutablePath();
    return path.left(path.lastIndexOf(u'/') + 1);
}

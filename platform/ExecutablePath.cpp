#include "ExecutablePath.h"

#include "NativeName.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex overrideMutex;
QString overridePath; // guarded by overrideMutex

QString RealExecutablePath()
{
    // The link is read once: the program does not move while it runs, and a deleted or
    // replaced file must not change where we look for tools.
    static const QString path = [] {
        std::error_code error;
        return DecodeNativeName(std::filesystem::read_symlink("/proc/self/exe", error).native());
    }();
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

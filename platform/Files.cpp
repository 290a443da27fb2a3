#include "Files.h"

#include "NativeName.h"
#include "Path.h"

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const QString& fileName, bool followLink)
{
    if (fileName.isEmpty() || TPath::HasIllegalChars(fileName)) {
        return false;
    }
    const QByteArray native = EncodeNativeName(fileName);
    struct stat link
    {};
    if (lstat(native.constData(), &link) != 0) {
        return false;
    }
    if (!S_ISLNK(link.st_mode)) {
        return S_ISREG(link.st_mode);
    }
    if (!followLink) {
        return true;
    }
    struct stat target
    {};
    if (stat(native.constData(), &target) != 0 || !S_ISREG(target.st_mode)) {
        return false;
    }
    // A link is only as good as the file behind it: the converter hands these names to tools
    // that must read them. Opening a regular file has no side effect, unlike a FIFO.
    const int fd = open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool DeleteFile(const QString& fileName)
{
    if (fileName.isEmpty() || TPath::HasIllegalChars(fileName)) {
        return false;
    }
    return unlink(EncodeNativeName(fileName).constData()) == 0;
}

bool SetCurrentDir(const QString& dir)
{
    if (dir.isEmpty() || TPath::HasIllegalChars(dir)) {
        return false;
    }
    return chdir(EncodeNativeName(dir).constData()) == 0;
}

QString GetCurrentDir()
{
    const std::unique_ptr<char, decltype(&std::free)> path(getcwd(nullptr, 0), &std::free);
    return path ? DecodeNativeName(path.get()) : QString();
}

QString ExtractFilePath(const QString& fileName)
{
    return fileName.left(fileName.lastIndexOf(u'/') + 1);
}

#include "Files.h"

#include "LastError.h"
#include "NativeName.h"
#include "Path.h"
#include "UniqueFd.h"

#include <cerrno>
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

namespace {

bool FailDeletion(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
    default:
        SetLastError(ERROR_GEN_FAILURE);
    }
    return false;
}

TFileIdentity IdentityOf(const struct stat& entry)
{
    return {static_cast<std::uint64_t>(entry.st_dev),
            static_cast<std::uint64_t>(entry.st_ino),
            static_cast<std::int64_t>(entry.st_size),
            static_cast<std::int64_t>(entry.st_mtim.tv_sec),
            static_cast<std::int64_t>(entry.st_mtim.tv_nsec),
            static_cast<std::int64_t>(entry.st_ctim.tv_sec),
            static_cast<std::int64_t>(entry.st_ctim.tv_nsec)};
}

// Removes the entry unless it is read-only or, when an identity is given, another file than
// that one.
bool DeleteEntry(const QString& fileName, const TFileIdentity* identity)
{
    if (fileName.isEmpty() || TPath::HasIllegalChars(fileName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const QByteArray native = EncodeNativeName(fileName);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArrayLiteral(".") : native.left(slash + 1);
    const QByteArray name = native.mid(slash + 1);
    // Looked at and removed through one open folder: a folder on the way that is renamed or
    // swapped for a link in between cannot make the two steps meet different entries.
    const UniqueFd parent(open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0) {
        return FailDeletion(errno);
    }
    struct stat entry
    {};
    if (fstatat(parent.Get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return FailDeletion(errno);
    }
    // The read-only attribute, mapped as Samba and Wine map it: the owner may not write. It
    // holds for whoever runs the program, root included. A link has no attribute of its own
    // here; it goes, and what it leads to stays. The mode is read now, not remembered, so a
    // file made read-only while a run goes on is kept too.
    if (S_ISDIR(entry.st_mode) || (!S_ISLNK(entry.st_mode) && (entry.st_mode & S_IWUSR) == 0)) {
        return FailDeletion(EACCES);
    }
    if (identity != nullptr && IdentityOf(entry) != *identity) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    if (unlinkat(parent.Get(), name.constData(), 0) != 0) {
        return FailDeletion(errno);
    }
    return true;
}

} // namespace

std::optional<TFileIdentity> GetFileIdentity(const QString& fileName)
{
    if (fileName.isEmpty() || TPath::HasIllegalChars(fileName)) {
        return std::nullopt;
    }
    struct stat entry
    {};
    if (lstat(EncodeNativeName(fileName).constData(), &entry) != 0) {
        return std::nullopt;
    }
    return IdentityOf(entry);
}

bool DeleteFile(const QString& fileName)
{
    return DeleteEntry(fileName, nullptr);
}

bool DeleteFile(const QString& fileName, const TFileIdentity& identity)
{
    return DeleteEntry(fileName, &identity);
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

#include "Directory.h"

#include "NativeName.h"
#include "Path.h"

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens a folder relative to another for reading its entries; null (with errno set) when it
// cannot be opened. The descriptor is owned by the returned handle.
DirHandle OpenFolder(int parentFd, const char* name, bool followLink)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = openat(parentFd, name, flags);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return DirHandle(dir);
}

// Entry names other than "." and ".."; errno is non-zero afterwards when reading failed.
std::vector<std::string> ReadNames(DIR* dir)
{
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    return names;
}

// ---- Delete ----

[[noreturn]] void ThrowCannotRemove(const QString& path, int error)
{
    throw EInOutError(QStringLiteral("Cannot remove '%1': %2").arg(path, SystemError(error)));
}

// Folders unpacked from Windows archives are often read-only; the owner may still open them
// up. Failing here is not fatal: the open or unlink that follows reports the real reason.
void MakeEnterable(int parentFd, const char* name, mode_t mode)
{
    if ((mode & S_IRWXU) != S_IRWXU) {
        fchmodat(parentFd, name, (mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
}

using FolderId = std::pair<dev_t, ino_t>;

std::function<void(const QString&)> removalObserver;

// One folder on the way down from the top of a removal: only what it takes to find the folder
// again and to finish it, not an open descriptor, so that the depth costs memory, not files.
struct RemovalLevel
{
    std::string name; // in the folder above; empty for the top
    FolderId id;
    std::vector<std::string> entries; // as read on entering
    std::size_t next = 0;             // the first entry not yet removed
};

// The path of an entry for messages: the top's path and the names on the way down.
QString PathBelow(const QString& top, const std::vector<RemovalLevel>& levels,
                  const std::string& name = {})
{
    QString path = top;
    for (std::size_t i = 1; i < levels.size(); ++i) {
        path += u'/' + DecodeNativeName(levels[i].name);
    }
    return name.empty() ? path : path + u'/' + DecodeNativeName(name);
}

// Reads what the folder just opened holds and who it is.
RemovalLevel Enter(DIR* dir, std::string name, const QString& path)
{
    RemovalLevel level{std::move(name), {}, ReadNames(dir)};
    if (errno != 0) {
        ThrowCannotRemove(path, errno);
    }
    struct stat st
    {};
    if (fstat(dirfd(dir), &st) != 0) {
        ThrowCannotRemove(path, errno);
    }
    level.id = {st.st_dev, st.st_ino};
    return level;
}

// Removes a folder and everything in it, depth first, with two folders open at most: the way
// back up leads through "..", which must be the very folder we came down from. Should a folder
// on the way have been moved or swapped for a link meanwhile, ".." leads elsewhere and the
// removal stops instead of going on in someone else's folder; a link is never opened at all.
void RemoveFolder(const char* native, mode_t mode, const QString& path)
{
    MakeEnterable(AT_FDCWD, native, mode);
    DirHandle current = OpenFolder(AT_FDCWD, native, false);
    if (!current) {
        ThrowCannotRemove(path, errno);
    }
    std::vector<RemovalLevel> levels;
    levels.push_back(Enter(current.get(), {}, path));
    while (levels.size() > 1 || levels.back().next < levels.back().entries.size()) {
        RemovalLevel& level = levels.back();
        const int fd = dirfd(current.get());
        if (level.next == level.entries.size()) {
            if (removalObserver) {
                removalObserver(PathBelow(path, levels));
            }
            DirHandle parent = OpenFolder(fd, "..", false);
            struct stat st
            {};
            if (!parent || fstat(dirfd(parent.get()), &st) != 0) {
                ThrowCannotRemove(PathBelow(path, levels), errno);
            }
            if (FolderId{st.st_dev, st.st_ino} != levels[levels.size() - 2].id) {
                ThrowCannotRemove(PathBelow(path, levels), ENOENT);
            }
            const std::string name = std::move(level.name);
            levels.pop_back();
            current = std::move(parent);
            if (unlinkat(dirfd(current.get()), name.c_str(), AT_REMOVEDIR) != 0) {
                ThrowCannotRemove(PathBelow(path, levels, name), errno);
            }
            continue;
        }
        const std::string& name = level.entries[level.next++];
        struct stat st
        {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            ThrowCannotRemove(PathBelow(path, levels, name), errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                ThrowCannotRemove(PathBelow(path, levels, name), errno);
            }
            continue;
        }
        MakeEnterable(fd, name.c_str(), st.st_mode);
        // O_NOFOLLOW: should the folder have been swapped for a link meanwhile, opening fails
        // instead of emptying whatever the link leads to.
        DirHandle child = OpenFolder(fd, name.c_str(), false);
        if (!child) {
            ThrowCannotRemove(PathBelow(path, levels, name), errno);
        }
        current = std::move(child);
        levels.push_back(Enter(current.get(), name, PathBelow(path, levels, name)));
    }
    current.reset();
    if (unlinkat(AT_FDCWD, native, AT_REMOVEDIR) != 0) {
        ThrowCannotRemove(path, errno);
    }
}

// ---- GetFiles ----

QRegularExpression PatternToExpression(const QString& pattern)
{
    // Windows users write "*.*" for "every file", names without a dot included.
    if (pattern == QStringLiteral("*.*")) {
        return PatternToExpression(QStringLiteral("*"));
    }
    QString expression;
    for (const QChar c : pattern) {
        if (c == u'*') {
            expression += QStringLiteral(".*");
        } else if (c == u'?') {
            expression += u'.';
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(expression),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
}

// Regular expressions take only valid UTF-16, so a byte that is not UTF-8 (a lone surrogate in
// the name) is matched as U+FFFD: still one character, as '?' expects.
QString MatchableName(QString name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() &&
            name.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (name.at(i).isSurrogate()) {
            name[i] = QChar::ReplacementCharacter;
        }
    }
    return name;
}

struct Listing
{
    QRegularExpression pattern;
    bool recursive;
    std::set<FolderId> visited;
    QStringList files;
};

void ListFolder(DIR* dir, const QString& prefix, Listing& listing)
{
    const int fd = dirfd(dir);
    std::vector<std::pair<QString, std::string>> entries;
    for (std::string& name : ReadNames(dir)) {
        entries.emplace_back(DecodeNativeName(name), std::move(name));
    }
    // readdir's order depends on the file system; a stable order makes runs repeatable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const int folded = a.first.compare(b.first, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.first < b.first;
    });
    for (const auto& [name, native] : entries) {
        struct stat st
        {};
        if (fstatat(fd, native.c_str(), &st, 0) != 0) {
            continue; // a dangling link or an entry that vanished
        }
        if (S_ISREG(st.st_mode)) {
            if (listing.pattern.match(MatchableName(name)).hasMatch()) {
                listing.files.append(prefix + name);
            }
        } else if (S_ISDIR(st.st_mode) && listing.recursive &&
                   listing.visited.insert({st.st_dev, st.st_ino}).second) {
            if (const DirHandle sub = OpenFolder(fd, native.c_str(), true)) {
                ListFolder(sub.get(), prefix + name + u'/', listing);
            }
        }
    }
}

} // namespace

bool TDirectory::Exists(const QString& path, bool followLink)
{
    if (path.isEmpty() || TPath::HasIllegalChars(path)) {
        return false;
    }
    const QByteArray native = EncodeNativeName(path);
    struct stat st
    {};
    const int result = followLink ? stat(native.constData(), &st) : lstat(native.constData(), &st);
    return result == 0 && S_ISDIR(st.st_mode);
}

void TDirectory::CreateDirectory(const QString& path)
{
    if (path.isEmpty()) {
        throw EArgumentException(QStringLiteral("Cannot create a folder with an empty name."));
    }
    if (TPath::HasIllegalChars(path)) {
        throw EArgumentException(QStringLiteral("Illegal characters in path."));
    }
    std::error_code error;
    std::filesystem::create_directories(EncodeNativeName(path).toStdString(), error);
    if (error) {
        throw EInOutError(QStringLiteral("Cannot create the folder '%1': %2")
                              .arg(path, QString::fromLocal8Bit(error.message())));
    }
}

void TDirectory::Delete(const QString& path, bool recursive)
{
    if (TPath::HasIllegalChars(path)) {
        throw EArgumentException(QStringLiteral("Illegal characters in path."));
    }
    const QByteArray native = EncodeNativeName(path);
    struct stat st
    {};
    if (path.isEmpty() || lstat(native.constData(), &st) != 0 ||
        !(S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && Exists(path)))) {
        throw EDirectoryNotFoundException(
            QStringLiteral("The specified path was not found: %1").arg(path));
    }
    if (S_ISLNK(st.st_mode)) {
        if (unlink(native.constData()) != 0) {
            ThrowCannotRemove(path, errno);
        }
        return;
    }
    if (recursive) {
        RemoveFolder(native.constData(), st.st_mode, path);
    } else if (rmdir(native.constData()) != 0) {
        ThrowCannotRemove(path, errno);
    }
}

TStringDynArray TDirectory::GetFiles(const QString& path, const QString& searchPattern,
                                     TSearchOption searchOption)
{
    if (!Exists(path)) {
        throw EDirectoryNotFoundException(
            QStringLiteral("The specified path was not found: %1").arg(path));
    }
    Listing listing{PatternToExpression(searchPattern),
                    searchOption == TSearchOption::soAllDirectories,
                    {},
                    {}};
    const DirHandle dir = OpenFolder(AT_FDCWD, EncodeNativeName(path).constData(), true);
    if (!dir) {
        return {};
    }
    struct stat st
    {};
    if (fstat(dirfd(dir.get()), &st) == 0) {
        listing.visited.insert({st.st_dev, st.st_ino});
    }
    ListFolder(dir.get(), path.endsWith(u'/') ? path : path + u'/', listing);
    return listing.files;
}

TStringDynArray TDirectory::GetFiles(const QString& path, const QString& searchPattern)
{
    return GetFiles(path, searchPattern, TSearchOption::soTopDirectoryOnly);
}

void TDirectory::SetRemovalObserver(std::function<void(const QString&)> observer)
{
    removalObserver = std::move(observer);
}

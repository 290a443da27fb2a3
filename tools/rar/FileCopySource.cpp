#include "FileCopySource.h"

#include "EntrySafety.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rar {

std::variant<Descriptor, CopySourceProblem> openCopySource(std::string_view path)
{
    const std::string name(path);
    // Unsafe names are skipped with a warning, as links are; a file that cannot be opened is
    // RAR's open error, which is what RAR itself reports for a copy whose original is missing.
    const auto problem = [&](ExitCode code, std::string_view what) {
        return CopySourceProblem{code, std::string(what) + ": " + name};
    };
    if (!pathStaysInside(path)) {
        return problem(ExitCode::Warning, "copy of a file outside the destination folder");
    }
    // The kernel resolves the whole path at once, so nothing can swap a component for a link
    // between a check and the open. Non-blocking, so that a FIFO could not hold the open.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Descriptor source(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how)));
    if (!source.valid()) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return problem(ExitCode::Open,
                           "copy of a file that no earlier entry made (missing, or later)");
        case ELOOP:
            return problem(ExitCode::Warning, "copy of a symbolic link or through one");
        case EXDEV:
            return problem(ExitCode::Warning, "copy of a file outside the destination folder");
        default:
            return problem(ExitCode::Open, "cannot open the file to copy");
        }
    }
    struct stat info
    {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return problem(ExitCode::Open, "copy of something that is not a file");
    }
    return source;
}

} // namespace rar

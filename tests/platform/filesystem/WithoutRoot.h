#pragma once

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Permission checks mean nothing to root, and the tests often run as root in containers. These
// run a check in a child process that has given up root for "nobody", so the checks bite
// either way. Whatever the check has to show comes back as text.
namespace without_root {

constexpr uid_t nobodyUid = 65534;
constexpr gid_t nobodyGid = 65534;
constexpr int cannotDrop = 77;

inline bool IsRoot()
{
    return geteuid() == 0;
}

class Fd
{
public:
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
    [[nodiscard]] int Get() const { return fd; }

private:
    int fd;
};

// The check's text, or nothing when the process could not give up root (the caller skips).
inline std::optional<std::string> Run(const std::function<std::string()>& check)
{
    if (!IsRoot()) {
        return check();
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        readEnd.Reset();
        if (setgroups(0, nullptr) != 0 || setresgid(nobodyGid, nobodyGid, nobodyGid) != 0 ||
            setresuid(nobodyUid, nobodyUid, nobodyUid) != 0) {
            _exit(cannotDrop);
        }
        std::string text;
        try {
            text = check();
        } catch (const std::exception& e) {
            text = std::string("unexpected exception: ") + e.what();
        }
        for (size_t written = 0; written < text.size();) {
            const ssize_t n = write(writeEnd.Get(), text.data() + written, text.size() - written);
            if (n <= 0) {
                _exit(1);
            }
            written += static_cast<size_t>(n);
        }
        // _exit: the child must not run the parent's test framework shutdown a second time.
        _exit(0);
    }
    writeEnd.Reset();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannotDrop) {
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the unprivileged check did not finish: status " + std::to_string(status);
    }
    return text;
}

} // namespace without_root

// Runs `check` without root and stores its text in `result`; skips the test when root
// cannot be given up.
#define RUN_WITHOUT_ROOT(result, check)                                                            \
    do {                                                                                           \
        const auto outcome_ = without_root::Run(check);                                            \
        if (!outcome_) {                                                                           \
            GTEST_SKIP() << "running as root and cannot switch to 'nobody': permission checks "    \
                            "would not bite";                                                      \
        }                                                                                          \
        (result) = *outcome_;                                                                      \
    } while (false)

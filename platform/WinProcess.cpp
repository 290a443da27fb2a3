#include "WinProcess.h"

#include "CommandLine.h"
#include "ExecutablePath.h"
#include "Files.h"
#include "NativeName.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool Valid() const { return fd_ >= 0; }

private:
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

// The code a finished child reports, as a shell would: its exit status, or 128 + the signal.
DWORD ExitCodeOf(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return static_cast<DWORD>(info.si_status);
    return 128 + static_cast<DWORD>(info.si_status);
}

// Reaps the child behind `pidfd` if it has ended; nullopt while it runs. A child we can no
// longer wait for (someone else reaped it) counts as ended with a failure code.
std::optional<DWORD> TryReap(int pidfd)
{
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                    WEXITED | WNOHANG) != 0) {
        if (errno != EINTR)
            return DWORD{255};
    }
    if (info.si_pid == 0)
        return std::nullopt;
    return ExitCodeOf(info);
}

// The pid of the ended child behind `pidfd`, left unreaped; nullopt while it runs, 0 when someone
// else has reaped it.
std::optional<pid_t> EndedChild(int pidfd)
{
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                    WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return pid_t{0};
    }
    if (info.si_pid == 0)
        return std::nullopt;
    return info.si_pid;
}

// Waits in the background for children whose handles were closed while they still ran, so that
// none of them stays a zombie. One thread for all of them, started with the first child.
class ChildReaper
{
public:
    static ChildReaper& Instance()
    {
        static ChildReaper reaper;
        return reaper;
    }

    void Adopt(UniqueFd pidfd)
    {
        {
            const std::lock_guard lock(mutex_);
            pending_.push_back(std::move(pidfd));
        }
        Wake();
    }

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

private:
    ChildReaper() = default;
    ~ChildReaper()
    {
        worker_.request_stop();
        Wake();
    }

    void Wake() const
    {
        const std::uint64_t one = 1;
        while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void Run(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}};
            {
                const std::lock_guard lock(mutex_);
                for (const UniqueFd& fd : pending_)
                    fds.push_back({fd.Get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue; // EINTR: look again
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(wake_.Get(), &count, sizeof count);
            }
            // Only this thread removes entries, so the first fds.size() - 1 are still the ones
            // polled; walking backwards keeps their indices valid while erasing.
            const std::lock_guard lock(mutex_);
            for (std::size_t i = fds.size() - 1; i > 0; --i) {
                const std::optional<pid_t> ended =
                    fds[i].revents != 0 ? EndedChild(fds[i].fd) : std::nullopt;
                if (!ended)
                    continue;
                // The descriptor goes before the child is reaped, so that whoever sees the child
                // gone sees nothing of it open here either; until the reap its pid stays its own.
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i - 1));
                siginfo_t info{};
                while (*ended > 0 &&
                       ::waitid(P_PID, static_cast<id_t>(*ended), &info, WEXITED) != 0 &&
                       errno == EINTR) {
                }
            }
        }
    }

    std::mutex mutex_;
    std::vector<UniqueFd> pending_; // guarded by mutex_
    UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // Last, so that it starts after and stops before everything it uses.
    std::jthread worker_{[this](const std::stop_token& stop) { Run(stop); }};
};

class ChildProcess
{
public:
    ChildProcess(UniqueFd pidfd, pid_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        const std::lock_guard lock(mutex_);
        if (!exitCode_ && !TryReap(pidfd_.Get()))
            ChildReaper::Instance().Adopt(std::move(pidfd_));
    }

    DWORD Wait(DWORD milliseconds) const
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int timeout = -1;
            if (milliseconds != INFINITE) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
            }
            pollfd fd{pidfd_.Get(), POLLIN, 0};
            const int ready = ::poll(&fd, 1, timeout);
            if (ready > 0)
                return WAIT_OBJECT_0;
            if (ready == 0) {
                // poll may wake a little early on a coarse clock: only a passed deadline counts.
                if (milliseconds != INFINITE && Clock::now() >= deadline)
                    return WAIT_TIMEOUT;
                continue;
            }
            if (errno != EINTR) {
                SetLastError(ERROR_GEN_FAILURE);
                return WAIT_FAILED;
            }
        }
    }

    DWORD ExitCode()
    {
        const std::lock_guard lock(mutex_);
        if (!exitCode_)
            exitCode_ = TryReap(pidfd_.Get());
        return exitCode_.value_or(STILL_ACTIVE);
    }

    // The child leads a session and a process group of its own, and what it starts stays in that
    // group unless it leaves on purpose: a wrapper's children go with it. Until we reap the child,
    // nobody else does, so its pid, and with it the group's id, cannot name anybody else, even
    // once the child has died: the group is killed also when only the children are left.
    BOOL Kill()
    {
        const std::lock_guard lock(mutex_);
        if (exitCode_)
            return Fail(ERROR_ACCESS_DENIED);
        if (::kill(-pid_, SIGKILL) != 0)
            return Fail(errno == ESRCH ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
        return TRUE;
    }

private:
    std::mutex mutex_;
    UniqueFd pidfd_;                // never changes while handles exist
    pid_t pid_;                     // also the id of its group and session
    std::optional<DWORD> exitCode_; // set once the child is reaped; guarded by mutex_
};

// A thread handle: Linux has no separate first thread to hand out, and closing it must be
// harmless.
struct ThreadStub
{};

using HandleObject = std::variant<std::shared_ptr<ChildProcess>, ThreadStub>;

// Handles are small numbers, never reused, so a stale handle can never reach another object.
class HandleTable
{
public:
    static HandleTable& Instance()
    {
        static HandleTable table;
        return table;
    }

    HANDLE Add(HandleObject object)
    {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t key = next_;
        next_ += 4;
        objects_.emplace(key, std::move(object));
        return reinterpret_cast<HANDLE>(key); // NOLINT(performance-no-int-to-ptr): opaque key
    }

    std::shared_ptr<ChildProcess> FindProcess(HANDLE handle)
    {
        const std::lock_guard lock(mutex_);
        const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end())
            return nullptr;
        const auto* process = std::get_if<std::shared_ptr<ChildProcess>>(&it->second);
        return process != nullptr ? *process : nullptr;
    }

    std::optional<HandleObject> Remove(HANDLE handle)
    {
        const std::lock_guard lock(mutex_);
        const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end())
            return std::nullopt;
        HandleObject object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, HandleObject> objects_;
    std::uintptr_t next_ = 4;
};

bool IsExecutableFile(const QString& path)
{
    const QByteArray native = EncodeNativeName(path);
    struct stat info
    {};
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

// `path` as the system resolves it from the absolute folder `from`: a relative path is joined
// on as it stands, the way the kernel walks it.
QString AbsolutePath(const QString& from, const QString& path)
{
    if (path.startsWith(u'/') || from.isEmpty())
        return path;
    if (path.isEmpty())
        return from;
    return from.endsWith(u'/') ? from + path : from + u'/' + path;
}

// Finds the program to run: a path when it names a folder, else beside us, here, then on PATH.
// Returns an absolute path, so that a changed working directory of the child cannot move it.
QString ResolveProgram(const QString& program)
{
    const QString current = GetCurrentDir();
    if (program.contains(u'/')) {
        const QString path = AbsolutePath(current, program);
        return IsExecutableFile(path) ? path : QString();
    }
    QStringList folders{AbsolutePath(current, RunningExecutableFolder()), current};
    for (const QString& entry : DecodeNativeName(qgetenv("PATH")).split(u':'))
        folders << AbsolutePath(current, entry);
    for (const QString& folder : folders) {
        QString path = AbsolutePath(folder, program);
        if (IsExecutableFile(path))
            return path;
    }
    return {};
}

// NUL-terminated UTF-16 text into a QString.
QString FromWide(LPCWSTR text)
{
    return QString::fromUtf16(text);
}

// The strings of a Windows environment block, which ends in an empty string.
QList<QByteArray> EnvironmentFromBlock(const void* block, bool unicode)
{
    QList<QByteArray> entries;
    if (unicode) {
        for (const auto* wide = static_cast<const char16_t*>(block); *wide != 0;) {
            const QString entry = QString::fromUtf16(wide);
            entries << entry.toUtf8();
            wide += entry.size() + 1;
        }
    } else {
        for (const auto* narrow = static_cast<const char*>(block); *narrow != 0;) {
            const QByteArray entry(narrow);
            entries << entry;
            narrow += entry.size() + 1;
        }
    }
    return entries;
}

// A NULL-terminated array of pointers into `strings`, as exec wants; `strings` must outlive it.
std::vector<char*> PointersTo(QList<QByteArray>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(static_cast<std::size_t>(strings.size()) + 1);
    for (QByteArray& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnFileActions
{
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes
{
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* /*processAttributes*/,
                    void* /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* /*startupInfo*/,
                    PROCESS_INFORMATION* processInformation)
{
    if (processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);

    QStringList args =
        commandLine != nullptr ? SplitCommandLine(FromWide(commandLine)) : QStringList();
    QString program;
    if (applicationName != nullptr) {
        const QString path = AbsolutePath(GetCurrentDir(), FromWide(applicationName));
        program = IsExecutableFile(path) ? path : QString();
        if (args.isEmpty())
            args << FromWide(applicationName);
    } else if (!args.isEmpty() && !args.first().isEmpty()) {
        program = ResolveProgram(args.first());
    }
    if (program.isEmpty())
        return Fail(ERROR_FILE_NOT_FOUND);

    // A string that stands for no bytes must not reach the tool as some other name.
    QList<QByteArray> argStrings;
    for (const QString& arg : args) {
        argStrings << EncodeNativeName(arg);
        if (argStrings.constLast().isEmpty() && !arg.isEmpty())
            return Fail(ERROR_INVALID_PARAMETER);
    }
    std::vector<char*> argv = PointersTo(argStrings);

    QList<QByteArray> envStrings;
    std::vector<char*> envp;
    if (environment != nullptr) {
        envStrings =
            EnvironmentFromBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
        envp = PointersTo(envStrings);
    }

    // No terminal and no input: a tool that asks a question reads end-of-file and must give up
    // instead of hanging the conversion.
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors opened elsewhere without O_CLOEXEC (by Qt or by another thread) must not leak.
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
    const QByteArray directory =
        currentDirectory != nullptr ? EncodeNativeName(FromWide(currentDirectory)) : QByteArray();
    if (currentDirectory != nullptr)
        ::posix_spawn_file_actions_addchdir_np(actions.Get(), directory.constData());

    // Whatever this program ignores or blocks (Qt blocks some signals in its threads) is no
    // business of the tool: it starts as if from a fresh shell.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.Get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.Get(), &all);
    ::posix_spawnattr_setflags(attributes.Get(),
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Started with the first child, not with the first one still running when its handle is
    // closed: what the runner keeps for good then does not depend on how fast a killed tool dies.
    ChildReaper::Instance();

    pid_t pid = 0;
    const QByteArray path = EncodeNativeName(program);
    const int error = ::posix_spawn(&pid, path.constData(), actions.Get(), attributes.Get(),
                                    argv.data(), environment != nullptr ? envp.data() : environ);
    if (error != 0)
        return Fail(ErrorFromErrno(error));

    // The child cannot be reaped before we do, so its pid still names it here.
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd.Valid()) {
        const DWORD failure = ErrorFromErrno(errno);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Fail(failure);
    }

    HandleTable& table = HandleTable::Instance();
    processInformation->hProcess = table.Add(std::make_shared<ChildProcess>(std::move(pidfd), pid));
    processInformation->hThread = table.Add(ThreadStub{});
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const std::shared_ptr<ChildProcess> process = HandleTable::Instance().FindProcess(handle);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return process->Wait(milliseconds);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    const std::shared_ptr<ChildProcess> child = HandleTable::Instance().FindProcess(process);
    if (!child)
        return Fail(ERROR_INVALID_HANDLE);
    if (exitCode == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *exitCode = child->ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT /*exitCode*/)
{
    const std::shared_ptr<ChildProcess> child = HandleTable::Instance().FindProcess(process);
    if (!child)
        return Fail(ERROR_INVALID_HANDLE);
    return child->Kill();
}

BOOL CloseHandle(HANDLE handle)
{
    // The object dies outside the table's lock; a process is reaped (or handed to the reaper) then.
    std::optional<HandleObject> object = HandleTable::Instance().Remove(handle);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    object.reset();
    return TRUE;
}

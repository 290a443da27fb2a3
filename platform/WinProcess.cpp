/*
 * Implements the Windows process calls on top of helper modules. CreateProcessW turns the command
 * line, environment and directory into native byte strings, starts the child with SpawnChild and
 * stores a ChildProcess, which owns the child's pidfd, in the HandleTable. The other calls look
 * their handle up there and hand the work to that ChildProcess. Every failure goes through Fail,
 * so GetLastError always holds the reason when FALSE comes back.
 */
#include "WinProcess.h"

#include "ChildProcess.h"
#include "ChildReaper.h"
#include "ChildSpawn.h"
#include "CommandLine.h"
#include "EnvironmentBlock.h"
#include "Files.h"
#include "HandleTable.h"
#include "NativeName.h"
#include "ProgramSearch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace process_internal;

namespace {

// Records `error` for GetLastError and gives FALSE, so each failing check can return in one line.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// NUL-terminated UTF-16 text into a QString.
QString FromWide(LPCWSTR text)
{
    return QString::fromUtf16(text);
}

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* /*processAttributes*/,
                    void* /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* /*startupInfo*/,
                    PROCESS_INFORMATION* processInformation)
{
    // With nowhere to put the result, or with neither a program nor a command line, there is
    // nothing to start.
    if (processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);

    // A null command line gives no arguments here; the branch below then fills argv[0] from the
    // application name.
    QStringList args =
        commandLine != nullptr ? SplitCommandLine(FromWide(commandLine)) : QStringList();
    QString program;
    if (applicationName != nullptr) {
        const QString path = AbsolutePath(GetCurrentDir(), FromWide(applicationName));
        // The name is resolved against the current directory, so relative names work. A path that
        // is not an executable file leaves `program` empty, which fails below with
        // ERROR_FILE_NOT_FOUND.
        program = IsExecutableFile(path) ? path : QString();
        // Without a command line, argv[0] is the name as given: applicationName "tool" with a null
        // command line gives argv {"tool"}.
        if (args.isEmpty())
            args << FromWide(applicationName);
    } else if (!args.isEmpty() && !args.first().isEmpty()) {
        // An empty first token is never searched for, so it leaves `program` empty and fails as
        // not found.
        program = ResolveProgram(args.first());
    }
    if (program.isEmpty())
        return Fail(ERROR_FILE_NOT_FOUND);

    // A string that stands for no bytes must not reach the tool as some other name.
    QList<QByteArray> argStrings;
    for (const QString& arg : args) {
        argStrings << EncodeNativeName(arg);
        // An empty argument encodes to no bytes and is kept. Only a non-empty argument that
        // encodes to nothing is rejected.
        if (argStrings.constLast().isEmpty() && !arg.isEmpty())
            return Fail(ERROR_INVALID_PARAMETER);
    }
    // These pointers point into argStrings, so argStrings must stay alive until SpawnChild has
    // returned; envStrings and `directory` follow the same rule.
    std::vector<char*> argv = PointersTo(argStrings);

    QList<QByteArray> envStrings;
    std::vector<char*> envp;
    if (environment != nullptr) {
        envStrings =
            EnvironmentFromBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
        envp = PointersTo(envStrings);
    }

    const QByteArray directory =
        currentDirectory != nullptr ? EncodeNativeName(FromWide(currentDirectory)) : QByteArray();

    // Started with the first child, not with the first one still running when its handle is
    // closed: what the runner keeps for good then does not depend on how fast a killed tool dies.
    ChildReaper::Instance();

    const QByteArray path = EncodeNativeName(program);
    SpawnedChild child =
        SpawnChild(path.constData(), argv.data(), environment != nullptr ? envp.data() : nullptr,
                   currentDirectory != nullptr ? directory.constData() : nullptr);
    // An invalid pidfd means the spawn failed, and child.error carries its reason.
    if (!child.pidfd.Valid())
        return Fail(child.error);

    HandleTable& table = HandleTable::Instance();
    processInformation->hProcess =
        table.Add(std::make_shared<ChildProcess>(std::move(child.pidfd), child.pid));
    // The thread handle is only a stub. FindProcess finds no process behind it, so waiting on it
    // gives WAIT_FAILED.
    processInformation->hThread = table.Add(ThreadStub{});
    processInformation->dwProcessId = static_cast<DWORD>(child.pid);
    // There is no separate thread id, so both ids carry the pid.
    processInformation->dwThreadId = static_cast<DWORD>(child.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // The shared_ptr keeps the process alive for the whole wait, even if another thread closes the
    // handle meanwhile.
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
    // The handle is checked first, so a bad handle reports ERROR_INVALID_HANDLE even when exitCode
    // is null.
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

#pragma once

#include "LastError.h"

#include <cstdint>

// The Windows process calls the converter is written against, on Linux. A child runs in a session
// and process group of its own with standard input, output and error on /dev/null, so no tool can
// ever wait for a terminal; a process handle owns a pidfd, so waiting never busy-loops, and only
// the handle reaps the child, so its pid, and its group's, can never name a recycled process while
// the handle could still signal it. A call that fails leaves its reason for GetLastError
// (LastError.h).

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using BOOL = int;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;

// An opaque key into the platform's handle table, never an address.
using HANDLE = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr WORD SW_HIDE = 0;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;

struct STARTUPINFOW
{
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION
{
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts `commandLine` (split by SplitCommandLine). With `applicationName` null, the program
// token is a path when it holds a '/' (relative to the current directory), else it is searched
// beside the running executable, then in the current directory, then on PATH; it must be a
// regular, executable file. With `applicationName` given, that path is run as is and the command
// line gives argv. Each argument reaches the tool as the bytes it stands for (see NativeName.h);
// one that stands for no bytes fails with ERROR_INVALID_PARAMETER. `environment` is a block of
// NAME=value strings ending in an empty one (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else UTF-8);
// null inherits ours. `currentDirectory` null inherits ours. The child never shares our terminal or
// any descriptor (whatever `inheritHandles` says), and starts with default signal handling and
// nothing blocked. Security attributes, the other creation flags and the start-up information are
// not used.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Waits for a process to end: WAIT_OBJECT_0 when it has, WAIT_TIMEOUT after `milliseconds`
// (INFINITE waits for ever), WAIT_FAILED for anything but a process handle. Thread handles are
// not waitable here.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// STILL_ACTIVE while the process runs, afterwards its exit status (0 to 255). A process ended by
// a signal gives 128 + the signal number, as a shell reports it, so it never reads as success.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Kills the process and its process group (SIGKILL): what it started goes with it, unless it
// left the group. Its children go also when the process itself has just ended, as long as its
// exit code was not read yet; afterwards the call fails. `exitCode` is not used: the process
// reports 128 + SIGKILL (137) afterwards, because a stopped tool must never look successful.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Releases a handle. Closing a process handle never leaves a zombie behind: an ended child is
// reaped at once, one still running is reaped in the background when it ends. Closing does not
// stop the process.
BOOL CloseHandle(HANDLE handle);

#pragma once

#include "WinProcess.h"

#include <QString>

// A tool started as the converter starts its tools: hidden, through CreateProcessW, with its
// command line as one string. Owns the process and thread handles; when it goes, it ends the tool
// and what the tool started, unless the exit code was read, and closes both handles, so that a
// test that stops early leaves nothing running. The thread's last error stays as it was.
class TStartedTool
{
public:
    explicit TStartedTool(const QString& commandLine);
    ~TStartedTool();
    TStartedTool(const TStartedTool&) = delete;
    TStartedTool& operator=(const TStartedTool&) = delete;

    // False when CreateProcessW refused the command line; GetLastError says why.
    [[nodiscard]] bool Started() const { return started; }
    [[nodiscard]] HANDLE Process() const { return info.hProcess; }
    [[nodiscard]] HANDLE Thread() const { return info.hThread; }
    [[nodiscard]] DWORD ProcessId() const { return info.dwProcessId; }

    // Closes both handles without ending the tool, as the converter does once it has called
    // TerminateProcess; true when both closed. The handles name nothing afterwards.
    bool Close();

private:
    bool started = false;
    bool open = false;
    PROCESS_INFORMATION info{};
};

#include "StartedTool.h"

TStartedTool::TStartedTool(const QString& commandLine)
{
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    // The call may write into the command line while it parses it, so it gets a copy of its own.
    QString copy = commandLine;
    started = CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(copy.data()), nullptr, nullptr,
                             FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &info) != FALSE;
    open = started;
}

TStartedTool::~TStartedTool()
{
    if (!open) {
        return;
    }
    // Fails harmlessly once the exit code was read; the test may still want its own last error.
    const DWORD error = GetLastError();
    TerminateProcess(info.hProcess, 0);
    Close();
    SetLastError(error);
}

bool TStartedTool::Close()
{
    if (!open) {
        return false;
    }
    open = false;
    const bool process = CloseHandle(info.hProcess) != FALSE;
    const bool thread = CloseHandle(info.hThread) != FALSE;
    return process && thread;
}

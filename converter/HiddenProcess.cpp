/*
 * Starts a tool's command line with no window, polls it every 100 ms while watching the shared
 * stop flag, and kills it once a stop is requested. It counts as a success only with exit code 0
 * and no stop raised, even if the stop came after the tool finished.
 */
#include "Unit1.h"
#include "WinProcess.h"

bool TForm1::RunHiddenProcess(const QString& commandLine)
{
    if (stopRequested.load()) {
        return false;
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // The call may write into the command line while it parses it, so it gets a copy of its own.
    QString cmd = commandLine;
    cmd.detach();
    if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(cmd.data()), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        AddLog(QStringLiteral("無法執行命令：") + commandLine);
        return false;
    }
    // The 100 ms wait bounds how long a stop takes to reach a running tool.
    while (WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
        if (stopRequested.load()) {
            TerminateProcess(pi.hProcess, 0);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            return false;
        }
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return exitCode == 0 && !stopRequested.load();
}

/*
 * Helpers that the process tests share: command lines for the helper tool whose path FAKE_TOOL
 * gives, parsing of the key=value report it writes, polling for a condition, and looks at a
 * process through waitid and /proc that change nothing about it. RunToEnd drives TStartedTool
 * through the Win32-style calls from WinProcess.h, so tests see the outcome those calls give.
 */
#include "ProcessTestSupport.h"

#include "CommandLine.h"
#include "StartedTool.h"

#include <QFile>
#include <sys/wait.h>
#include <thread>

QString QuotedFakeTool()
{
    return QuoteArgument(QStringLiteral(FAKE_TOOL));
}

QString FakeToolCommand(const QStringList& args)
{
    QString commandLine = QuotedFakeTool();
    for (const QString& arg : args)
        commandLine += u' ' + QuoteArgument(arg);
    return commandLine;
}

ToolReport ReadReport(const QString& path)
{
    ToolReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    // Blank lines are dropped. A line with no '=' gets -1 from indexOf, so left and mid both give
    // the whole line as key and value. Every arg line is appended in order, while another repeated
    // key keeps its last value.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == u"arg")
            report.args << value;
        else
            report.values.insert(key, value);
    }
    return report;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool IsUnreapedChild(DWORD pid)
{
    siginfo_t info{};
    // WNOHANG returns at once and WNOWAIT leaves the child waitable; the call succeeds for a child
    // of ours not yet reaped, and fails once it has been reaped or if the pid was never our child.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool IsAlive(DWORD pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the command name, which is in parentheses and may hold blanks.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // close + 2 skips the ')' and the blank after it to reach the state letter; a missing file, a
    // zombie (Z) or a dead (X) state all count as not alive.
    return close >= 0 && text.size() > close + 2 && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

RunOutcome RunToEnd(const QString& commandLine)
{
    RunOutcome outcome;
    TStartedTool tool(commandLine);
    if (!tool.Started())
        return outcome;
    outcome.started = true;
    outcome.pid = tool.ProcessId();
    // The wait has no limit, so a tool that never ends hangs the calling test.
    WaitForSingleObject(tool.Process(), INFINITE);
    GetExitCodeProcess(tool.Process(), &outcome.exitCode);
    tool.Close();
    return outcome;
}

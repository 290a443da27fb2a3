#pragma once

#include "WinProcess.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

// The helper tool's path, quoted for a command line.
QString QuotedFakeTool();

// A command line that runs the helper tool with `args`, each quoted.
QString FakeToolCommand(const QStringList& args);

// What the helper tool wrote with --report: its key=value lines and its arguments.
struct ToolReport
{
    QMap<QString, QString> values;
    QStringList args; // argv[0] included
};
ToolReport ReadReport(const QString& path);

// Waits (up to `bound`) until `condition` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(10));

// Whether `pid` is still our child that nobody has reaped (running or a zombie). Looks without
// reaping, so that a test cannot hide a zombie the code under test left behind.
bool IsUnreapedChild(DWORD pid);

// Whether `pid` names a live process (not a zombie).
bool IsAlive(DWORD pid);

// A tool run to its end through the platform calls alone: start it hidden, wait without a
// limit, read its exit code, close both handles.
struct RunOutcome
{
    bool started = false;
    DWORD exitCode = 0;
    DWORD pid = 0;
};
RunOutcome RunToEnd(const QString& commandLine);

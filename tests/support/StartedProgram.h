#pragma once

#include "ProcessWatch.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <sys/types.h>

// A program started for a test as a desktop session starts it: a process of its own with input and
// output on /dev/null and its errors written to `errorFile`, `environment` (NAME=value entries)
// added to ours, and every signal at its default and unblocked, as from a fresh shell, whatever
// the test runner ignores or blocks. Killed and reaped should the test end before it does.
class TStartedProgram
{
public:
    // `command` is the program and its arguments, such as a launcher followed by the program.
    TStartedProgram(const QStringList& command, const QStringList& environment,
                    const QString& errorFile);
    ~TStartedProgram();
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;

    [[nodiscard]] bool Started() const { return pid > 0 && watch && watch->Valid(); }
    [[nodiscard]] pid_t Pid() const { return pid; }

    // The wait status once the program has ended, or nothing when it is still running after
    // `limit`.
    std::optional<int> WaitForEnd(std::chrono::milliseconds limit);

private:
    pid_t pid = -1;
    std::optional<TProcessWatch> watch;
    std::optional<int> status;
};

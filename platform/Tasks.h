#pragma once

#include <functional>
#include <memory>

using TProc = std::function<void()>;

// Numbered as the task library the converter was written against numbers them.
enum class TTaskStatus
{
    Created = 0,
    WaitingToRun = 1,
    Running = 2,
    Completed = 3,
    WaitingForChildren = 4,
    Canceled = 5,
    Exception = 6,
};

class ITask
{
public:
    virtual ~ITask() = default;
    [[nodiscard]] virtual TTaskStatus Status() const = 0;
    // Blocks until the task has ended; raises when its body ended with a failure.
    virtual void Wait() = 0;
};

using ITaskRef = std::shared_ptr<ITask>;

class TTask
{
public:
    // Queues `body` on the program's task pool and returns at once.
    static ITaskRef Run(TProc body);
};

// While set, TTask::Run fails as it does when no thread can be made, and queues nothing.
void FailTaskStartsForTesting(bool fail);

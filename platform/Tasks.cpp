#include "Tasks.h"

#include "Exception.h"

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A pool of our own: a run holds one thread while it waits for the archive tasks it starts,
// and the user may ask for many of those at once, so the pool must not cap them at the core
// count the way the global pool does.
QThreadPool& TaskPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(512);
        return true;
    }();
    (void)configured;
    return pool;
}

class PoolTask final : public ITask
{
public:
    [[nodiscard]] TTaskStatus Status() const override { return status.load(); }

    void Wait() override
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return finished; });
        if (failed) {
            throw Exception(QStringLiteral("One or more errors occurred"));
        }
    }

    void Execute(const TProc& body)
    {
        status = TTaskStatus::Running;
        bool bodyFailed = false;
        try {
            body();
        } catch (...) {
            bodyFailed = true;
        }
        {
            std::lock_guard lock(mutex);
            failed = bodyFailed;
            finished = true;
            status = bodyFailed ? TTaskStatus::Exception : TTaskStatus::Completed;
        }
        ended.notify_all();
    }

    std::atomic<TTaskStatus> status{TTaskStatus::WaitingToRun};

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    bool failed = false;
};

} // namespace

ITaskRef TTask::Run(TProc body)
{
    auto task = std::make_shared<PoolTask>();
    TaskPool().start([task, body = std::move(body)] { task->Execute(body); });
    return task;
}

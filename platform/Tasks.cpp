#include "Tasks.h"

#include "Exception.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> failTaskStarts{false};

class PoolTask final : public ITask
{
public:
    explicit PoolTask(TProc taskBody) : body(std::move(taskBody)) {}

    [[nodiscard]] TTaskStatus Status() const override { return status.load(); }

    void Wait() override
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return finished; });
        if (failed) {
            throw Exception(QStringLiteral("One or more errors occurred"));
        }
    }

    void Execute()
    {
        status = TTaskStatus::Running;
        bool bodyFailed = false;
        try {
            body();
        } catch (...) {
            bodyFailed = true;
        }
        body = nullptr;
        const std::lock_guard lock(mutex);
        failed = bodyFailed;
        finished = true;
        status = bodyFailed ? TTaskStatus::Exception : TTaskStatus::Completed;
        ended.notify_all();
    }

private:
    TProc body;
    std::atomic<TTaskStatus> status{TTaskStatus::WaitingToRun};
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    bool failed = false;
};

// The program's task pool. A run holds one thread while it waits for the archive tasks it
// starts, and the user may ask for many of those at once, so threads are added whenever no
// idle one is left, up to a bound no user reaches. Built on the standard library's threads
// and locks, which race detectors can follow from the starting thread into the task.
class TaskPool
{
public:
    static TaskPool& Instance()
    {
        static TaskPool pool;
        return pool;
    }

    void Start(std::shared_ptr<PoolTask> task)
    {
        const std::lock_guard lock(mutex);
        // The thread is made first: should that fail, the task was never queued, and nothing
        // runs later that the caller, seeing the failure, believes was never started.
        if (queue.size() + 1 > idle && threads.size() < maxThreads) {
            threads.emplace_back([this] { Work(); });
        }
        queue.push_back(std::move(task));
        queued.notify_one();
    }

    ~TaskPool()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

private:
    void Work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            queued.wait(lock, [this] { return stopping || !queue.empty(); });
            --idle;
            if (queue.empty()) {
                return;
            }
            std::shared_ptr<PoolTask> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task->Execute();
            task.reset();
            lock.lock();
        }
    }

    static constexpr std::size_t maxThreads = 512;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::shared_ptr<PoolTask>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

} // namespace

void FailTaskStartsForTesting(bool fail)
{
    failTaskStarts = fail;
}

ITaskRef TTask::Run(TProc body)
{
    if (failTaskStarts.load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    auto task = std::make_shared<PoolTask>(std::move(body));
    TaskPool::Instance().Start(task);
    return task;
}

#include "Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

std::uint32_t GetCurrentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

// Static initialisation runs on the thread that enters main(), which becomes the UI thread.
const std::uint32_t MainThreadID = GetCurrentThreadId();

namespace {
std::function<void()> handOverObserver;
}

void TThread::SetHandOverObserver(std::function<void()> observer)
{
    handOverObserver = std::move(observer);
}

// Hand-overs wait in a queue of our own, guarded by a mutex, and the UI thread is only nudged
// to take the next one. The exchange is the same as a blocking queued call, but race detectors
// can follow it: what a worker wrote before handing over is seen as written before the UI
// thread runs the procedure, and what the procedure wrote as written before the worker goes on.
namespace {

struct THandOver
{
    const TThreadProcedure* procedure = nullptr;
    bool done = false;
    std::exception_ptr failure;
};

std::mutex handOverMutex;
std::condition_variable handOverRan;
std::vector<THandOver*> pendingHandOvers;
std::deque<TThreadProcedure> queuedProcedures;

// Runs on the UI thread, once per queued hand-over.
void RunNextHandOver()
{
    THandOver* handOver = nullptr;
    {
        const std::lock_guard lock(handOverMutex);
        if (pendingHandOvers.empty()) {
            return;
        }
        handOver = pendingHandOvers.front();
        pendingHandOvers.erase(pendingHandOvers.begin());
    }
    std::exception_ptr failure;
    try {
        (*handOver->procedure)();
    } catch (...) {
        failure = std::current_exception();
    }
    if (handOverObserver) {
        handOverObserver();
    }
    // Notified under the lock: the worker cannot wake and free the hand-over before this
    // thread is done with it.
    const std::lock_guard lock(handOverMutex);
    handOver->failure = std::move(failure);
    handOver->done = true;
    handOverRan.notify_all();
}

// Runs on the UI thread, once per procedure queued without waiting.
void RunNextQueued()
{
    TThreadProcedure procedure;
    {
        const std::lock_guard lock(handOverMutex);
        if (queuedProcedures.empty()) {
            return;
        }
        procedure = std::move(queuedProcedures.front());
        queuedProcedures.pop_front();
    }
    try {
        procedure();
    } catch (...) {
        // Nobody waits for a queued procedure, so there is nobody to hand a failure to.
    }
}

} // namespace

void TThread::Queue(std::nullptr_t /*thread*/, TThreadProcedure procedure)
{
    {
        const std::lock_guard lock(handOverMutex);
        queuedProcedures.push_back(std::move(procedure));
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RunNextQueued, Qt::QueuedConnection);
}

void TThread::Synchronize(std::nullptr_t /*thread*/, const TThreadProcedure& procedure)
{
    if (GetCurrentThreadId() == MainThreadID) {
        procedure();
        return;
    }
    THandOver handOver{&procedure};
    {
        const std::lock_guard lock(handOverMutex);
        pendingHandOvers.push_back(&handOver);
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RunNextHandOver, Qt::QueuedConnection);
    std::unique_lock lock(handOverMutex);
    handOverRan.wait(lock, [&handOver] { return handOver.done; });
    lock.unlock();
    if (handOver.failure) {
        std::rethrow_exception(handOver.failure);
    }
}

void Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

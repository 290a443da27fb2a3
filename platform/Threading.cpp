#include "Threading.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

std::uint32_t GetCurrentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

// Static initialisation runs on the thread that enters main(), which becomes the UI thread.
const std::uint32_t MainThreadID = GetCurrentThreadId();

// Hand-overs wait in a queue of our own, guarded by a mutex, and an eventfd that the UI thread
// watches wakes it to run them. The exchange is that of a blocking queued call, but everything
// a worker and the UI thread share goes through our mutex, and Qt allocates nothing on one
// thread that the other frees: race detectors can follow it all.
namespace {

struct THandOver
{
    const TThreadProcedure* procedure = nullptr; // a worker waits for it to have run
    TThreadProcedure queued;                     // nobody waits for it
    bool done = false;
    std::exception_ptr failure;
};

std::function<void()> handOverObserver;
std::mutex handOverMutex;
std::condition_variable handOverRan;
std::deque<std::shared_ptr<THandOver>> pending;
int wakeUp = -1;

void RunHandOver(THandOver& handOver)
{
    if (handOver.procedure == nullptr) {
        try {
            handOver.queued();
        } catch (...) {
            // Nobody waits for a queued procedure, so there is nobody to hand a failure to.
        }
        return;
    }
    std::exception_ptr failure;
    try {
        (*handOver.procedure)();
    } catch (...) {
        failure = std::current_exception();
    }
    if (handOverObserver) {
        handOverObserver();
    }
    // Notified under the lock, and the UI thread lets go of the failure here: the worker then
    // holds the last reference to it.
    const std::lock_guard lock(handOverMutex);
    handOver.failure = std::move(failure);
    handOver.done = true;
    handOverRan.notify_all();
}

// Runs on the UI thread whenever the eventfd is signalled: the hand-overs waiting at that
// moment, in order. Those that workers add meanwhile signal the eventfd again and wait for the
// next turn, so that painting, timers and the user's clicks get theirs in between, however
// busy the workers are. A procedure that runs a nested event loop (a modal box) may serve later
// ones from inside.
void RunPendingHandOvers()
{
    std::uint64_t count = 0;
    (void)read(wakeUp, &count, sizeof count);
    std::size_t waiting = 0;
    {
        const std::lock_guard lock(handOverMutex);
        waiting = pending.size();
    }
    for (; waiting > 0; --waiting) {
        std::shared_ptr<THandOver> next;
        {
            const std::lock_guard lock(handOverMutex);
            if (pending.empty()) {
                return;
            }
            next = std::move(pending.front());
            pending.pop_front();
        }
        RunHandOver(*next);
    }
}

void Enqueue(std::shared_ptr<THandOver> handOver)
{
    {
        const std::lock_guard lock(handOverMutex);
        pending.push_back(std::move(handOver));
    }
    const std::uint64_t one = 1;
    (void)write(wakeUp, &one, sizeof one);
}

} // namespace

void TThread::StartHandOvers()
{
    wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Owned by the application object, so it lives as long as the message loop can run.
    auto* notifier =
        new QSocketNotifier(wakeUp, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [] { RunPendingHandOvers(); });
}

void TThread::SetHandOverObserver(std::function<void()> observer)
{
    handOverObserver = std::move(observer);
}

void TThread::Queue(std::nullptr_t /*thread*/, TThreadProcedure procedure)
{
    auto handOver = std::make_shared<THandOver>();
    handOver->queued = std::move(procedure);
    Enqueue(std::move(handOver));
}

void TThread::Synchronize(std::nullptr_t /*thread*/, const TThreadProcedure& procedure)
{
    if (GetCurrentThreadId() == MainThreadID) {
        procedure();
        return;
    }
    auto handOver = std::make_shared<THandOver>();
    handOver->procedure = &procedure;
    Enqueue(handOver);
    std::unique_lock lock(handOverMutex);
    handOverRan.wait(lock, [&handOver] { return handOver->done; });
    // Taken out under the lock: whichever thread frees the hand-over last, the failure belongs
    // to this worker alone from here on.
    const std::exception_ptr failure = std::move(handOver->failure);
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

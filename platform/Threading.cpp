#include "Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>
#include <unistd.h>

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

// The hand-over waits on a mutex and a condition variable rather than on a blocking queued
// call: the same exchange, but one that race detectors can follow, so what a worker wrote
// before the hand-over is seen as written before the UI thread reads it, and back. They live
// for the whole program, so that neither side ever touches one the other has just made.
namespace {

std::mutex handOverMutex;
std::condition_variable handOverRan;

} // namespace

void TThread::Synchronize(std::nullptr_t /*thread*/, const TThreadProcedure& procedure)
{
    if (GetCurrentThreadId() == MainThreadID) {
        procedure();
        return;
    }
    bool done = false;
    std::exception_ptr failure;
    {
        const std::lock_guard lock(handOverMutex);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&done, &failure, &procedure] {
            {
                const std::lock_guard lock(handOverMutex);
            }
            std::exception_ptr escaped;
            try {
                procedure();
            } catch (...) {
                escaped = std::current_exception();
            }
            if (handOverObserver) {
                handOverObserver();
            }
            const std::lock_guard lock(handOverMutex);
            failure = escaped;
            done = true;
            handOverRan.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handOverMutex);
    handOverRan.wait(lock, [&done] { return done; });
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

#include "Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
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

void TThread::Synchronize(std::nullptr_t /*thread*/, const TThreadProcedure& procedure)
{
    if (GetCurrentThreadId() == MainThreadID) {
        procedure();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                procedure();
            } catch (...) {
                failure = std::current_exception();
            }
            if (handOverObserver) {
                handOverObserver();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

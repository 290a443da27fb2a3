#include "TerminationSignals.h"

#include "Forms.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The handler may run on any thread at any moment, even before the toolkit exists, so it does
// the one thing that is safe there: it bumps an eventfd, which keeps the count until the UI
// thread watches it. Nothing blocks these signals in any thread, and nothing needs to:
// whichever thread takes one, the close happens on the UI thread. The eventfd is never closed,
// since a handler may run until the process ends.
std::atomic<int> closeRequests{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void RequestClose(int /*signal*/)
{
    const int savedErrno = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written =
        write(closeRequests.load(std::memory_order_relaxed), &one, sizeof one);
    errno = savedErrno;
}

// A modal box runs a message loop of its own, in which the request arrives, and the code that
// opened it goes on only once it is closed: a start-up that waits for its box, or a run that
// waits for its error box before it can end. No one may be there to answer it (a logout), so
// each box is closed as its close button would, innermost first.
void CloseModalWindows()
{
    const QWidget* closed = nullptr;
    while (QWidget* box = QApplication::activeModalWidget()) {
        if (box == closed || !box->close()) {
            return;
        }
        closed = box;
    }
}

// On the UI thread. The main form's own close handling decides what happens: with a run going
// it stops the run and closes once the run has ended, so a further request changes nothing.
// A main form not shown yet takes the close as a quit that the message loop handles once it
// runs.
void CloseMainForm()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained =
        read(closeRequests.load(std::memory_order_relaxed), &count, sizeof count);
    if (Application == nullptr) {
        return;
    }
    CloseModalWindows();
    if (TForm* form = Application->MainForm(); form != nullptr) {
        form->close();
    } else {
        Application->Terminate();
    }
}

} // namespace

void CatchTerminationSignals()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return; // the signals keep ending the program at once, as they would without us
    }
    closeRequests.store(fd);

    struct sigaction action
    {};
    action.sa_handler = RequestClose;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous
        {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

void CloseMainFormOnTerminationSignals()
{
    const int fd = closeRequests.load();
    if (fd < 0) {
        return;
    }
    // Owned by the application object, so it lives as long as a message loop can run. The
    // eventfd is level-triggered: requests counted before this point wake the first loop that
    // runs, be it a message box's during start-up or the main one.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { CloseMainForm(); });
}

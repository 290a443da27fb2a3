// How many log lines a second workers get into the log pane through TForm1::AddLog, with 1, 4 and
// 8 of them logging at once, and how responsive the UI thread stays meanwhile: the lateness of a
// 10 ms timer on its event loop. The UI thread's own direct appends are timed for comparison.

#include "BenchWindow.h"
#include "Runtime.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int TimerMs = 10;

struct Result
{
    double linesPerSecond = 0;
    std::vector<double> lateness; // ms past each 10 ms tick
};

// Runs the real event loop while `workers` threads log `linesEach` lines each; with no workers,
// for one second of idling.
Result LogFromWorkers(TForm1& form, int workers, int linesEach)
{
    Result result;
    QEventLoop loop;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        result.lateness.push_back(static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - TimerMs);
        sinceTick.restart();
    });

    std::atomic<int> running{workers};
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start(TimerMs);
    if (workers == 0) {
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    }
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < linesEach; ++i) {
                form.AddLog(QStringLiteral("處理：worker %1 line %2 \\some\\folder\\archive.rar")
                                .arg(w)
                                .arg(i));
            }
            if (--running == 0) {
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
        });
    }
    loop.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    tick.stop();
    threads.clear();
    result.linesPerSecond = workers * linesEach / seconds;
    return result;
}

double LogOnUiThread(TForm1& form, int lines)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lines; ++i) {
        form.AddLog(QStringLiteral("處理：ui line %1 \\some\\folder\\archive.rar").arg(i));
    }
    return lines / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int totalLines = argc > 1 ? std::max(8, std::atoi(argv[1])) : 40'000;
    TRuntime runtime(argc, argv);
    TBenchWindow window;
    TForm1& form = window.Form();
    form.show();

    std::printf("%d lines per case, pane cleared before each\n", totalLines);
    PrintSpread("idle: 10 ms timer lateness", LogFromWorkers(form, 0, 0).lateness);
    form.btnClearLogClick(nullptr);
    std::printf("%-22s %10.0f lines/s\n", "UI thread, direct", LogOnUiThread(form, totalLines));
    for (const int workers : {1, 4, 8}) {
        form.btnClearLogClick(nullptr);
        const Result r = LogFromWorkers(form, workers, totalLines / workers);
        char label[64];
        std::snprintf(label, sizeof label, "%d worker%s", workers, workers == 1 ? "" : "s");
        std::printf("%-22s %10.0f lines/s   (%zu ticks)\n", label, r.linesPerSecond,
                    r.lateness.size());
        std::snprintf(label, sizeof label, "  10 ms timer lateness");
        PrintSpread(label, r.lateness);
    }
    return 0;
}

// How long a stop request takes to end a tool that TForm1::RunHiddenProcess waits on: from
// raising the window's stop flag to the tool's death, and to the runner's return, over many runs
// raised at random moments within the runner's 100 ms wait.

#include "BenchWindow.h"
#include "ProcessWatch.h"
#include "Runtime.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Sample
{
    double toDeath = 0;
    double toReturn = 0;
};

bool StopOnce(TBenchWindow& window, std::chrono::microseconds raiseAfter, Sample& sample)
{
    TForm1& form = window.Form();
    const QString pidFile = window.Program().FilePath(QStringLiteral("pid"));
    QFile::remove(pidFile);
    form.stopRequested = false;

    std::atomic<bool> done{false};
    std::atomic<Clock::rep> returnedAt{0};
    std::thread worker([&] {
        form.RunHiddenProcess(QStringLiteral("long-tool.exe \"%1\"").arg(pidFile));
        returnedAt = Clock::now().time_since_epoch().count();
        done = true;
    });
    bool ok = WaitUntil([&] { return QFile::exists(pidFile); }, 10s);
    QFile file(pidFile);
    const pid_t pid = ok && file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    const TProcessWatch tool(pid);
    ok = ok && pid > 0 && tool.Valid();

    std::this_thread::sleep_for(raiseAfter);
    const Clock::time_point raised = Clock::now();
    form.stopRequested = true;
    ok = ok && tool.WaitForEnd(5s);
    const Clock::time_point died = Clock::now();
    WaitUntil([&] { return done.load(); }, 10s);
    worker.join();

    sample.toDeath = Milliseconds(died - raised);
    sample.toReturn = Milliseconds(Clock::time_point(Clock::duration(returnedAt.load())) - raised);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    TRuntime runtime(argc, argv);
    TBenchWindow window;
    // exec keeps the pid that the script reports, so the process watched is the one started.
    window.Program().PutFile(
        QStringLiteral("long-tool.exe"),
        "#!/bin/sh\necho $$ > \"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 60\n");

    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delay(0, 100'000);
    std::vector<double> toDeath;
    std::vector<double> toReturn;
    for (int i = 0; i < runs; ++i) {
        Sample sample;
        if (!StopOnce(window, std::chrono::microseconds(delay(random)), sample)) {
            std::fprintf(stderr, "run %d: the tool did not start or did not end\n", i);
            return 1;
        }
        toDeath.push_back(sample.toDeath);
        toReturn.push_back(sample.toReturn);
    }
    std::printf("%d stops of a tool run through TForm1::RunHiddenProcess\n", runs);
    PrintSpread("stop flag -> tool ended", toDeath);
    PrintSpread("stop flag -> runner returned", toReturn);
    return 0;
}

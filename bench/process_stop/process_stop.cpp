// How long a stop request takes to end a running tool when the runner waits on it in 100 ms
// steps, checks the stop flag between steps and then calls TerminateProcess: from raising the flag
// to the tool's death, over many runs at random moments within the wait.

#include "StartedTool.h"
#include "WinProcess.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Sample
{
    double toTerminate = 0; // flag raised -> TerminateProcess called
    double toDeath = 0;     // flag raised -> the process has ended
};

bool StopOnce(std::chrono::milliseconds raiseAfter, Sample& sample)
{
    TStartedTool tool(QStringLiteral("sleep 60"));
    if (!tool.Started())
        return false;

    std::atomic<bool> stop{false};
    std::atomic<Clock::rep> raisedAt{0};
    std::thread raiser([&] {
        std::this_thread::sleep_for(raiseAfter);
        raisedAt = Clock::now().time_since_epoch().count();
        stop = true;
    });
    Clock::time_point terminatedAt;
    while (WaitForSingleObject(tool.Process(), 100) == WAIT_TIMEOUT) {
        if (stop) {
            terminatedAt = Clock::now();
            TerminateProcess(tool.Process(), 0);
            break;
        }
    }
    WaitForSingleObject(tool.Process(), INFINITE);
    const Clock::time_point diedAt = Clock::now();
    raiser.join();
    tool.Close();

    const Clock::time_point raised{Clock::duration(raisedAt.load())};
    sample.toTerminate = Milliseconds(terminatedAt - raised);
    sample.toDeath = Milliseconds(diedAt - raised);
    return true;
}

void Print(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-28s median %6.1f ms   p90 %6.1f ms   max %6.1f ms\n", what, at(0.5), at(0.9),
                values.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delay(50, 250);
    std::vector<double> toTerminate;
    std::vector<double> toDeath;
    for (int i = 0; i < runs; ++i) {
        Sample sample;
        if (!StopOnce(std::chrono::milliseconds(delay(random)), sample)) {
            std::fprintf(stderr, "could not start 'sleep'\n");
            return 1;
        }
        toTerminate.push_back(sample.toTerminate);
        toDeath.push_back(sample.toDeath);
    }
    std::printf("%d stops of 'sleep 60' waited on in 100 ms steps\n", runs);
    Print("stop flag -> TerminateProcess", toTerminate);
    Print("stop flag -> tool ended", toDeath);
    return 0;
}

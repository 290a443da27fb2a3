// Stops and closes at random moments of sequential and parallel runs. Each run draws its moment
// from its own seed, printed so that a failing run can be repeated with VESSARYN_FAULT_SEED.

#include "FaultScene.h"
#include "Forms.h"
#include "Unit1.h"

#include <random>

namespace {

enum class Action
{
    Stop,
    Close,
};

struct StopCase
{
    Action action;
    int run;
};

std::uint32_t BaseSeed()
{
    const QByteArray given = qgetenv("VESSARYN_FAULT_SEED");
    return given.isEmpty() ? 20240611U : given.toUInt();
}

class StopAndClose : public FaultScene, public ::testing::WithParamInterface<StopCase>
{};

TEST_P(StopAndClose, AtARandomMoment)
{
    const std::uint32_t seed = BaseSeed() + static_cast<std::uint32_t>(GetParam().run);
    std::mt19937 random(seed);
    std::cout << "seed " << seed << "\n";
    RecordProperty("seed", static_cast<int>(seed));

    PutFixture("rar5_stored.rar", "a.rar");
    PutFixture("rar.rar", "b.rar");
    PutFixture("rar5_compressed.rar", "sub/c.rar");
    PutFixture("rar5_truncated_huff.rar", "d.rar");
    PutFixture("rar5_multiple_files.rar", "e.rar");
    Prepare();
    Options options;
    options.parallel = (random() % 2) == 0;
    options.tasks = 1 + static_cast<int>(random() % 4);
    options.recursive = true;
    options.deleteOriginal = (random() % 4) != 0;
    // The moment: once the log has reached a drawn number of lines, or the run has ended.
    const int lines = 2 + static_cast<int>(random() % 16);
    std::cout << (options.parallel ? "parallel" : "sequential") << ", stop after " << lines
              << " lines\n";
    Start(options);
    ASSERT_TRUE(WaitUntil([&] { return Log().size() >= lines || !Form1->RunActive(); }));

    if (GetParam().action == Action::Stop) {
        Form1->btnStop->click();
        ASSERT_TRUE(WaitForRunEnd());
        EXPECT_FALSE(Application->Terminated());
    } else {
        const bool wasRunning = Form1->RunActive();
        Form1->close();
        if (wasRunning) {
            // The window stays until the run's tasks have ended, and only then lets go.
            EXPECT_FALSE(Application->Terminated());
        }
        ASSERT_TRUE(WaitForRunEnd());
        EXPECT_TRUE(WaitUntil([] { return Application->Terminated(); }, std::chrono::seconds(10)));
    }
    ExpectInvariant();
}

std::vector<StopCase> Runs(Action action)
{
    std::vector<StopCase> runs;
    for (int run = 0; run < 20; ++run) {
        runs.push_back({action, run});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Stop, StopAndClose, ::testing::ValuesIn(Runs(Action::Stop)),
                         [](const auto& test) { return "Run" + std::to_string(test.param.run); });
INSTANTIATE_TEST_SUITE_P(Close, StopAndClose, ::testing::ValuesIn(Runs(Action::Close)),
                         [](const auto& test) { return "Run" + std::to_string(test.param.run); });

} // namespace

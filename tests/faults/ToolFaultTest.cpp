// Tools that crash, fail, hang, ignore SIGTERM, spin, or vanish while a run goes on.

#include "FaultScene.h"

#include <QFileInfo>
#include <functional>

namespace {

QByteArray FakeTool(const QByteArray& options)
{
    return "exec '" FAKE_TOOL "' " + options + "\n";
}

struct ToolCase
{
    const char* name;
    // Tool bodies run after the wrapper has written the pid; empty means the real tool.
    std::function<QByteArray(FaultScene&)> rar;
    std::function<QByteArray(FaultScene&)> sevenZip;
    bool stopOnceAToolRuns = false;
    bool parallel = false;
    // Lines the log must hold.
    QStringList lines;
};

void PrintTo(const ToolCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class ToolFaults : public FaultScene, public ::testing::WithParamInterface<ToolCase>
{};

TEST_P(ToolFaults, EndWithTheSourceKeptOrConverted)
{
    const ToolCase& scenario = GetParam();
    PutFixture("rar5_stored.rar", "a.rar");
    PutFixture("rar.rar", "b.rar");
    if (scenario.rar) {
        PutTool("rar.exe", scenario.rar(*this));
    }
    if (scenario.sevenZip) {
        PutTool("7z.exe", scenario.sevenZip(*this));
    }
    Prepare();
    FaultScene::Options options;
    options.parallel = scenario.parallel;
    Start(options);
    if (scenario.stopOnceAToolRuns) {
        StopOnceAToolRuns();
    }
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = Log();
    for (const QString& line : scenario.lines) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n"
                                        << log.join('\n').toStdString();
    }
    ExpectInvariant();
}

const QString interrupted = QStringLiteral("  → 使用者已中斷：a.rar");

const std::vector<ToolCase> toolCases = {
    {"ExtractorKilledBySignal",
     [](FaultScene&) { return QByteArray("kill -KILL $$\n"); },
     {},
     false,
     false,
     {"  → 解壓縮失敗：a.rar", "  → 解壓縮失敗：b.rar"}},
    {"CompressorKilledAfterWritingItsOutput",
     {},
     [](FaultScene&) { return "'" VESSARYN_7ZZ "' \"$@\" >/dev/null\nkill -KILL $$\n"; },
     false,
     true,
     {"  → 壓縮失敗：a.rar", "  → 壓縮失敗：b.rar"}},
    {"ExtractorExitsWithOne",
     [](FaultScene&) { return FakeTool("--exit 1"); },
     {},
     false,
     false,
     {"  → 解壓縮失敗：a.rar"}},
    {"CompressorExitsWithOneAfterWritingItsOutput",
     {},
     [](FaultScene&) { return "'" VESSARYN_7ZZ "' \"$@\" >/dev/null\nexit 1\n"; },
     false,
     false,
     {"  → 壓縮失敗：a.rar", "  → 壓縮失敗：b.rar"}},
    {"CompressorExitsWith255",
     {},
     [](FaultScene&) { return FakeTool("--exit 255"); },
     false,
     true,
     {"  → 壓縮失敗：b.rar"}},
    {"ExtractorNeverEndsUntilStopped",
     [](FaultScene&) { return FakeTool("--sleep 600000"); },
     {},
     true,
     false,
     {interrupted}},
    {"CompressorIgnoresSigtermUntilStopped",
     {},
     [](FaultScene&) { return FakeTool("--ignore-term --sleep 600000"); },
     true,
     true,
     {}},
    // The stand-in's watchdog ends an extraction that spins without progress after about ten
    // seconds of processor time; the stop button must not wait for it.
    {"SpinningExtractorStopped",
     [](FaultScene&) { return QByteArray("trap '' TERM\nwhile :; do :; done\n"); },
     {},
     true,
     false,
     {interrupted}},
    // Seen from the converter, an extraction that its watchdog ended is a busy while, then exit
    // code 2.
    {"BusyExtractorExitingWithTwo",
     [](FaultScene&) {
         return QByteArray("i=0\nwhile [ $i -lt 20000 ]; do i=$((i+1)); done\nexit 2\n");
     },
     {},
     false,
     true,
     {"  → 解壓縮失敗：a.rar", "  → 解壓縮失敗：b.rar"}},
    {"ExtractorRemovedDuringTheRun",
     [](FaultScene& scene) {
         return "rm -f '" + scene.program.FilePath("rar.exe").toUtf8() + "'\n" +
                FaultScene::ExecReal("rar.exe");
     },
     {},
     false,
     false,
     {"  → 成功：a.7z", "  → 解壓縮失敗：b.rar"}},
    {"CompressorRemovedDuringTheRun",
     [](FaultScene& scene) {
         return "rm -f '" + scene.program.FilePath("7z.exe").toUtf8() + "'\n" +
                FaultScene::ExecReal("rar.exe");
     },
     {},
     false,
     true,
     {"  → 壓縮失敗：a.rar", "  → 壓縮失敗：b.rar"}},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolFaults, ::testing::ValuesIn(toolCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace

// The program as a desktop session, `kill` or Ctrl+C ends it: started as its own process,
// offscreen, and sent SIGTERM, SIGINT or SIGHUP from outside.

#include "NativeName.h"
#include "StartedProgram.h"
#include "TestSupport.h"
#include "WindowTexts.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <tuple>

namespace {

using namespace std::chrono_literals;

struct SignalCase
{
    const char* name;
    int signal;
};

const SignalCase signalCases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

void PrintTo(const SignalCase& signal, std::ostream* out)
{
    *out << signal.name;
}

std::uint64_t SignalBit(int signal)
{
    return std::uint64_t{1} << (signal - 1);
}

// One of the signal sets /proc shows of a process ("SigCgt", "SigIgn"), or none when it cannot
// be read.
std::optional<std::uint64_t> SignalSet(pid_t pid, const QString& name)
{
    const QString status = ReadText(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf(name + u':');
    if (at < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong set =
        status.mid(at + name.size() + 1).section(u'\n', 0, 0).trimmed().toULongLong(&ok, 16);
    return ok ? std::optional<std::uint64_t>(set) : std::nullopt;
}

// True once the program has put its own handler in place for every one of `wanted`.
bool CatchesTheSignals(pid_t pid, std::initializer_list<int> wanted = {SIGTERM, SIGINT, SIGHUP})
{
    const std::optional<std::uint64_t> caught = SignalSet(pid, QStringLiteral("SigCgt"));
    return caught && std::all_of(wanted.begin(), wanted.end(),
                                 [&](int signal) { return (*caught & SignalBit(signal)) != 0; });
}

bool Alive(int pid)
{
    const QString stat = ReadText(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype afterName = stat.lastIndexOf(u')');
    return afterName >= 0 && stat.mid(afterName + 2, 1) != QStringLiteral("Z");
}

std::string Describe(const std::optional<int>& status)
{
    if (!status) {
        return "still running";
    }
    if (WIFSIGNALED(*status)) {
        return "ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(*status));
}

// What the test user does besides starting the program.
struct TUserActions
{
    // A run over this folder is started as soon as the window is up, if given.
    QString runFolder;
    // ... with 「一次轉換」 ticked and this in its count.
    std::optional<QString> runNum;
    // Raised by the program itself while the toolkit is still being set up, if given.
    int raise = 0;
    // Started under nohup, which leaves SIGHUP ignored.
    bool underNohup = false;
};

// The program with rar.exe (the real stand-in) and a 7z.exe that never ends, as a large archive
// takes its time; each start of a tool adds its pid to a list.
class ProgramWithTools : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        const QByteArray recordPid = "#!/bin/sh\necho $$ >> '" + EncodeNativeName(Pids()) + "'\n";
        PutTool(QStringLiteral("rar.exe"), recordPid + "exec '" VESSARYN_RAR_EXE "' \"$@\"\n");
        PutTool(QStringLiteral("7z.exe"), recordPid + "exec '" FAKE_TOOL "' --touch '" +
                                              EncodeNativeName(Path(QStringLiteral("packing"))) +
                                              "' --sleep 600000\n");
    }

    QString Path(const QString& relative) const { return base.filePath(relative); }
    QString Pids() const { return Path(QStringLiteral("pids")); }
    std::string Errors() const { return ReadText(Path(QStringLiteral("errors"))).toStdString(); }
    // The windows the program has shown so far, in order: "window" for the main window, "box: "
    // and its first line for a message box.
    QStringList Seen() const
    {
        return ReadText(Path(QStringLiteral("seen"))).split(u'\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<TStartedProgram> Start(const TUserActions& user = {}) const
    {
        QStringList environment{
            QStringLiteral("VESSARYN_TEST_PROGRAM_FOLDER=") + Path(QStringLiteral("program")),
            QStringLiteral("VESSARYN_TEST_SEEN=") + Path(QStringLiteral("seen"))};
        if (!user.runFolder.isEmpty()) {
            environment << QStringLiteral("VESSARYN_TEST_RUN_FOLDER=") + user.runFolder;
        }
        if (user.runNum) {
            environment << QStringLiteral("VESSARYN_TEST_RUN_NUM=") + *user.runNum;
        }
        if (user.raise != 0) {
            environment << QStringLiteral("VESSARYN_TEST_RAISE=%1").arg(user.raise);
        }
        QStringList command{QStringLiteral(VESSARYN_WITH_TEST_USER)};
        if (user.underNohup) {
            command.prepend(QStandardPaths::findExecutable(QStringLiteral("nohup")));
        }
        return std::make_unique<TStartedProgram>(command, environment,
                                                 Path(QStringLiteral("errors")));
    }

    // Waits, with a generous bound, until the program has shown `window`; false when it ended
    // or never did.
    bool WaitUntilSeen(TStartedProgram& program, const QString& window) const
    {
        WaitUntil([&] { return Seen().contains(window) || program.WaitForEnd(0ms).has_value(); },
                  120s);
        return Seen().contains(window) && !program.WaitForEnd(0ms).has_value();
    }

    QTemporaryDir base;

private:
    void PutTool(const QString& name, const QByteArray& script) const
    {
        const QString path = Path(QStringLiteral("program/") + name);
        WriteFile(path, script);
        ASSERT_TRUE(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
};

bool EndedWithZero(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class TerminationSignal : public ProgramWithTools, public testing::WithParamInterface<SignalCase>
{};

TEST_P(TerminationSignal, WithNoRunGoingEndsTheProgramAtOnce)
{
    const std::unique_ptr<TStartedProgram> program = Start();
    ASSERT_TRUE(program->Started());
    ASSERT_TRUE(WaitUntilSeen(*program, QStringLiteral("window")))
        << "the window never showed; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Errors();
    ASSERT_TRUE(CatchesTheSignals(program->Pid()));

    ASSERT_EQ(kill(program->Pid(), GetParam().signal), 0);
    const std::optional<int> status = program->WaitForEnd(20s);
    EXPECT_TRUE(EndedWithZero(status)) << Describe(status) << "\n" << Errors();
}

// The earliest moment the program can be reached: its own first steps, while the toolkit is
// still being set up and there is neither an application object nor a window to close.
TEST_P(TerminationSignal, RaisedWhileTheToolkitIsSetUpEndsTheProgramWithZero)
{
    const std::unique_ptr<TStartedProgram> program = Start({.raise = GetParam().signal});
    ASSERT_TRUE(program->Started());
    const std::optional<int> status = program->WaitForEnd(120s);
    EXPECT_TRUE(EndedWithZero(status)) << Describe(status) << "\n" << Errors();
}

// The signal stops the run as closing the window does, and the program ends once the run has
// cleaned up after itself.
TEST_P(TerminationSignal, DuringARunEndsItAsClosingTheWindowDoes)
{
    const QString chosen = Path(QStringLiteral("chosen"));
    QFile fixture(QStringLiteral(VESSARYN_TEST_DATA "/rar.rar"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray source = fixture.readAll();
    WriteFile(chosen + QStringLiteral("/a.rar"), source);

    const std::unique_ptr<TStartedProgram> program = Start({.runFolder = chosen});
    ASSERT_TRUE(program->Started());
    const QString packing = Path(QStringLiteral("packing"));
    WaitUntil([&] { return QFileInfo::exists(packing) || program->WaitForEnd(0ms).has_value(); },
              120s);
    ASSERT_TRUE(QFileInfo::exists(packing))
        << "7z.exe never started; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Errors();
    QStringList tools = ReadText(Pids()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(tools.size(), 2) << "expected rar.exe and 7z.exe";
    const int packer = tools.last().toInt();
    ASSERT_TRUE(Alive(packer));

    ASSERT_EQ(kill(program->Pid(), GetParam().signal), 0);
    // Once the stop has reached the tool, the close is under way: a second signal changes
    // nothing about how it ends.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(packer); }, 20s)) << "7z.exe was left running";
    kill(program->Pid(), GetParam().signal);
    const std::optional<int> status = program->WaitForEnd(20s);
    EXPECT_TRUE(EndedWithZero(status)) << Describe(status) << "\n" << Errors();

    tools = ReadText(Pids()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& pid : tools) {
        if (Alive(pid.toInt())) {
            ADD_FAILURE() << "tool " << pid.toStdString() << " left running";
            kill(pid.toInt(), SIGKILL);
        }
    }
    QStringList left;
    QDirIterator it(chosen, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        left << it.next().mid(chosen.size() + 1);
    }
    left.sort();
    EXPECT_EQ(left, QStringList{QStringLiteral("a.rar")}) << "no temporary folder may remain";
    QFile kept(chosen + QStringLiteral("/a.rar"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), source);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, testing::ValuesIn(signalCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A box the program waits on, in a message loop of its own, when the signal comes.
struct BoxCase
{
    const char* name;
    // 7z.exe is not beside the program: the box of its start-up, before the window shows.
    bool toolMissing;
    // The start button is pressed on this folder (under the test's own), if given: a folder
    // that does not exist gets the invalid-folder box; "chosen" holds one archive.
    const char* runFolder;
    // 「一次轉換」 is ticked with this count, if given: a count that is no number fails the
    // run as a whole, and its task waits on the error box before it can end.
    const char* runNum;
    // What the program shows, in order, with the box open.
    QStringList seen;
};

const BoxCase boxCases[] = {
    {"StartUpBox",
     true,
     nullptr,
     nullptr,
     {QStringLiteral("box: ") + ExpectedToolsMissingMessage.section(u'\n', 0, 0)}},
    {"InvalidFolderBox",
     false,
     "nowhere",
     nullptr,
     {QStringLiteral("window"), QStringLiteral("box: 請先選擇有效的資料夾！")}},
    {"RunErrorBox",
     false,
     "chosen",
     "",
     {QStringLiteral("window"), QStringLiteral("box: 發生錯誤：")}},
};

void PrintTo(const BoxCase& box, std::ostream* out)
{
    *out << box.name;
}

class SignalWhileABoxIsOpen : public ProgramWithTools,
                              public testing::WithParamInterface<std::tuple<BoxCase, SignalCase>>
{};

// No one may be there to answer the box (a logout): the signal closes it as its close button
// would, and the program ends as it would have after the answer.
TEST_P(SignalWhileABoxIsOpen, ClosesTheBoxAndEndsTheProgramWithZero)
{
    const auto& [box, signal] = GetParam();
    if (box.toolMissing) {
        ASSERT_TRUE(QFile::remove(Path(QStringLiteral("program/7z.exe"))));
    }
    WriteFile(Path(QStringLiteral("chosen/a.rar")), "never read: the run fails before");
    TUserActions user;
    if (box.runFolder != nullptr) {
        user.runFolder = Path(QString::fromUtf8(box.runFolder));
    }
    if (box.runNum != nullptr) {
        user.runNum = QString::fromUtf8(box.runNum);
    }
    const std::unique_ptr<TStartedProgram> program = Start(user);
    ASSERT_TRUE(program->Started());
    ASSERT_TRUE(WaitUntilSeen(*program, box.seen.back()))
        << "the box never showed; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Seen().join(u'\n').toStdString() << "\n"
        << Errors();

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(kill(program->Pid(), signal.signal), 0);
    const std::optional<int> status = program->WaitForEnd(20s);
    RecordProperty("milliseconds_to_end", static_cast<int>(sinceSignal.elapsed()));
    EXPECT_TRUE(EndedWithZero(status)) << Describe(status) << "\n" << Errors();

    // A start-up quit still shows the window before the loop handles it.
    QStringList seen = box.seen;
    if (box.toolMissing) {
        seen << QStringLiteral("window");
    }
    EXPECT_EQ(Seen().join(u'\n').toStdString(), seen.join(u'\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Boxes, SignalWhileABoxIsOpen,
                         testing::Combine(testing::ValuesIn(boxCases),
                                          testing::ValuesIn(signalCases)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    std::get<1>(test.param).name;
                         });

// Under nohup the program starts with SIGHUP ignored, and it is meant to outlive a closed
// terminal: taking SIGHUP over would end it.
TEST_F(ProgramWithTools, SigHupIgnoredAtStartStaysIgnored)
{
    const std::unique_ptr<TStartedProgram> program = Start({.underNohup = true});
    ASSERT_TRUE(program->Started());
    ASSERT_TRUE(WaitUntilSeen(*program, QStringLiteral("window")))
        << "the window never showed; " << Describe(program->WaitForEnd(0ms)) << "\n"
        << Errors();
    ASSERT_TRUE(CatchesTheSignals(program->Pid(), {SIGTERM, SIGINT}));
    // Ignored, the signal is dropped as it is sent; the program sets its handlers before its
    // window shows, so what /proc shows now is what SIGHUP meets.
    const std::optional<std::uint64_t> ignored =
        SignalSet(program->Pid(), QStringLiteral("SigIgn"));
    EXPECT_TRUE(ignored && (*ignored & SignalBit(SIGHUP)) != 0) << "SIGHUP is no longer ignored";

    ASSERT_EQ(kill(program->Pid(), SIGHUP), 0);
    // Taken, SIGHUP would end the idle program within milliseconds.
    EXPECT_EQ(Describe(program->WaitForEnd(1s)), "still running");

    ASSERT_EQ(kill(program->Pid(), SIGTERM), 0);
    const std::optional<int> status = program->WaitForEnd(20s);
    EXPECT_TRUE(EndedWithZero(status)) << Describe(status) << "\n" << Errors();
}

} // namespace

/*
 * Checks where a program named without a slash is looked for when started through RunToEnd: beside
 * the running executable first, then the current directory, then the folders on PATH, passing over
 * copies that cannot be executed. The ProgramSearch fixture makes three folders in a temporary
 * root, points the executable-path override, the current directory and PATH at them, and restores
 * all three afterwards; Run tells which copy started from the path the tool reports as its own.
 * ProgramSearchBytes repeats the search with folder, program and argument names that are not UTF-8
 * and checks they arrive byte for byte.
 */
#include "CommandLine.h"
#include "ExecutablePath.h"
#include "Files.h"
#include "NativeName.h"
#include "ProcessTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace {

// Folder indexes its name table by this value, so the order here and the order there must match;
// None maps to an empty suffix, giving the root itself.
enum class Place
{
    BesideExecutable,
    CurrentDirectory,
    OnPath,
    None
};

// Three folders, each of which may hold a copy of the helper tool under one name: beside the
// (pretend) running executable, the current directory and a folder on PATH.
class ProgramSearch : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"exe", "cwd", "path"})
            ASSERT_TRUE(QDir(root.path()).mkdir(QString::fromLatin1(name)));
        // Only the override moves: the search then looks in exe/ while the test binary stays where
        // it is.
        SetRunningExecutablePath(Folder(Place::BesideExecutable) + "vessaryn");
        oldCurrent = QDir::currentPath();
        QDir::setCurrent(Folder(Place::CurrentDirectory));
        oldPath = qgetenv("PATH");
        // Prepending puts path/ ahead of every folder already on PATH, so a copy there wins over
        // any other program of the same name found later on PATH.
        qputenv("PATH", EncodeNativeName(Folder(Place::OnPath)) + ":" + oldPath);
    }
    void TearDown() override
    {
        // Restored in reverse order of SetUp, so later tests see the process as it was before.
        qputenv("PATH", oldPath);
        QDir::setCurrent(oldCurrent);
        SetRunningExecutablePath(QString());
    }

    [[nodiscard]] QString Folder(Place place) const
    {
        static const char* const names[] = {"exe/", "cwd/", "path/", ""};
        return root.path() + u'/' + QString::fromLatin1(names[static_cast<int>(place)]);
    }

    void PutTool(Place place, bool executable = true) const
    {
        const QString path = Folder(place) + kToolName;
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_TOOL), path));
        // Owner read and write only: the copy exists but has no execute bit, which the search must
        // pass over.
        if (!executable)
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Runs `program` and says which copy ran, by the path the tool reports as its own.
    QString Run(const QString& program)
    {
        const QString report = root.filePath(QStringLiteral("report"));
        // Removed first, so a run that starts nothing cannot leave an old report to be read as
        // this run's answer.
        QFile::remove(report);
        const RunOutcome outcome =
            RunToEnd(QuoteArgument(program) + " --report " + QuoteArgument(report));
        if (!outcome.started)
            return {};
        // The exe key is the path the tool was started from; value gives an empty string when the
        // report is missing or lacks it, which is what Place::None expects.
        return ReadReport(report).values.value("exe");
    }

    static inline const QString kToolName = QStringLiteral("vessaryn-probe-tool");
    QTemporaryDir root;
    QString oldCurrent;
    QByteArray oldPath;
};

struct SearchCase
{
    const char* name;
    // A place may appear in at most one of these lists: QFile::copy does not overwrite, so a
    // second PutTool in the same folder fails its assertion.
    std::vector<Place> present;
    std::vector<Place> notExecutable;
    Place expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SearchCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class ProgramSearchOrder : public ProgramSearch, public testing::WithParamInterface<SearchCase>
{};

// Non-executable copies are placed after the executable ones; the search must still choose the
// first executable copy in its fixed order.
TEST_P(ProgramSearchOrder, FindsFirstExecutableCopy)
{
    for (const Place place : GetParam().present)
        PutTool(place);
    for (const Place place : GetParam().notExecutable)
        PutTool(place, false);
    const QString ran = Run(kToolName);
    if (GetParam().expected == Place::None)
        EXPECT_TRUE(ran.isEmpty()) << ran.toStdString();
    else
        EXPECT_EQ(ran, Folder(GetParam().expected) + kToolName);
}

// In NotExecutableIsPassedOver, exe/ and cwd/ hold copies without an execute bit, so the search
// goes past both to the copy on PATH.
INSTANTIATE_TEST_SUITE_P(
    WinProcess, ProgramSearchOrder,
    testing::Values(SearchCase{"BesideExecutableFirst",
                               {Place::BesideExecutable, Place::CurrentDirectory, Place::OnPath},
                               {},
                               Place::BesideExecutable},
                    SearchCase{"ThenCurrentDirectory",
                               {Place::CurrentDirectory, Place::OnPath},
                               {},
                               Place::CurrentDirectory},
                    SearchCase{"ThenPath", {Place::OnPath}, {}, Place::OnPath},
                    SearchCase{"NotExecutableIsPassedOver",
                               {Place::OnPath},
                               {Place::BesideExecutable, Place::CurrentDirectory},
                               Place::OnPath},
                    SearchCase{"Nowhere", {}, {Place::BesideExecutable}, Place::None}),
    [](const testing::TestParamInfo<SearchCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

TEST_F(ProgramSearch, PathWithSlashIsNotSearched)
{
    PutTool(Place::BesideExecutable);
    PutTool(Place::CurrentDirectory);
    // A name holding a slash is taken as a path from the current directory, so ./ finds the cwd/
    // copy and the one in exe/ is not used; sub/ does not exist, nothing starts and Run gives an
    // empty string.
    EXPECT_EQ(Run("./" + kToolName), Folder(Place::CurrentDirectory) + kToolName);
    EXPECT_EQ(Run("sub/" + kToolName), QString());
}

// The report's lines as the tool wrote them, bytes and all.
QList<QByteArray> RawReport(const QString& path)
{
    QFile file(path);
    // split keeps a trailing empty item after the last newline, which no expected line matches.
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
}

// Folders, the program and its arguments under names that are not UTF-8: the search finds the
// program, and it starts in its folder with its arguments, each exactly as the bytes they were
// read from.
class ProgramSearchBytes : public testing::Test
{
protected:
    void SetUp() override
    {
        // Made with mkdir on the raw bytes; members are initialised before SetUp, so these paths
        // and the saved PATH and current directory already exist here.
        for (const QByteArray& folder : {bin, work, given})
            ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        // The tool's name ends in a byte that is not UTF-8; owner_all gives it the execute bit the
        // search needs.
        std::filesystem::copy_file(FAKE_TOOL, (bin + "/t\xff").toStdString());
        std::filesystem::permissions((bin + "/t\xff").toStdString(),
                                     std::filesystem::perms::owner_all);
        qputenv("PATH", bin + ":" + oldPath);
        ASSERT_TRUE(SetCurrentDir(DecodeNativeName(work)));
    }
    void TearDown() override
    {
        SetCurrentDir(oldCurrent);
        qputenv("PATH", oldPath);
        // QTemporaryDir reads names lossily and could not remove these.
        for (const QByteArray& folder : {bin, work, given})
            std::filesystem::remove_all(folder.toStdString());
    }

    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir exists before root reads its path, and
    // oldPath and oldCurrent are captured before SetUp changes them.
    const QByteArray root = dir.path().toUtf8(); // ASCII
    const QByteArray bin = root + "/b\xe9n";
    const QByteArray work = root + "/w\xa4\xa4";
    const QByteArray given = root + "/d\xef\xbf\xbd";
    const QByteArray oldPath = qgetenv("PATH");
    const QString oldCurrent = GetCurrentDir();
};

TEST_F(ProgramSearchBytes, NamesThatAreNotUtf8ReachTheToolAsTheirBytes)
{
    // GetCurrentDir gives the folder as text; encoding it back must give exactly the bytes mkdir
    // used.
    EXPECT_EQ(EncodeNativeName(GetCurrentDir()), work);

    const QList<QByteArray> args{"caf\xe9.rar", "\xa4\xa4\xa4\xe5 \xc0\xc9/", "caf\xef\xbf\xbd.rar",
                                 "\xed\xb3\xa9"};
    const QString report = dir.filePath(QStringLiteral("report"));
    // The program is given by bare name, so it can only be found through the bin folder that SetUp
    // put first on PATH.
    QString commandLine = QuoteArgument(DecodeNativeName("t\xff"));
    for (const QByteArray& arg : args)
        commandLine += u' ' + QuoteArgument(DecodeNativeName(arg));
    commandLine += QStringLiteral(" --report ") + QuoteArgument(report);
    EXPECT_TRUE(RunToEnd(commandLine).started);
    // The report holds cwd, exe and each argument as raw bytes; argv[0] is the name as typed,
    // while exe is the path the search found.
    QList<QByteArray> expected{"cwd=" + work, "exe=" + bin + "/t\xff", "arg=t\xff"};
    for (const QByteArray& arg : args)
        expected << "arg=" + arg;
    for (const QByteArray& line : expected)
        EXPECT_TRUE(RawReport(report).contains(line)) << line.toStdString();

    // By a relative path, in a folder given as a string.
    QFile::remove(report);
    // A relative program path holds a slash, so it is not searched for on PATH and is resolved
    // from the folder passed to CreateProcessW below, which the child must also report as its cwd.
    commandLine = QuoteArgument(DecodeNativeName("../b\xe9n/t\xff")) +
                  QStringLiteral(" --report ") + QuoteArgument(report);
    const QString folder = DecodeNativeName(given);
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    // With no application name the program is taken from the command line, which is passed as a
    // writable buffer, and the folder, given as text, must reach the child as the original bytes.
    ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(commandLine.data()), nullptr,
                               nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               reinterpret_cast<LPCWSTR>(folder.utf16()), &si, &pi));
    // A 10 s bound keeps a tool that never ends from hanging the test.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_TRUE(RawReport(report).contains("cwd=" + given));
    EXPECT_TRUE(RawReport(report).contains("exe=" + bin + "/t\xff"));
}

TEST(ExecutablePath, OverrideAndFolder)
{
    // With no override the path is that of the test binary itself; an empty override restores it.
    const QString real = RunningExecutablePath();
    EXPECT_TRUE(real.endsWith(QStringLiteral("/process_tests"))) << real.toStdString();
    SetRunningExecutablePath(QStringLiteral("/opt/vessaryn/bin/vessaryn"));
    EXPECT_EQ(RunningExecutablePath(), QStringLiteral("/opt/vessaryn/bin/vessaryn"));
    // The folder keeps its trailing slash, so a file name can be appended straight to it.
    EXPECT_EQ(RunningExecutableFolder(), QStringLiteral("/opt/vessaryn/bin/"));
    SetRunningExecutablePath(QString());
    EXPECT_EQ(RunningExecutablePath(), real);
}

} // namespace

#include "CommandLine.h"
#include "ExecutablePath.h"
#include "ProcessTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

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
        SetRunningExecutablePath(Folder(Place::BesideExecutable) + "vessaryn");
        oldCurrent = QDir::currentPath();
        QDir::setCurrent(Folder(Place::CurrentDirectory));
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(Folder(Place::OnPath)) + ":" + oldPath);
    }
    void TearDown() override
    {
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
        if (!executable)
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Runs `program` and says which copy ran, by the path the tool reports as its own.
    QString Run(const QString& program)
    {
        const QString report = root.filePath(QStringLiteral("report"));
        QFile::remove(report);
        const RunOutcome outcome =
            RunToEnd(QuoteArgument(program) + " --report " + QuoteArgument(report));
        if (!outcome.started)
            return {};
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
    EXPECT_EQ(Run("./" + kToolName), Folder(Place::CurrentDirectory) + kToolName);
    EXPECT_EQ(Run("sub/" + kToolName), QString());
}

TEST(ExecutablePath, OverrideAndFolder)
{
    const QString real = RunningExecutablePath();
    EXPECT_TRUE(real.endsWith(QStringLiteral("/process_tests"))) << real.toStdString();
    SetRunningExecutablePath(QStringLiteral("/opt/vessaryn/bin/vessaryn"));
    EXPECT_EQ(RunningExecutablePath(), QStringLiteral("/opt/vessaryn/bin/vessaryn"));
    EXPECT_EQ(RunningExecutableFolder(), QStringLiteral("/opt/vessaryn/bin/"));
    SetRunningExecutablePath(QString());
    EXPECT_EQ(RunningExecutablePath(), real);
}

} // namespace

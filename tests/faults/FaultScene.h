#pragma once

#include "TestSupport.h"
#include "TreeListing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

// One run of the real window over a folder the test fills, with the tools the test chooses, and
// the one set of checks that every run must pass afterwards whatever went wrong during it.
//
// Layout: <base>/parent/chosen is the folder the run is given, <base>/parent/outside a sibling
// that nothing may write into; the reference extractions lie elsewhere.
class FaultScene : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    QString Chosen() const { return chosen; }
    QString Outside() const { return outside; }
    QString Parent() const { return parent; }
    QString PidFile() const { return program.FilePath("pids"); }

    // A file under the chosen folder (folders made as needed).
    void Put(const QString& relativePath, const QByteArray& content);
    void PutFixture(const QString& fixture, const QString& relativePath);

    // Tools beside the program: each start writes its pid to PidFile(), then runs `body`. The
    // real ones are started through such a wrapper too.
    void PutTool(const QString& name, const QByteArray& body);
    void PutRealRar(const QByteArray& before = {});
    void PutRealSevenZip(const QByteArray& before = {});
    static QByteArray ExecReal(const QString& name);

    // Records the sources, their reference extractions, existing 7z files and what lies
    // outside, then opens the window.
    void Prepare();
    // A source the test itself takes away during the run: it owes no 7z.
    void TakenByTest(const QString& relativePath);

    struct Options
    {
        bool parallel = false;
        int tasks = 3;
        bool recursive = false;
        bool deleteOriginal = true;
    };
    void Start(const Options& options);
    void Start() { Start(Options{}); }
    bool WaitForRunEnd(std::chrono::milliseconds limit = std::chrono::seconds(90));
    // Waits for the first tool start and presses the stop button.
    void StopOnceAToolRuns();

    // The log's messages, without the banner and time stamps.
    QStringList Log() const;
    int StartedTools() const;

    // The checks every run must pass: sources kept or their trees in the 7z, nothing of an
    // existing 7z lost, no temporary folder left, nothing written outside, no tool left, and
    // the window given back.
    void ExpectInvariant();

    TDialogRecorder dialogs;
    TProgramFolder program;

private:
    struct Source
    {
        QString path;
        QString sevenZip;
        std::optional<TreeListing> reference; // none: the stand-in refuses it
        std::optional<TreeListing> existingSevenZip;
        bool sharedOutput = false;
        bool takenByTest = false;
    };

    QStringList Outsiders() const;
    void ExpectSourceKeptOrConverted(const Source& source, int index);
    void ExpectNoToolLeft();
    void ExpectWindowUsable();

    QTemporaryDir base;
    QTemporaryDir scratch;
    QString parent;
    QString chosen;
    QString outside;
    std::vector<Source> sources;
    QStringList outsidersBefore;
};

// Every path below `folder` whose name begins with the temporary folders' prefix.
QStringList TemporaryFoldersBelow(const QString& folder);
// Children of this process and recorded tool pids that are still alive.
QList<int> LiveChildren();
bool Alive(int pid);

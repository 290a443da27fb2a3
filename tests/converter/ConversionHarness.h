#pragma once

#include "TestSupport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// What the conversion tests share: the window with scripted tools beside it, a folder to convert
// in, a worker thread to run on, and readers for what the run left behind.

// The log pane's lines after its banner, without their time stamps.
QStringList LogMessages();

// Runs `body` on a thread of its own, as a run's worker. The UI thread pumps events while it
// waits, since every hand-over of the worker needs it.
class TWorker
{
public:
    explicit TWorker(std::function<void()> body);
    // A worker still running when the test ends is stopped through the window's stop flag.
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool Done() const { return done.load(); }
    std::uint32_t ThreadId() const { return threadId.load(); }
    // What escaped the body, if anything.
    std::exception_ptr Failure() const;

private:
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> threadId{0};
    std::exception_ptr failure;
    std::thread thread;
};

// One start of a scripted tool: its arguments after the program name.
using ToolCall = QStringList;

// A /bin/sh tool that appends its arguments to `callsFile`, then runs `body`.
QByteArray RecordingTool(const QString& callsFile, const QByteArray& body = "exit 0\n");

// Every start that a recording tool wrote to `callsFile`, in order.
QList<ToolCall> ReadToolCalls(const QString& callsFile);

// Names of the entries of `folder` that look like temporary folders of a conversion.
QStringList TemporaryFolders(const QString& folder);

// The window, created with recording tools beside it, and an empty folder to convert in.
class ConversionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder to convert in, without a trailing separator.
    QString Work() const { return work.path(); }
    QString RarCalls() const { return program.FilePath("rar.calls"); }
    QString SevenZipCalls() const { return program.FilePath("7z.calls"); }
    void PutRar(const QByteArray& body)
    {
        program.PutFile("rar.exe", RecordingTool(RarCalls(), body));
    }
    void PutSevenZip(const QByteArray& body)
    {
        program.PutFile("7z.exe", RecordingTool(SevenZipCalls(), body));
    }

    TDialogRecorder dialogs;
    TProgramFolder program;
    QTemporaryDir work;
};

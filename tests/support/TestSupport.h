#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <mutex>

// Pumps the UI thread's events until `done` holds or `limit` has passed; true when it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Answers every message box and folder picker for the lifetime of the object and keeps what
// they were asked.
class TDialogRecorder
{
public:
    TDialogRecorder();
    ~TDialogRecorder();
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    QStringList Messages() const;
    QStringList PickerTitles() const;
    // The folder the next pickers return; none means the user cancels.
    void AnswerPickerWith(std::optional<QString> folder);
    // Called on the UI thread while a message box is "open", before it is closed.
    std::function<void(const QString&)> whileOpen;

private:
    mutable std::mutex mutex;
    QStringList messages;
    QStringList pickerTitles;
    std::optional<QString> pickerAnswer;
};

// A folder that pretends to hold the running program, with whatever tools a test puts beside it.
class TProgramFolder
{
public:
    TProgramFolder();
    ~TProgramFolder();
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    // The folder with its trailing separator, as the program reports its own folder.
    QString Folder() const { return dir.path() + QLatin1Char('/'); }
    QString FilePath(const QString& name) const { return dir.filePath(name); }
    void PutFile(const QString& name, const QByteArray& content = "#!/bin/sh\nexit 0\n");
    // Puts the real tools beside the program: our rar.exe stand-in and 7-Zip.
    void PutRealTools();
    void PutLink(const QString& name, const QString& target);

private:
    QTemporaryDir dir;
    QString previousDirectory;
};

// What a program that a test ran to its end left: its exit code (-1 when it did not end by
// itself in time) and what it wrote.
struct TToolRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a program to its end, its output kept in files. Not through QProcess: it starts children
// with vfork semantics, after which the race detector loses track of the starting thread.
TToolRun RunTool(const QString& program, const QStringList& arguments,
                 const QString& workingDirectory = QString(),
                 const QStringList& extraEnvironment = QStringList());

class TMemo;
// The log pane's lines after its two-line banner, time stamps and all.
QStringList LinesAfterBanner(TMemo& memo);
// The same lines without their "hh:nn:ss  " stamps (a line that a message's own line break
// began has none to remove).
QStringList MessagesAfterBanner(TMemo& memo);

// Reads a whole file as UTF-8 text.
QString ReadText(const QString& path);
// Writes a file, making its folders.
void WriteFile(const QString& path, const QByteArray& content);
// Single-quotes a path for /bin/sh, as the bytes of the name it stands for.
QByteArray ShellQuoted(const QString& path);

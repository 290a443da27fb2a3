/*
 * Supports the tests by driving the code under test through its seams: dialogs are answered by a
 * recorder, the running-executable path points into a program folder holding fake or linked tools,
 * and tools run as child processes with output captured in files. Waiting pumps the Qt event loop,
 * so queued events from the window code are delivered while the test waits. The recorder's lists
 * are filled from seam callbacks and read by the test, so one mutex guards them.
 */
#include "TestSupport.h"

#include "Controls.h"
#include "Dialogs.h"
#include "ExecutablePath.h"
#include "Files.h"
#include "NativeName.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The limit must be exceeded, not merely reached, before giving up; each round runs the
        // event loop for at most 10 ms and sleeps 1 ms.
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

TDialogRecorder::TDialogRecorder()
{
    // The message is stored under the lock, but whileOpen runs after the lock is released, so a
    // callback that calls Messages does not wait on a lock its own thread holds.
    TDialogSeam::SetMessageBoxHandler([this](const QString& text) {
        {
            std::lock_guard lock(mutex);
            messages << text;
        }
        if (whileOpen) {
            whileOpen(text);
        }
    });
    TDialogSeam::SetFolderPickerHandler([this](const QString& title) {
        std::lock_guard lock(mutex);
        pickerTitles << title;
        // Returns whatever AnswerPickerWith last set, read under the same lock as the change.
        return pickerAnswer;
    });
}

TDialogRecorder::~TDialogRecorder()
{
    // Empty handlers go back to the seam, so later dialogs no longer reach lambdas that capture
    // this recorder.
    TDialogSeam::SetMessageBoxHandler({});
    TDialogSeam::SetFolderPickerHandler({});
}

QStringList TDialogRecorder::Messages() const
{
    std::lock_guard lock(mutex);
    return messages;
}

QStringList TDialogRecorder::PickerTitles() const
{
    std::lock_guard lock(mutex);
    return pickerTitles;
}

void TDialogRecorder::AnswerPickerWith(std::optional<QString> folder)
{
    std::lock_guard lock(mutex);
    pickerAnswer = std::move(folder);
}

// The current folder is saved so the destructor can put it back.
TProgramFolder::TProgramFolder() : previousDirectory(GetCurrentDir())
{
    SetRunningExecutablePath(dir.filePath(QStringLiteral("vessaryn")));
}

TProgramFolder::~TProgramFolder()
{
    SetRunningExecutablePath(QString());
    SetCurrentDir(previousDirectory);
}

void TProgramFolder::PutFile(const QString& name, const QByteArray& content)
{
    WriteFile(FilePath(name), content);
    // Owner execute is added so the file counts as a runnable tool.
    QFile::setPermissions(FilePath(name), QFile::permissions(FilePath(name)) | QFile::ExeOwner);
}

void TProgramFolder::PutRealTools()
{
    PutLink(QStringLiteral("rar.exe"), QStringLiteral(VESSARYN_RAR_EXE));
    PutLink(QStringLiteral("7z.exe"), QStringLiteral(VESSARYN_7ZZ));
}

void TProgramFolder::PutLink(const QString& name, const QString& target)
{
    // Any file of that name goes first, because QFile::link does not overwrite an existing one.
    QFile::remove(FilePath(name));
    ASSERT_TRUE(QFile::link(target, FilePath(name))) << name.toStdString();
}

TToolRun RunTool(const QString& program, const QStringList& arguments,
                 const QString& workingDirectory, const QStringList& extraEnvironment)
{
    TToolRun run;
    QTemporaryDir outputs;
    const QByteArray outputFile = outputs.filePath(QStringLiteral("out")).toLocal8Bit();
    const QByteArray errorFile = outputs.filePath(QStringLiteral("err")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray folder = workingDirectory.toLocal8Bit();
    if (!folder.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }

    std::vector<QByteArray> argumentBytes{program.toLocal8Bit()};
    for (const QString& argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& variable : extraEnvironment) {
        environmentBytes.push_back(variable.toLocal8Bit());
    }
    std::vector<char*> environment;
    for (QByteArray& variable : environmentBytes) {
        environment.push_back(variable.data());
    }
    // Extra variables come ahead of the inherited ones in the child's environment.
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        environment.push_back(*inherited);
    }
    environment.push_back(nullptr);

    pid_t pid = 0;
    // No spawn attributes are given, so the child inherits this process's signal mask and ignored
    // signals, unlike TStartedProgram.
    const int started =
        posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return run;
    }
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    // Polls every 2 ms; past 120 000 ms the tool is killed and reaped, and the run returns without
    // reading any output.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 120'000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
        QThread::msleep(2);
    }
    // A tool ended by a signal leaves exitCode as the run was made.
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    QFile output(QString::fromLocal8Bit(outputFile));
    if (output.open(QIODevice::ReadOnly)) {
        run.output = output.readAll();
    }
    QFile errors(QString::fromLocal8Bit(errorFile));
    if (errors.open(QIODevice::ReadOnly)) {
        run.errors = errors.readAll();
    }
    return run;
}

QStringList LinesAfterBanner(TMemo& memo)
{
    QStringList lines;
    TStrings& all = memo.Lines();
    // Skips the first two memo lines, taken as the banner; a memo with two lines or fewer gives an
    // empty list.
    for (int i = 2; i < all.Count(); ++i) {
        lines << all[i];
    }
    return lines;
}

QStringList MessagesAfterBanner(TMemo& memo)
{
    // Removes one leading stamp of three two-digit fields with any separator, then two spaces, so
    // "12:34:56  Done" becomes "Done".
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d.\\d\\d.\\d\\d  "));
    QStringList messages = LinesAfterBanner(memo);
    for (QString& message : messages) {
        message.remove(stamp);
    }
    return messages;
}

QString ReadText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened reads as empty text, the same as an empty file.
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void WriteFile(const QString& path, const QByteArray& content)
{
    // Missing parent folders are made first; if opening fails, ASSERT_TRUE returns from this
    // function and nothing is written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

QByteArray ShellQuoted(const QString& path)
{
    QByteArray quoted = EncodeNativeName(path);
    // Each quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

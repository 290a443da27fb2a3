#include "TestSupport.h"

#include "Controls.h"
#include "Dialogs.h"
#include "ExecutablePath.h"
#include "Files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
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
        return pickerAnswer;
    });
}

TDialogRecorder::~TDialogRecorder()
{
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
    QFile::setPermissions(FilePath(name), QFile::permissions(FilePath(name)) | QFile::ExeOwner);
}

void TProgramFolder::PutRealTools()
{
    PutLink(QStringLiteral("rar.exe"), QStringLiteral(VESSARYN_RAR_EXE));
    PutLink(QStringLiteral("7z.exe"), QStringLiteral(VESSARYN_7ZZ));
}

void TProgramFolder::PutLink(const QString& name, const QString& target)
{
    QFile::remove(FilePath(name));
    ASSERT_TRUE(QFile::link(target, FilePath(name))) << name.toStdString();
}

QStringList LinesAfterBanner(TMemo& memo)
{
    QStringList lines;
    TStrings& all = memo.Lines();
    for (int i = 2; i < all.Count(); ++i) {
        lines << all[i];
    }
    return lines;
}

QStringList MessagesAfterBanner(TMemo& memo)
{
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
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

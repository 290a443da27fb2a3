#pragma once

#include "NativeName.h"
#include "TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary folder that tests fill with files, folders, links and FIFOs, named as the
// platform names them.
class TempTree
{
public:
    [[nodiscard]] QString Root() const { return DecodeNativeName(dir.path().native()); }
    [[nodiscard]] QString Path(const QString& relative) const
    {
        return Root() + QLatin1Char('/') + relative;
    }

    QString File(const QString& relative, const QByteArray& content = "data") const
    {
        QFile file(Path(relative));
        QDir().mkpath(QFileInfo(file).path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(content);
        return file.fileName();
    }
    QString Folder(const QString& relative) const
    {
        EXPECT_TRUE(QDir().mkpath(Path(relative))) << relative.toStdString();
        return Path(relative);
    }
    // A symbolic link at `relative` holding `target` as written.
    QString Link(const QString& target, const QString& relative) const
    {
        EXPECT_EQ(symlink(Native(target).constData(), Native(Path(relative)).constData()), 0)
            << relative.toStdString();
        return Path(relative);
    }
    QString Fifo(const QString& relative) const
    {
        EXPECT_EQ(mkfifo(Native(Path(relative)).constData(), 0644), 0) << relative.toStdString();
        return Path(relative);
    }
    void Mode(const QString& relative, mode_t mode) const
    {
        EXPECT_EQ(chmod(Native(Path(relative)).constData(), mode), 0) << relative.toStdString();
    }
    // Hands the whole tree (links themselves, not what they lead to) to another user, so that
    // an unprivileged process owns what it is expected to manage.
    void GiveTo(uid_t uid, gid_t gid) const
    {
        EXPECT_EQ(lchown(Native(Root()).constData(), uid, gid), 0);
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(Native(Root()).toStdString())) {
            EXPECT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        }
    }

    static QByteArray Native(const QString& path) { return EncodeNativeName(path); }

private:
    TempDir dir;
};

#pragma once

#include "Directory.h"
#include "NativeName.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary folder that tests fill with files, folders, links and FIFOs. Its teardown copes
// with read-only entries, which QTemporaryDir alone does not when the tests run unprivileged.
class TempTree
{
public:
    TempTree()
    {
        dir.setAutoRemove(false);
        EXPECT_TRUE(dir.isValid()) << dir.errorString().toStdString();
    }
    ~TempTree()
    {
        try {
            TDirectory::Delete(dir.path(), true);
        } catch (const Exception&) {
            dir.remove();
        }
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    [[nodiscard]] QString Root() const { return dir.path(); }
    [[nodiscard]] QString Path(const QString& relative) const { return dir.filePath(relative); }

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
    QTemporaryDir dir;
};

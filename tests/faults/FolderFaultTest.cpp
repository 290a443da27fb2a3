// Folders that cannot be written or read, link loops, folders and sources that vanish during the
// run, and a disk that fills.

#include "FaultScene.h"
#include "Rar5Writer.h"
#include "RerunWithoutRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A small tmpfs over a folder for the length of a test.
class TmpfsMount
{
public:
    TmpfsMount(QString folder, const QByteArray& size) : where(std::move(folder))
    {
        // The size text goes straight into the tmpfs options, so "2m" becomes "size=2m", a 2 MiB
        // limit.
        const QByteArray options = "size=" + size;
        mounted =
            ::mount("tmpfs", where.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
        // errno is read at once after the failed mount, before another call can change it, and its
        // text is kept for the skip message.
        if (!mounted) {
            failure = std::strerror(errno);
        }
    }
    // Only a successful mount is undone. MNT_DETACH lets the unmount go ahead lazily even while a
    // tool or the test still holds something open below the folder.
    ~TmpfsMount()
    {
        if (mounted) {
            ::umount2(where.toUtf8().constData(), MNT_DETACH);
        }
    }
    // Copying is deleted so that a single object alone unmounts the folder.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Remounts in place as read-only, so files put before stay readable and nothing new can be
    // written; false when the remount fails.
    bool MakeReadOnly() const
    {
        return ::mount(nullptr, where.toUtf8().constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }

    bool mounted = false;
    std::string failure;

private:
    QString where;
};

// Expands to a bare if statement, so it must stand as a whole statement; GTEST_SKIP returns from
// the test body.
#define SKIP_UNLESS_MOUNTED(mount)                                                                 \
    if (!(mount).mounted)                                                                          \
    GTEST_SKIP() << "cannot mount a tmpfs here (" << (mount).failure                               \
                 << "); this needs root with CAP_SYS_ADMIN, as CI has"

// The fixed seed 7 gives the same bytes on every run; random bytes keep the sizes on the tmpfs
// close to `size`.
QByteArray Noise(std::size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return QByteArray::fromStdString(bytes);
}

// A RAR5 archive holding one entry, noise.bin, with `content` as its bytes.
QByteArray StoredArchive(const QByteArray& content)
{
    return QByteArray::fromStdString(rartest::makeRar5([&content](rartest::Rar5Writer& w) {
        w.addFile("noise.bin", std::string_view(content.constData(), content.size()));
    }));
}

class FolderFaults : public FaultScene
{
protected:
    // An ASSERT failure returns from Run alone, so ExpectInvariant is not reached after a run that
    // never ended.
    void Run(const Options& options = {})
    {
        Start(options);
        ASSERT_TRUE(WaitForRunEnd());
        ExpectInvariant();
    }
};

TEST_F(FolderFaults, ChosenFolderReadOnly)
{
    // The fixture is put before the remount, since afterwards nothing can be written there.
    const TmpfsMount mount(Chosen(), "4m");
    SKIP_UNLESS_MOUNTED(mount);
    PutFixture("rar.rar", "a.rar");
    ASSERT_TRUE(mount.MakeReadOnly());
    Prepare();
    Run();
    EXPECT_EQ(Log().filter(QStringLiteral("  → 發生例外：")).size(), 1)
        << Log().join('\n').toStdString();
}

TEST_F(FolderFaults, SubfolderThatCannotBeRead)
{
    // Root reads any folder.
    if (RerunWithoutRoot()) {
        return;
    }
    PutFixture("rar.rar", "a.rar");
    PutFixture("rar5_stored.rar", "closed/b.rar");
    // Empty permissions take reading and listing away from the owner too.
    ASSERT_TRUE(QFile::setPermissions(Chosen() + "/closed", {}));
    Prepare();
    Options options;
    options.recursive = true;
    Run(options);
    // The closed folder counts as empty: the run reports what it found and converted.
    const QStringList log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("找到 1 個 .rar 檔案（含所有子資料夾），開始轉換...")))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  → 成功：a.7z"))) << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("全部完成！成功轉換 1 / 1 個檔案"))
        << log.join('\n').toStdString();
    // What lies in it was never touched, and the folder can be cleaned up again.
    ASSERT_TRUE(QFile::setPermissions(Chosen() + "/closed",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(QFileInfo::exists(Chosen() + "/closed/b.rar"));
}

TEST_F(FolderFaults, LinkLoop)
{
    PutFixture("rar.rar", "a.rar");
    ASSERT_TRUE(QDir().mkpath(Chosen() + "/sub"));
    // sub/loop leads back to the chosen folder, so a recursive walk that follows it would never
    // end.
    ASSERT_TRUE(QFile::link(Chosen(), Chosen() + "/sub/loop"));
    // A relative link named "self" that points at itself, so it resolves to nothing.
    ASSERT_TRUE(QFile::link("self", Chosen() + "/self"));
    Prepare();
    Options options;
    options.recursive = true;
    Run(options);
    EXPECT_TRUE(Log().contains(QStringLiteral("  → 成功：a.7z"))) << Log().join('\n').toStdString();
}

TEST_F(FolderFaults, ChosenFolderRemovedDuringTheRun)
{
    PutFixture("rar.rar", "a.rar");
    PutFixture("rar5_stored.rar", "b.rar");
    // This line runs in the wrapper before the real rar, removing the whole chosen folder at the
    // first tool start; both sources are then owed no 7z.
    PutRealRar("rm -rf '" + Chosen().toUtf8() + "'\n");
    Prepare();
    TakenByTest("a.rar");
    TakenByTest("b.rar");
    Run();
}

TEST_F(FolderFaults, SourceRemovedBetweenListingAndConversion)
{
    PutFixture("rar.rar", "a.rar");
    PutFixture("rar5_stored.rar", "b.rar");
    // When the third argument ends in a.rar, b.rar is removed before a.rar extracts, so b.rar is
    // listed but gone when its turn comes.
    PutRealRar("case \"$3\" in *a.rar) rm -f '" + Chosen().toUtf8() + "/b.rar' ;; esac\n");
    Prepare();
    TakenByTest("b.rar");
    Run();
    EXPECT_TRUE(Log().contains(QStringLiteral("  → 解壓縮失敗：b.rar")))
        << Log().join('\n').toStdString();
}

// `noise` is the byte count of full.rar's one entry; `failure` is the log prefix expected before
// "full.rar".
struct DiskCase
{
    const char* name;
    std::size_t noise;
    QString failure;
};

class DiskFills : public FolderFaults, public ::testing::WithParamInterface<DiskCase>
{};

// tmpfs of 2 MiB: the archive, its extraction and its 7z cannot all fit.
TEST_P(DiskFills, KeepsTheSource)
{
    const TmpfsMount mount(Chosen(), "2m");
    SKIP_UNLESS_MOUNTED(mount);
    Put("full.rar", StoredArchive(Noise(GetParam().noise)));
    PutFixture("rar.rar", "small.rar");
    Prepare();
    Run();
    EXPECT_TRUE(Log().contains(GetParam().failure + "full.rar")) << Log().join('\n').toStdString();
}

// With 2 MiB, 700 KiB of noise fits twice, as archive and extraction (about 1.4 MiB), but not a
// third time for the 7z; 1200 KiB already overflows during extraction (about 2.4 MiB).
INSTANTIATE_TEST_SUITE_P(Disk, DiskFills,
                         ::testing::Values(DiskCase{"DuringCompression", 700 * 1024,
                                                    QStringLiteral("  → 壓縮失敗：")},
                                           DiskCase{"DuringExtraction", 1200 * 1024,
                                                    QStringLiteral("  → 解壓縮失敗：")}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace

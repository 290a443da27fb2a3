#include "Forms.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Conversions with the real tools: our rar.exe and 7-Zip.

namespace {

const QString fixtures = QStringLiteral(VESSARYN_TEST_DATA);

struct Entry
{
    bool folder = false;
    qint64 size = 0;
    QString modified;
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};
using Tree = QMap<QString, Entry>;

// One line an entry, so that a difference reads as a difference of lines.
std::string Describe(const Tree& tree)
{
    std::string text;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        text += it.key().toStdString() + (it->folder ? "/ " : " ") + std::to_string(it->size) +
                ' ' + it->modified.toStdString() + ' ' +
                QCryptographicHash::hash(it->bytes, QCryptographicHash::Sha1)
                    .toHex()
                    .left(12)
                    .toStdString() +
                '\n';
    }
    return text;
}

QString Minute(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What a folder holds, links followed as 7-Zip follows them.
Tree Snapshot(const QString& root, bool withBytes, bool withTimes)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        Entry entry;
        entry.folder = info.isDir();
        entry.size = entry.folder ? 0 : info.size();
        // A folder's time is left out: one that the archive gives no time gets the moment of
        // its extraction, which differs between two extractions.
        if (withTimes && !entry.folder) {
            entry.modified = Minute(info.lastModified());
        }
        if (withBytes && !entry.folder) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            entry.bytes = file.readAll();
        }
        tree.insert(QDir(root).relativeFilePath(info.filePath()), entry);
    }
    return tree;
}

QByteArray Run(const QString& program, const QStringList& arguments)
{
    const TToolRun run = RunTool(program, arguments);
    EXPECT_EQ(run.exitCode, 0) << program.toStdString() << ' ' << arguments.join(' ').toStdString();
    return run.output;
}

// The 7z's own listing: names, kinds, sizes and times as stored. "-spd": the archive's name
// is taken as it stands, wildcards and all.
Tree Listing(const QString& archive)
{
    Tree tree;
    const QByteArray text =
        Run(QStringLiteral(VESSARYN_7ZZ), {"l", "-slt", "-ba", "-spd", archive});
    QString path;
    Entry entry;
    QString modified;
    const auto keep = [&] {
        if (!entry.folder) {
            entry.modified = modified;
        }
        modified.clear();
        if (!path.isEmpty()) {
            tree.insert(path, entry);
        }
        path.clear();
        entry = {};
    };
    for (const QString& line : QString::fromUtf8(text).split('\n')) {
        const QString value = line.section(QStringLiteral(" = "), 1);
        if (line.startsWith(QStringLiteral("Path = "))) {
            keep();
            path = value;
        } else if (line.startsWith(QStringLiteral("Size = "))) {
            entry.size = value.toLongLong();
        } else if (line.startsWith(QStringLiteral("Modified = "))) {
            modified = value.left(19);
        } else if (line.startsWith(QStringLiteral("Attributes = "))) {
            // Windows attribute letters first ("RD" for a read-only folder), then the mode.
            entry.folder = value.section(' ', 0, 0).contains('D');
        }
    }
    keep();
    return tree;
}

Tree ExtractWithRar(const QString& archive, const QString& into)
{
    Run(QStringLiteral(VESSARYN_RAR_EXE), {"x", "-y", archive, into + '/'});
    return Snapshot(into, true, true);
}

Tree Extract7z(const QString& archive, const QString& into)
{
    Run(QStringLiteral(VESSARYN_7ZZ), {"x", "-y", "-spd", "-o" + into, archive});
    return Snapshot(into, true, false);
}

Tree WithoutBytes(Tree tree)
{
    for (Entry& entry : tree) {
        entry.bytes.clear();
    }
    return tree;
}

Tree WithoutTimes(Tree tree)
{
    for (Entry& entry : tree) {
        entry.modified.clear();
    }
    return tree;
}

class RealConversionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program.PutRealTools();
        Application->CreateForm(Form1);
        Form1->chkDeleteOriginal->SetChecked(true);
    }
    void TearDown() override
    {
        Application->DestroyForms();
        Form1 = nullptr;
    }

    void CopyFixture(const QString& name, const QString& folder, const QString& as = {})
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(fixtures + '/' + name, folder + '/' + (as.isEmpty() ? name : as)));
    }

    void RunFolder(const QString& folder)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            Form1->ProcessFolder(folder);
            done = true;
        });
        const bool finished = WaitUntil([&] { return done.load(); }, std::chrono::minutes(5));
        if (!finished) {
            Form1->stopRequested = true;
            WaitUntil([&] { return done.load(); });
        }
        worker.join();
        ASSERT_TRUE(finished);
    }

    // The 7z's listing and its unpacked contents against what rar.exe unpacks from the source.
    void ExpectSameContents(const Tree& expected, const QString& sevenZip)
    {
        SCOPED_TRACE(sevenZip.toStdString());
        ASSERT_TRUE(QFileInfo::exists(sevenZip));
        EXPECT_EQ(Describe(Listing(sevenZip)), Describe(WithoutBytes(expected)));
        QTemporaryDir unpacked;
        EXPECT_EQ(Describe(Extract7z(sevenZip, unpacked.path())), Describe(WithoutTimes(expected)));
    }

    TDialogRecorder dialogs;
    TProgramFolder program;
    QTemporaryDir work;
    QTemporaryDir scratch;
};

TEST_F(RealConversionTest, ConvertsGoodArchivesAndKeepsTheOnesThatFail)
{
    const QStringList good{"rar.rar",
                           "rar_compress_normal.rar",
                           "rar_binary_data.rar",
                           "rar_unicode.rar",
                           "rar_windows.rar",
                           "rar5_fileattr.rar",
                           "rar5_win32.rar",
                           "rar5_multiarchive.part01.rar"};
    QStringList failing{"rar5_encrypted.rar", "rar5_truncated_huff.rar", "rar_invalid1.rar"};
    for (int part = 2; part <= 8; ++part) {
        failing << QStringLiteral("rar5_multiarchive.part0%1.rar").arg(part);
    }
    const QString folder = work.path() + "/in";
    for (const QString& name : good + failing) {
        CopyFixture(name, folder);
    }
    QMap<QString, Tree> expected;
    for (const QString& name : good) {
        expected[name] = ExtractWithRar(folder + '/' + name, scratch.filePath(name));
        ASSERT_FALSE(expected[name].isEmpty()) << name.toStdString();
    }
    Form1->chkMultiThread->SetChecked(true);
    Form1->run_num->SetText("4");

    RunFolder(folder);

    const QStringList log = Form1->memLog->Lines().Text().split('\n');
    EXPECT_TRUE(log.filter(QStringLiteral("全部完成！成功轉換 8 / 18 個檔案")).size() == 1)
        << Form1->memLog->Lines().Text().toStdString();
    for (const QString& name : good) {
        EXPECT_FALSE(QFileInfo::exists(folder + '/' + name)) << name.toStdString();
        ExpectSameContents(expected[name],
                           folder + '/' + QFileInfo(name).completeBaseName() + ".7z");
    }
    for (const QString& name : failing) {
        EXPECT_TRUE(QFileInfo::exists(folder + '/' + name)) << name.toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("  → 解壓縮失敗：") + name).size(), 1)
            << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder + '/' + QFileInfo(name).completeBaseName() + ".7z"));
    }
    EXPECT_TRUE(
        QDir(folder).entryList({"__temp_convert_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A relative chosen folder and names that hold quotes, blanks, Chinese and a leading dash.
TEST_F(RealConversionTest, RelativeFolderAndAwkwardNamesConvertCleanly)
{
    const QString awkward = QStringLiteral("-sdel \"引號\" 舊 檔.rar");
    const QString folder = program.FilePath("-in");
    CopyFixture("rar.rar", folder, awkward);
    CopyFixture("rar_windows.rar", folder + "/-x y");
    const Tree expectedAwkward = ExtractWithRar(folder + '/' + awkward, scratch.filePath("a"));
    const Tree expectedWindows =
        ExtractWithRar(folder + "/-x y/rar_windows.rar", scratch.filePath("w"));
    Form1->chkRecursive->SetChecked(true);
    Form1->chkDeleteOriginal->SetChecked(false);

    // The program's folder is the current folder, so "-in" names the folder beside it.
    RunFolder(QStringLiteral("-in"));

    EXPECT_TRUE(
        Form1->memLog->Lines().Text().contains(QStringLiteral("全部完成！成功轉換 2 / 2 個檔案")))
        << Form1->memLog->Lines().Text().toStdString();
    ExpectSameContents(expectedAwkward, folder + QStringLiteral("/-sdel \"引號\" 舊 檔.7z"));
    ExpectSameContents(expectedWindows, folder + "/-x y/rar_windows.7z");
    // Nothing read as a switch: the sources and the tools' folder are as they were.
    EXPECT_TRUE(QFileInfo::exists(folder + '/' + awkward));
    EXPECT_TRUE(QFileInfo::exists(folder + "/-x y/rar_windows.rar"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"-sdel \"引號\" 舊 檔.7z", "-sdel \"引號\" 舊 檔.rar", "-x y"}));
}

// "*" and "?" are wildcards to 7-Zip: a name that holds them still gives the archive's own tree.
TEST_F(RealConversionTest, WildcardCharactersInANameStoreTheArchivesOwnTree)
{
    const QString folder = program.FilePath("in");
    CopyFixture("rar.rar", folder, QStringLiteral("a*b?.rar"));
    CopyFixture("rar_windows.rar", folder, QStringLiteral("aXbY.rar"));
    const Tree expected = ExtractWithRar(folder + "/a*b?.rar", scratch.filePath("a"));
    Form1->chkDeleteOriginal->SetChecked(true);

    RunFolder(folder);

    ExpectSameContents(expected, folder + "/a*b?.7z");
    EXPECT_FALSE(QFileInfo::exists(folder + "/a*b?.rar"));
}

// A source that cannot be deleted stays without a word about it: the conversion still counts as
// a success. Read-only means the owner may not write, whoever runs the program.
TEST_F(RealConversionTest, AReadOnlySourceStaysAndItsConversionCountsAsASuccess)
{
    const QString folder = program.FilePath("in");
    CopyFixture("rar.rar", folder);
    CopyFixture("rar_windows.rar", folder);
    const Tree expected = ExtractWithRar(folder + "/rar.rar", scratch.filePath("rar"));
    ASSERT_TRUE(QFile::setPermissions(folder + "/rar.rar",
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    Form1->chkDeleteOriginal->SetChecked(true);

    RunFolder(folder);

    const QStringList log = MessagesAfterBanner(*Form1->memLog);
    // The archive's own lines: after its temporary folder has gone, its success follows at once.
    qsizetype line = 0;
    while (line < log.size() && !(log[line].startsWith(QStringLiteral("開始處理：")) &&
                                  log[line].endsWith(QStringLiteral("/rar.rar")))) {
        ++line;
    }
    while (line < log.size() && !log[line].startsWith(QStringLiteral("  → 已刪除暫存資料夾："))) {
        ++line;
    }
    ASSERT_LT(line + 1, log.size()) << log.join('\n').toStdString();
    EXPECT_EQ(log[line + 1].toStdString(), "  → 成功：rar.7z");
    EXPECT_FALSE(log.contains(QStringLiteral("  → 已刪除原檔：rar.rar")));
    EXPECT_TRUE(log.contains(QStringLiteral("  → 已刪除原檔：rar_windows.rar")));
    EXPECT_EQ(log.last(), QStringLiteral("全部完成！成功轉換 2 / 2 個檔案"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/rar.rar"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/rar_windows.rar"));
    ExpectSameContents(expected, folder + "/rar.7z");
}

// An existing 7z of the same name is merged into: what it held stays as it was, the archive's
// other entries are added, and the source stays, since the 7z need not hold all of its tree.
TEST_F(RealConversionTest, AnExistingSevenZipKeepsItsEntriesAndTheSourceStays)
{
    const QString folder = program.FilePath("in");
    CopyFixture("rar.rar", folder);
    const Tree fromRar = ExtractWithRar(folder + "/rar.rar", scratch.filePath("rar"));
    // The user's own rar.7z: a test.txt of different content, and a file the RAR lacks.
    const QString own = scratch.filePath("own");
    WriteFile(own + "/test.txt", "the user's own text\n");
    WriteFile(own + "/notes.txt", "kept\n");
    ::Run(QStringLiteral(VESSARYN_7ZZ), {"a", "-t7z", folder + "/rar.7z", own + "/*"});
    Form1->chkDeleteOriginal->SetChecked(true);

    RunFolder(folder);

    const QString log = Form1->memLog->Lines().Text();
    EXPECT_TRUE(log.contains(QStringLiteral("  → 保留原檔（.7z 原已存在）：rar.rar")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("  → 已刪除原檔：")));
    EXPECT_TRUE(QFileInfo::exists(folder + "/rar.rar"));
    const Tree merged = Extract7z(folder + "/rar.7z", scratch.filePath("merged"));
    EXPECT_EQ(ReadText(scratch.filePath("merged/test.txt")), "the user's own text\n");
    EXPECT_EQ(ReadText(scratch.filePath("merged/notes.txt")), "kept\n");
    EXPECT_EQ(ReadText(scratch.filePath("merged/testdir/test.txt")),
              ReadText(scratch.filePath("rar/testdir/test.txt")));
    EXPECT_TRUE(QFileInfo(scratch.filePath("merged/testemptydir")).isDir());
    EXPECT_FALSE(fromRar.isEmpty());
}

// File names are bytes. None of these is UTF-8, or it is the UTF-8 of U+FFFD, which a lossy
// reading makes of the Latin-1 name beside it.
struct ByteNamedArchive
{
    const char* path; // below the chosen folder, as bytes
    const char* fixture;
    const char16_t* rarInLog;
    const char16_t* sevenZipInLog;
    const char* sevenZip; // the output expected beside it, as bytes
};

const ByteNamedArchive byteNamedArchives[] = {
    {"caf\xe9.rar", "rar.rar", u"caf\xDCE9.rar", u"caf\xDCE9.7z", "caf\xe9.7z"},
    {"caf\xef\xbf\xbd.rar", "rar_unicode.rar", u"caf\xFFFD.rar", u"caf\xFFFD.7z",
     "caf\xef\xbf\xbd.7z"},
    {"\xa4\xa4\xa4\xe5 \xc0\xc9.rar", "rar5_win32.rar",
     u"\xDCA4\xDCA4\xDCA4\xDCE5 \xDCC0\xDCC9.rar", u"\xDCA4\xDCA4\xDCA4\xDCE5 \xDCC0\xDCC9.7z",
     "\xa4\xa4\xa4\xe5 \xc0\xc9.7z"},
    {"dossier \xe9t\xe9/\xff.rar", "rar_windows.rar", u"\xDCFF.rar", u"\xDCFF.7z",
     "dossier \xe9t\xe9/\xff.7z"},
};

// Every path below `folder` as the bytes the file system holds, folders included.
std::vector<std::string> BytePathsBelow(const std::string& folder, const std::string& prefix = {})
{
    std::vector<std::string> paths;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return paths;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        paths.push_back(prefix + name);
        std::string path = folder;
        path += '/';
        path += name;
        struct stat st
        {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (std::string& inner : BytePathsBelow(path, paths.back() + '/')) {
                paths.push_back(std::move(inner));
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// QTemporaryDir reads names lossily and cannot remove what lies under such names.
struct RemovedAtEnd
{
    explicit RemovedAtEnd(std::string folder) : path(std::move(folder)) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

class ByteNamedConversion : public RealConversionTest, public testing::WithParamInterface<bool>
{};

// Each archive converts under its own bytes: its 7z lies beside it under its base name's bytes
// and holds its own tree, the source is gone, and no temporary folder stays.
TEST_P(ByteNamedConversion, EachNameGivesItsOwnSevenZip)
{
    const QString folder = work.path() + "/in";
    const std::string native = folder.toStdString(); // the test's own folders are ASCII
    ASSERT_TRUE(QDir().mkpath(folder));
    const RemovedAtEnd removal{native};
    std::vector<Tree> expected;
    std::vector<std::string> expectedPaths;
    for (const ByteNamedArchive& archive : byteNamedArchives) {
        const std::string path = native + '/' + archive.path;
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        QFile fixture(fixtures + '/' + archive.fixture);
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        std::ofstream(path, std::ios::binary) << fixture.readAll().toStdString();
        expected.push_back(
            ExtractWithRar(fixture.fileName(), scratch.filePath(QString::number(expected.size()))));
        ASSERT_FALSE(expected.back().isEmpty()) << archive.fixture;
        expectedPaths.emplace_back(archive.sevenZip);
        if (const auto slash = expectedPaths.back().rfind('/'); slash != std::string::npos) {
            expectedPaths.push_back(expectedPaths.back().substr(0, slash));
        }
    }
    std::sort(expectedPaths.begin(), expectedPaths.end());
    Form1->chkRecursive->SetChecked(true);
    Form1->chkMultiThread->SetChecked(GetParam());
    Form1->run_num->SetText("4");
    // Each tool writes down the arguments it was given, as bytes, and then runs as itself.
    const QString calls = scratch.filePath(QStringLiteral("calls"));
    ASSERT_TRUE(QDir().mkpath(calls));
    for (const auto& [tool, real] :
         {std::pair{QStringLiteral("rar.exe"), QStringLiteral(VESSARYN_RAR_EXE)},
          std::pair{QStringLiteral("7z.exe"), QStringLiteral(VESSARYN_7ZZ)}}) {
        QFile::remove(program.FilePath(tool)); // a link to the real tool: never write through it
        program.PutFile(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + calls.toUtf8() + '/' +
                                  tool.toUtf8() + "'.$$\nexec '" + real.toUtf8() + "' \"$@\"\n");
    }

    RunFolder(folder);

    const QString log = Form1->memLog->Lines().Text();
    SCOPED_TRACE(log.toStdString());
    EXPECT_TRUE(log.contains(QStringLiteral("全部完成！成功轉換 4 / 4 個檔案")));
    // The extraction's temporary folder by its archive, the packed folder by its 7z.
    std::map<std::string, std::string> extractedInto;
    std::map<std::string, std::string> packedFrom;
    for (const QString& name : QDir(calls).entryList(QDir::Files)) {
        QFile file(calls + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> args = file.readAll().chopped(1).split('\0');
        ASSERT_GE(args.size(), 2);
        auto& record = name.startsWith(QStringLiteral("rar.exe")) ? extractedInto : packedFrom;
        record[args[args.size() - 2].toStdString()] = args.back().toStdString();
    }
    EXPECT_EQ(BytePathsBelow(native), expectedPaths);
    for (std::size_t i = 0; i < std::size(byteNamedArchives); ++i) {
        const ByteNamedArchive& archive = byteNamedArchives[i];
        const QStringList lines = log.split('\n');
        EXPECT_EQ(
            lines.filter(QStringLiteral("  → 已刪除原檔：") + QString::fromUtf16(archive.rarInLog))
                .size(),
            1)
            << archive.fixture;
        EXPECT_EQ(
            lines.filter(QStringLiteral("  → 成功：") + QString::fromUtf16(archive.sevenZipInLog))
                .size(),
            1)
            << archive.fixture;
        const std::string source = native + '/' + archive.path;
        const std::string name = source.substr(source.rfind('/') + 1);
        const std::string temporary = extractedInto[source];
        EXPECT_TRUE(temporary.starts_with(native + "/__temp_convert_" +
                                          name.substr(0, name.size() - 4) + '_') &&
                    temporary.ends_with('/'))
            << temporary;
        EXPECT_EQ(packedFrom[native + '/' + archive.sevenZip], temporary + '*');
        // 7-Zip is handed the 7z under a plain name, so that only the conversion meets the bytes.
        const QString plain = scratch.filePath(QStringLiteral("out%1.7z").arg(i));
        ASSERT_EQ(::link((native + '/' + archive.sevenZip).c_str(), plain.toStdString().c_str()), 0)
            << archive.fixture;
        ExpectSameContents(expected[i], plain);
    }
}

INSTANTIATE_TEST_SUITE_P(RealConversion, ByteNamedConversion, testing::Bool(),
                         [](const auto& test) {
                             return std::string(test.param ? "SeveralAtOnce" : "OneAtATime");
                         });

} // namespace

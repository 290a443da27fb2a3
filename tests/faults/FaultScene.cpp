/*
 * Gives every fault test the same temporary tree, tool wrappers and end-of-run checks. SetUp makes
 * parent/chosen for the archives and a sibling outside folder, and installs rar.exe and 7z.exe
 * scripts that record their pid and then exec the real tools. A test puts archives, calls Prepare
 * to record each .rar source's reference extraction and any existing 7z and to create the form,
 * then calls Start and WaitForRunEnd. ExpectInvariant checks that each source was kept or
 * faithfully converted, and that no temporary folder, outside change or tool process remains;
 * TearDown stops any run still active.
 */
#include "FaultScene.h"

#include "RunProgram.h"
#include "Threading.h"
#include "Unit1.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <unistd.h>

namespace {

// The state letter and parent of a process from /proc, or nothing once it is gone.
std::optional<std::pair<char, int>> StateAndParent(int pid)
{
    // /proc/<pid>/stat reads as "pid (name) state ppid ..."; a file that cannot be opened means
    // the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    // The name in brackets may hold blanks and brackets: the fields start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // A short or empty remainder is treated the same as a vanished process.
    if (fields.size() < 2 || fields[0].isEmpty()) {
        return std::nullopt;
    }
    return std::pair{fields[0][0], fields[1].toInt()};
}

} // namespace

// A zombie has exited but has not been reaped, so it counts as dead here.
bool Alive(int pid)
{
    const auto state = StateAndParent(pid);
    return state && state->first != 'Z';
}

// Scans every numeric /proc entry for processes whose parent is this test process. Unlike Alive,
// it keeps zombies, so an exited child counts until it is reaped.
QList<int> LiveChildren()
{
    QList<int> children;
    const int self = static_cast<int>(getpid());
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (!number) {
            continue;
        }
        const auto state = StateAndParent(pid);
        if (state && state->second == self) {
            children << pid;
        }
    }
    return children;
}

// Collects every entry at any depth, hidden ones included, whose name starts with __temp_convert_,
// whether file or folder.
QStringList TemporaryFoldersBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QStringLiteral("__temp_convert_"))) {
            found << it.filePath();
        }
    }
    return found;
}

// outside sits beside chosen under the same parent, and keep.txt gives it one known file. Both
// tool wrappers start as plain passes to the real tools; a test may put them again with extra
// shell text.
void FaultScene::SetUp()
{
    ASSERT_TRUE(base.isValid());
    ASSERT_TRUE(scratch.isValid());
    parent = base.filePath(QStringLiteral("parent"));
    chosen = parent + QStringLiteral("/chosen");
    outside = parent + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QDir().mkpath(outside));
    WriteFile(outside + QStringLiteral("/keep.txt"), "outside\n");
    PutRealRar();
    PutRealSevenZip();
}

void FaultScene::TearDown()
{
    // The observer is cleared and any run is stopped and awaited before the forms are destroyed,
    // so a form is never destroyed under an active run.
    TThread::SetHandOverObserver({});
    if (Form1 != nullptr) {
        // Never leave a run behind for the next test.
        Form1->stopRequested = true;
        EXPECT_TRUE(WaitUntil([] { return !Form1->RunActive(); }));
    }
    Application->DestroyForms();
    Form1 = nullptr;
    // A scene may have made parts of its tree unwritable.
    QFile::setPermissions(chosen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Paths are relative to the chosen folder.
void FaultScene::Put(const QString& relativePath, const QByteArray& content)
{
    WriteFile(chosen + QLatin1Char('/') + relativePath, content);
}

void FaultScene::PutFixture(const QString& fixture, const QString& relativePath)
{
    QFile file(QStringLiteral(VESSARYN_TEST_DATA "/") + fixture);
    // Unlike Fixture in the archive test, a fixture that cannot be opened is a fatal failure
    // naming the file.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << fixture.toStdString();
    Put(relativePath, file.readAll());
}

void FaultScene::PutTool(const QString& name, const QByteArray& body)
{
    // The wrapper first appends its shell's pid to the pid file. ExecReal ends the script with
    // exec, so that pid becomes the real tool's pid and ExpectNoToolLeft finds the tool itself.
    program.PutFile(name, "#!/bin/sh\necho $$ >> " + ShellQuoted(PidFile()) + "\n" + body);
}

QByteArray FaultScene::ExecReal(const QString& name)
{
    // Any name other than rar.exe maps to the 7zz binary; "$@" passes the program's arguments
    // through unchanged.
    return "exec " +
           ShellQuoted(name == QStringLiteral("rar.exe") ? QStringLiteral(VESSARYN_RAR_EXE)
                                                         : QStringLiteral(VESSARYN_7ZZ)) +
           " \"$@\"\n";
}

void FaultScene::PutRealRar(const QByteArray& before)
{
    // before is shell text that runs ahead of the exec, before the real tool takes over the
    // process.
    PutTool(QStringLiteral("rar.exe"), before + ExecReal(QStringLiteral("rar.exe")));
}

void FaultScene::PutRealSevenZip(const QByteArray& before)
{
    PutTool(QStringLiteral("7z.exe"), before + ExecReal(QStringLiteral("7z.exe")));
}

// Lists every entry under base outside the chosen folder, with its size, sorted so two snapshots
// compare regardless of iteration order. Comparing against chosen plus '/' keeps a sibling such as
// chosen2 from being skipped.
QStringList FaultScene::Outsiders() const
{
    QStringList entries;
    QDirIterator it(base.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString path = it.filePath();
        if (path != chosen && !path.startsWith(chosen + QLatin1Char('/'))) {
            entries << path + QLatin1Char(' ') + QString::number(it.fileInfo().size());
        }
    }
    entries.sort();
    return entries;
}

void FaultScene::Prepare()
{
    // Symbolic links named *.rar are not treated as sources. Sorting fixes each source's index,
    // and with it the names of its reference and result folders.
    QDirIterator it(chosen, {QStringLiteral("*.rar")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) {
            found << it.filePath();
        }
    }
    found.sort();
    for (const QString& path : found) {
        Source source;
        source.path = path;
        const QFileInfo info(path);
        // The 7z the run should produce sits beside the archive: x.part01.rar maps to x.part01.7z.
        source.sevenZip = info.path() + QLatin1Char('/') + info.completeBaseName() + ".7z";
        const QString reference =
            scratch.filePath(QStringLiteral("reference%1").arg(sources.size()));
        const rartest::ProgramResult extraction =
            rartest::extract(path.toStdString(), (reference + QLatin1Char('/')).toStdString());
        // When the reference extraction fails, reference stays empty, which later makes deleting
        // that source a failure.
        if (extraction.exitCode == 0) {
            source.reference = ListTree(reference);
        }
        if (QFileInfo::exists(source.sevenZip)) {
            // Listed before the run so its entries can be checked afterwards; every existing 7z is
            // listed through the same scratch folder.
            source.existingSevenZip =
                ListSevenZip(source.sevenZip, scratch.filePath(QStringLiteral("existing")));
            EXPECT_TRUE(source.existingSevenZip.has_value()) << source.sevenZip.toStdString();
        }
        // When two sources map to the same 7z, both are marked, since that 7z may then hold both
        // trees.
        for (Source& other : sources) {
            if (other.sevenZip == source.sevenZip) {
                other.sharedOutput = source.sharedOutput = true;
            }
        }
        sources.push_back(std::move(source));
    }
    // The snapshot is taken after all reference extractions, which go to scratch, a separate
    // temporary folder outside base.
    outsidersBefore = Outsiders();
    Application->CreateForm(Form1);
    // Creating the form must raise no dialog; any message shown is printed.
    ASSERT_TRUE(dialogs.Messages().isEmpty()) << dialogs.Messages().join('\n').toStdString();
}

// Once a marked source is gone, ExpectSourceKeptOrConverted no longer demands a 7z for it.
void FaultScene::TakenByTest(const QString& relativePath)
{
    for (Source& source : sources) {
        if (source.path == chosen + QLatin1Char('/') + relativePath) {
            source.takenByTest = true;
        }
    }
}

void FaultScene::Start(const Options& options)
{
    // Needs the form that Prepare creates. The run is set up through the same controls a user
    // would use, and the dialog messages are printed if it does not become active.
    Form1->chkMultiThread->SetChecked(options.parallel);
    Form1->run_num->SetText(QString::number(options.tasks));
    Form1->chkRecursive->SetChecked(options.recursive);
    Form1->chkDeleteOriginal->SetChecked(options.deleteOriginal);
    Form1->edtFolder->SetText(chosen);
    Form1->btnStart->click();
    ASSERT_TRUE(Form1->RunActive()) << dialogs.Messages().join('\n').toStdString();
}

bool FaultScene::WaitForRunEnd(std::chrono::milliseconds limit)
{
    return WaitUntil([] { return !Form1->RunActive(); }, limit);
}

int FaultScene::StartedTools() const
{
    // One line per tool launch, since each wrapper appends its pid exactly once.
    return static_cast<int>(ReadText(PidFile()).split('\n', Qt::SkipEmptyParts).size());
}

void FaultScene::StopOnceAToolRuns()
{
    // Stop is clicked only after the first tool has started, so it hits a run in progress.
    ASSERT_TRUE(WaitUntil([this] { return StartedTools() > 0; }));
    Form1->btnStop->click();
}

QStringList FaultScene::Log() const
{
    return MessagesAfterBanner(*Form1->memLog);
}

// An existing 7z must keep all its entries whatever happened, and a source still present needs
// nothing more. A deleted source needs a reference tree and a readable 7z holding that whole tree.
// When the 7z was neither pre-existing nor shared, it must also hold nothing beyond that tree.
void FaultScene::ExpectSourceKeptOrConverted(const Source& source, int index)
{
    const std::string name = source.path.toStdString();
    const QString extracted = scratch.filePath(QStringLiteral("result%1").arg(index));
    std::optional<TreeListing> result;
    if (QFileInfo::exists(source.sevenZip)) {
        result = ListSevenZip(source.sevenZip, extracted);
    }
    if (source.existingSevenZip) {
        ASSERT_TRUE(result.has_value()) << "the existing 7z is gone or unreadable: " << name;
        // An empty string from MissingOrChanged means no entry of the first listing is absent from
        // or different in the second.
        EXPECT_EQ(MissingOrChanged(*source.existingSevenZip, *result).toStdString(), "")
            << "entries of the existing 7z were lost or changed: " << name;
    }
    if (source.takenByTest || QFileInfo::exists(source.path)) {
        return;
    }
    ASSERT_TRUE(source.reference.has_value())
        << "deleted, though the stand-in refuses it: " << name;
    ASSERT_TRUE(result.has_value()) << "deleted without a readable 7z: " << name;
    EXPECT_EQ(MissingOrChanged(*source.reference, *result).toStdString(), "")
        << "deleted, but its 7z lacks its tree: " << name;
    if (!source.existingSevenZip && !source.sharedOutput) {
        // Run the other way round, the check finds extra entries, which an existing or shared 7z
        // may properly hold.
        EXPECT_EQ(MissingOrChanged(*result, *source.reference).toStdString(), "")
            << "its 7z holds more than the archive: " << name;
    }
}

void FaultScene::ExpectNoToolLeft()
{
    // The recorded pids are the tools themselves, because each wrapper ends in exec.
    QList<int> recorded;
    for (const QString& line : ReadText(PidFile()).split('\n', Qt::SkipEmptyParts)) {
        recorded << line.toInt();
    }
    const auto leftovers = [&recorded] {
        QList<int> left = LiveChildren();
        for (const int pid : recorded) {
            // A recorded tool that is still running counts even when it is no longer a child of
            // this process.
            if (Alive(pid) && !left.contains(pid)) {
                left << pid;
            }
        }
        return left;
    };
    // A killed tool is reaped in the background: give it a moment, then name what stayed.
    if (!WaitUntil([&] { return leftovers().isEmpty(); }, std::chrono::seconds(20))) {
        QStringList names;
        for (const int pid : leftovers()) {
            // /proc cmdline separates arguments with NUL bytes; they become blanks for the
            // message, and each survivor is then killed so it does not outlast the test.
            names << QString::number(pid) + QLatin1Char(' ') +
                         ReadText(QStringLiteral("/proc/%1/cmdline").arg(pid))
                             .replace(QChar(0), QLatin1Char(' '));
            ::kill(pid, SIGKILL);
        }
        ADD_FAILURE() << "processes left behind:\n" << names.join('\n').toStdString();
    }
}

void FaultScene::ExpectWindowUsable()
{
    ASSERT_NE(Form1, nullptr);
    EXPECT_FALSE(Form1->RunActive());
    // RunLock pairs each control with its enabled state during a run; once idle, every control
    // must be in the opposite state.
    for (const auto& [control, enabledDuringRun] : Form1->RunLock()) {
        EXPECT_EQ(control->isEnabled(), !enabledDuringRun) << control->objectName().toStdString();
    }
    EXPECT_TRUE(Form1->btnClearLog->isEnabled());
}

void FaultScene::ExpectInvariant()
{
    // Attaches the whole log to every failure reported below.
    SCOPED_TRACE("log:\n" + Log().join('\n').toStdString());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ExpectSourceKeptOrConverted(sources[i], static_cast<int>(i));
    }
    // The temporary-folder check is skipped when the chosen folder no longer exists.
    if (QFileInfo::exists(chosen)) {
        EXPECT_EQ(TemporaryFoldersBelow(chosen).join('\n').toStdString(), "");
    }
    EXPECT_EQ(Outsiders(), outsidersBefore);
    ExpectNoToolLeft();
    ExpectWindowUsable();
}

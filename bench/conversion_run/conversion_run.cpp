// What a run costs beyond the tools it runs: the program converts a folder of archives, and a
// shell loop runs the same two tools over the same archives, one after another and eight at once.
//
//   conversion_run_bench [rounds]
//
// Instant tools (scripts that exit at once) over 200 archives show the program's own overhead
// per archive; the real tools over 32 copies of a 1 MiB archive show the whole run.

#include "ExecutablePath.h"
#include "Files.h"
#include "Forms.h"
#include "Runtime.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int instantCount = 200;
constexpr int realCount = 32;

void PutExecutable(const QString& path, const QByteArray& content)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Seconds for one whole run of the program over `folder`, on a worker as the run's task does it.
double ProgramRun(const QString& folder, bool parallel)
{
    Form1->chkMultiThread->SetChecked(parallel);
    Form1->run_num->SetText(QStringLiteral("8"));
    Form1->stopRequested = false;
    Form1->memLog->clear();
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Form1->ProcessFolder(folder);
        done = true;
    });
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    worker.join();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Seconds for the shell to run the same two tools over every archive of `folder`.
double ShellRun(const QString& folder, const QString& tools, bool parallel)
{
    // The same work as one conversion: extract into a folder of its own, compress, remove it.
    const QString one = QStringLiteral(
        "f=\"$1\"; t=\"${f%.rar}.tmp\"; mkdir \"$t\" && \"$0/rar.exe\" x -y \"$f\" \"$t/\" && "
        "\"$0/7z.exe\" a -t7z -mx=5 \"${f%.rar}.7z\" \"$t/*\" >/dev/null; rm -rf \"$t\"");
    const QString script =
        parallel
            ? QStringLiteral("ls -1 \"$1\"/*.rar | xargs -d '\\n' -P8 -n1 sh -c '%1' \"$0\"")
                  .arg(one)
            : QStringLiteral("for f in \"$1\"/*.rar; do sh -c '%1' \"$0\" \"$f\"; done").arg(one);
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral("/bin/sh"), {"-c", script, tools, folder});
    shell.waitForFinished(-1);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void RemoveOutputs(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList({"*.7z"}, QDir::Files)) {
        QFile::remove(folder + '/' + name);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures
{
    double program;
    double shell;
};

Figures Measure(const QString& folder, const QString& tools, bool parallel, int rounds)
{
    std::vector<double> program;
    std::vector<double> shell;
    for (int round = 0; round < rounds; ++round) {
        RemoveOutputs(folder);
        program.push_back(ProgramRun(folder, parallel));
        RemoveOutputs(folder);
        shell.push_back(ShellRun(folder, tools, parallel));
    }
    RemoveOutputs(folder);
    return {Median(program), Median(shell)};
}

void Report(const char* what, int archives, const Figures& f)
{
    std::printf("%-34s program %8.3f s   shell %8.3f s   program/shell %6.3f   overhead %7.3f ms "
                "per archive\n",
                what, f.program, f.shell, f.program / f.shell,
                (f.program - f.shell) * 1000.0 / archives);
}

} // namespace

int main(int argc, char** argv)
{
    TRuntime runtime(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir instantTools;
    QTemporaryDir realTools;
    QTemporaryDir instantFolder;
    QTemporaryDir realFolder;
    PutExecutable(instantTools.filePath("rar.exe"), "#!/bin/sh\nexit 0\n");
    PutExecutable(instantTools.filePath("7z.exe"), "#!/bin/sh\nexit 0\n");
    QFile::link(QStringLiteral(VESSARYN_RAR_EXE), realTools.filePath("rar.exe"));
    QFile::link(QStringLiteral(VESSARYN_7ZZ), realTools.filePath("7z.exe"));
    for (int i = 0; i < instantCount; ++i) {
        QFile file(
            instantFolder.filePath(QStringLiteral("archive%1.rar").arg(i, 3, 10, QChar('0'))));
        file.open(QIODevice::WriteOnly);
        file.write("rar");
    }
    for (int i = 0; i < realCount; ++i) {
        QFile::copy(QStringLiteral(VESSARYN_BIG_RAR),
                    realFolder.filePath(QStringLiteral("binary%1.rar").arg(i, 2, 10, QChar('0'))));
    }

    std::printf("median of %d rounds each\n", rounds);
    SetRunningExecutablePath(instantTools.filePath("vessaryn"));
    Application->CreateForm(Form1);
    Report("instant tools, 200, one at a time", instantCount,
           Measure(instantFolder.path(), instantTools.path(), false, rounds));
    Report("instant tools, 200, 8 at once", instantCount,
           Measure(instantFolder.path(), instantTools.path(), true, rounds));
    Application->DestroyForms();
    Form1 = nullptr;

    SetRunningExecutablePath(realTools.filePath("vessaryn"));
    Application->CreateForm(Form1);
    Report("real tools, 32 x 1 MiB, one at a time", realCount,
           Measure(realFolder.path(), realTools.path(), false, rounds));
    Report("real tools, 32 x 1 MiB, 8 at once", realCount,
           Measure(realFolder.path(), realTools.path(), true, rounds));
    Application->DestroyForms();
    Form1 = nullptr;
    SetRunningExecutablePath(QString());
    return 0;
}

#include "BenchWindow.h"

#include "ExecutablePath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>

TBenchWindow::TBenchWindow()
{
    SetRunningExecutablePath(folder.filePath(QStringLiteral("vessaryn")));
    PutTool(QStringLiteral("rar.exe"), "#!/bin/sh\nexit 0\n");
    PutTool(QStringLiteral("7z.exe"), "#!/bin/sh\nexit 0\n");
    Application->CreateForm(Form1);
}

TBenchWindow::~TBenchWindow()
{
    Application->DestroyForms();
    Form1 = nullptr;
    SetRunningExecutablePath(QString());
}

void TBenchWindow::PutTool(const QString& name, const QByteArray& content)
{
    QFile file(folder.filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

void PrintSpread(const char* what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-34s (no samples)\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-34s median %7.2f ms   p90 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what,
                at(0.5), at(0.9), at(0.99), values.back());
}

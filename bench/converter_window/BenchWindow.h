#pragma once

#include "Unit1.h"

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <vector>

// The main window as the program creates it, running from a temporary folder that holds stand-in
// tools, so that it comes up without complaint. Needs the runtime (TRuntime) to exist.
class TBenchWindow
{
public:
    TBenchWindow();
    ~TBenchWindow();
    TBenchWindow(const TBenchWindow&) = delete;
    TBenchWindow& operator=(const TBenchWindow&) = delete;

    TForm1& Form() { return *Form1; }
    // Puts an executable file beside the pretend program, for a command line to name.
    void PutTool(const QString& name, const QByteArray& content);
    QString FilePath(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
};

// Handles the UI thread's events until `done` holds or `limit` has passed; true when it held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Prints "what  median .. p90 .. max .." for the values, in milliseconds.
void PrintSpread(const char* what, std::vector<double> values);

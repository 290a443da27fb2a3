#pragma once

#include "Forms.h"

#include <QApplication>
#include <QTranslator>
#include <array>

// What the runtime sets up before the program's start-up routine runs: the GUI application, the
// toolkit's own texts in the user's language and the application object. Tests make one in their
// main() as the program does.
class TRuntime
{
public:
    TRuntime(int& argc, char** argv);
    ~TRuntime();
    TRuntime(const TRuntime&) = delete;
    TRuntime& operator=(const TRuntime&) = delete;

private:
    // The toolkit is given the program's own name and nothing else: its own options (-reverse,
    // -style, -qwindowtitle and the like) must not change the program.
    int toolkitArgc = 1;
    std::array<char*, 2> toolkitArgv{};
    QApplication gui;
    QTranslator toolkitTexts;
    TApplication application;
};

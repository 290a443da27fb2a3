#pragma once

#include "Forms.h"

#include <QApplication>

// What the runtime sets up before the program's start-up routine runs: the GUI application and
// the application object. Tests make one in their main() as the program does.
class TRuntime
{
public:
    TRuntime(int& argc, char** argv);
    ~TRuntime();
    TRuntime(const TRuntime&) = delete;
    TRuntime& operator=(const TRuntime&) = delete;

private:
    QApplication gui;
    TApplication application;
};

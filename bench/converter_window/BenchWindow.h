#pragma once

#include "TestSupport.h"
#include "Unit1.h"

#include <vector>

// The main window as the program creates it, running from a pretend program folder that holds
// stand-in tools, so that it comes up without complaint. Needs the runtime (TRuntime) to exist.
class TBenchWindow
{
public:
    // Neither copied nor moved, as its program folder is not.
    TBenchWindow();
    ~TBenchWindow();

    TForm1& Form() { return *Form1; }
    // The folder the window takes for the program's own, where a command line finds its tools.
    TProgramFolder& Program() { return program; }

private:
    TProgramFolder program;
};

// Prints "what  median .. p90 .. max .." for the values, in milliseconds.
void PrintSpread(const char* what, std::vector<double> values);

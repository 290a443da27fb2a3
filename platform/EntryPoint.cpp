#include "Runtime.h"
#include "TerminationSignals.h"
#include "WinMain.h"

int main(int argc, char** argv)
{
    // Before anything else: a logout or `kill` during start-up is a close request too, not the
    // end of a program that was half set up.
    CatchTerminationSignals();
    TRuntime runtime(argc, argv);
    CloseMainFormOnTerminationSignals();
    return wWinMain(nullptr, nullptr, nullptr, 1);
}

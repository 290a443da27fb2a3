#include "Runtime.h"
#include "TerminationSignals.h"
#include "WinMain.h"

int main(int argc, char** argv)
{
    TRuntime runtime(argc, argv);
    CloseMainFormOnTerminationSignals();
    return wWinMain(nullptr, nullptr, nullptr, 1);
}

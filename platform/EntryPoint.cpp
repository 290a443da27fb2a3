#include "Runtime.h"
#include "WinMain.h"

int main(int argc, char** argv)
{
    TRuntime runtime(argc, argv);
    return wWinMain(nullptr, nullptr, nullptr, 1);
}

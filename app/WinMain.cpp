#include "WinMain.h"

#include "StartUp.h"
#include "Unit1.h"

int wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previousInstance*/, char16_t* /*commandLine*/,
             int /*showCommand*/)
{
    return StartUp(Form1);
}

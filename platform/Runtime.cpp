#include "Runtime.h"

TRuntime::TRuntime(int& argc, char** argv) : gui(argc, argv)
{
    // The main form decides when the program ends, not the last window to close: a message box
    // shown before the main form exists must not end the message loop.
    QApplication::setQuitOnLastWindowClosed(false);
    Application = &application;
}

TRuntime::~TRuntime()
{
    application.DestroyForms();
    Application = nullptr;
}

#pragma once

// The program's start-up routine, shaped like a Windows GUI entry point: the runtime calls it
// once its own initialisation is done, and its result becomes the exit code.
using HINSTANCE = struct TInstance*;
int wWinMain(HINSTANCE instance, HINSTANCE previousInstance, char16_t* commandLine,
             int showCommand);

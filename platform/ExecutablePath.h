#pragma once

#include <QString>

// Where the running program lives. Tools are looked up beside it first, and the application
// reports it as its ExeName; tests pretend the program runs from elsewhere.

// The running executable's absolute path: the one set by SetRunningExecutablePath, else
// /proc/self/exe resolved.
QString RunningExecutablePath();

// Overrides the path that RunningExecutablePath reports; an empty path restores the real one.
// Safe to call from any thread.
void SetRunningExecutablePath(const QString& path);

// The folder part of RunningExecutablePath, with a trailing '/'.
QString RunningExecutableFolder();

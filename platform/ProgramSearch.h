#pragma once

#include <QString>

// Where CreateProcessW finds the program it runs. Behind WinProcess.h; the converter does not
// use it.

namespace process_internal {

// True for a regular file that we may execute.
bool IsExecutableFile(const QString& path);

// `path` as the system resolves it from the absolute folder `from`: a relative path is joined
// on as it stands, the way the kernel walks it.
QString AbsolutePath(const QString& from, const QString& path);

// Finds the program to run: a path when it names a folder, else beside us, here, then on PATH.
// Returns an absolute path, so that a changed working directory of the child cannot move it;
// empty when there is no such program.
QString ResolveProgram(const QString& program);

} // namespace process_internal

#pragma once

#include "LastError.h"
#include "UniqueFd.h"

#include <sys/types.h>

// How a child is made: posix_spawn set up so that the tool starts hidden and on its own.
// Behind WinProcess.h; the converter does not use it.

namespace process_internal {

struct SpawnedChild
{
    UniqueFd pidfd; // valid when the child runs
    pid_t pid = 0;
    DWORD error = ERROR_SUCCESS; // why there is no child
};

// Starts `path` with `argv` and `envp` (NULL-terminated; envp null: our environment) in
// `directory` (null: our current folder). The child leads a session of its own, with standard
// input, output and error on /dev/null, no other descriptor of ours, and default signal handling
// with nothing blocked.
SpawnedChild SpawnChild(const char* path, char* const* argv, char* const* envp,
                        const char* directory);

} // namespace process_internal

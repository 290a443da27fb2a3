#pragma once

#include "LastError.h"

#include <optional>
#include <sys/types.h>

// What has become of a child we started, looked up through its pidfd without blocking. Behind
// WinProcess.h; the converter does not use it.

namespace process_internal {

// Reaps the child behind `pidfd` if it has ended and gives the code it reports, as a shell would:
// its exit status, or 128 + the signal that ended it; nullopt while it runs. A child we can no
// longer wait for (someone else reaped it) counts as ended with a failure code.
std::optional<DWORD> TryReap(int pidfd);

// The pid of the ended child behind `pidfd`, left unreaped; nullopt while it runs, 0 when someone
// else has reaped it.
std::optional<pid_t> EndedChild(int pidfd);

} // namespace process_internal

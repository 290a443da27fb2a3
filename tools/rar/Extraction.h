#pragma once

#include "ExitCode.h"
#include "VolumeSet.h"
#include "Watchdog.h"

namespace rar {

// Extracts every entry of `set` into the current directory, which is DEST: libarchive resolves
// hard-link targets against the current directory, so the caller changes into DEST first.
// Reports each problem as one line on standard error, naming the entry.
ExitCode extractIntoCurrentDirectory(const VolumeSet& set, Watchdog& watchdog);

} // namespace rar

#pragma once

#include "VolumeReader.h"
#include "VolumeScan.h"

namespace rar {

// Reads the blocks of a RAR 4 volume, which `reader` has read up to the end of its signature,
// into `result`.
void scanRar4(VolumeReader& reader, VolumeScan& result);

} // namespace rar

#pragma once

#include "Descriptor.h"
#include "ExitCode.h"

#include <string>
#include <string_view>
#include <variant>

namespace rar {

struct CopySourceProblem
{
    ExitCode code;
    std::string message;
};

// Opens the file that a RAR 5 file copy repeats, named by its path in the archive and looked up
// in DEST (the current directory) under the rules for a hard link's target: inside DEST, never
// through a symbolic link, and only a regular file. DEST starts empty, so what is found there
// was made by an earlier entry; a name that no earlier entry made is missing, as RAR finds it.
std::variant<Descriptor, CopySourceProblem> openCopySource(std::string_view path);

} // namespace rar

#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace rar {

inline constexpr std::string_view usageMessage = "usage: rar.exe x -y ARCHIVE DEST/";

struct ExtractCommand
{
    std::filesystem::path archive;
    std::filesystem::path destination;
};

// Accepts exactly what the converter sends: `x -y ARCHIVE DEST/` (arguments after the program
// name). Anything else is refused rather than guessed at, since the program must never ask.
std::optional<ExtractCommand> parseCommandLine(std::span<const char* const> arguments);

} // namespace rar

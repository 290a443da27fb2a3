/*
 * Turns the four arguments after the program name into an extract command, returning nothing
 * unless they are exactly x, -y, a non-empty archive and a destination ending in a slash.
 */
#include "CommandLine.h"

namespace rar {

std::optional<ExtractCommand> parseCommandLine(std::span<const char* const> arguments)
{
    if (arguments.size() != 4) {
        return std::nullopt;
    }
    const std::string_view command = arguments[0];
    const std::string_view assumeYes = arguments[1];
    const std::string_view archive = arguments[2];
    const std::string_view destination = arguments[3];
    if (command != "x" || assumeYes != "-y" || archive.empty() || !destination.ends_with('/')) {
        return std::nullopt;
    }
    return ExtractCommand{std::filesystem::path(archive), std::filesystem::path(destination)};
}

} // namespace rar

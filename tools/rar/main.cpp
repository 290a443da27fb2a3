// rar.exe: extracts a RAR archive the way the converter calls RAR, `x -y ARCHIVE DEST/`, with
// RAR's exit codes, built on libarchive.

#include "CommandLine.h"
#include "ExitCode.h"
#include "Extraction.h"
#include "VolumeSet.h"
#include "Watchdog.h"

#include <clocale>
#include <cstring>
#include <iostream>
#include <langinfo.h>
#include <span>
#include <unistd.h>

namespace {

// A run that spends this much CPU time without reading a header or producing a byte is caught
// in one of libarchive's endless loops.
constexpr std::chrono::seconds stallBudget{10};

// libarchive converts RAR 4's UTF-16 names to the locale's character set; under plain "C" it
// cannot, so a non-UTF-8 locale gives way to C.UTF-8.
void useUtf8Locale()
{
    const char* locale = std::setlocale(LC_ALL, "");
    if (locale == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_ALL, "C.UTF-8");
    }
}

int exitWith(rar::ExitCode code)
{
    return static_cast<int>(code);
}

int run(const rar::ExtractCommand& command)
{
    std::error_code error;
    // The archive is opened after changing into DEST, so a relative name must be fixed first.
    const std::filesystem::path archive = std::filesystem::absolute(command.archive, error);
    if (error) {
        std::cerr << "rar.exe: " << command.archive.string() << ": " << error.message() << '\n';
        return exitWith(rar::ExitCode::Open);
    }
    auto collected = rar::collectVolumeSet(archive);
    if (const auto* failure = std::get_if<rar::VolumeSetError>(&collected)) {
        std::cerr << "rar.exe: " << failure->message << '\n';
        return exitWith(failure->code);
    }
    const auto& set = std::get<rar::VolumeSet>(collected);

    std::filesystem::create_directories(command.destination, error);
    if (error || chdir(command.destination.c_str()) != 0) {
        std::cerr << "rar.exe: cannot create or enter " << command.destination.string() << '\n';
        return exitWith(rar::ExitCode::Create);
    }
    rar::Watchdog watchdog(stallBudget);
    return exitWith(rar::extractIntoCurrentDirectory(set, watchdog));
}

} // namespace

int main(int argc, char** argv)
{
    useUtf8Locale();
    const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
    const auto command =
        rar::parseCommandLine(arguments.subspan(std::min<std::size_t>(1, arguments.size())));
    if (!command) {
        std::cerr << rar::usageMessage << '\n';
        return exitWith(rar::ExitCode::Usage);
    }
    return run(*command);
}

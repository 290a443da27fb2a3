#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rartest {

struct ProgramResult
{
    // The exit code, or -1 when the program did not end by itself within the bound.
    int exitCode = -1;
    std::string errorOutput;
};

// Runs `program` with `arguments` in `workingDirectory`, standard input from /dev/null and
// `environment` ("NAME=value") added to this process's, and waits at most `boundSeconds` for it
// to end on its own.
ProgramResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory,
                         const std::vector<std::string>& environment = {}, int boundSeconds = 120);

// rar.exe as built beside the program.
ProgramResult runRar(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory,
                     const std::vector<std::string>& environment = {});

// rar.exe x -y ARCHIVE DEST/
ProgramResult extract(const std::filesystem::path& archive,
                      const std::filesystem::path& destination);

} // namespace rartest

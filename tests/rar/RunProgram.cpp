/*
 * Starts a program through posix_spawn with standard input from /dev/null and standard error sent
 * to a new temporary file, polls it until it exits or a deadline passes, then reads the captured
 * error text and deletes the file. SpawnActions owns the file-action list, so it is destroyed on
 * every path out, including the throws. runRar and extract only fill in the rar.exe path and the
 * arguments.
 */
#include "RunProgram.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rartest {
namespace {

class SpawnActions
{
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

} // namespace

ProgramResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory,
                         const std::vector<std::string>& environment, int boundSeconds)
{
    // mkstemp rewrites the XXXXXX in place, so the name must be a writable array; the descriptor
    // is closed at once because the child reopens the file by name.
    char errorName[] = "/tmp/rar-test-stderr-XXXXXX";
    const int errorFd = mkstemp(errorName);
    if (errorFd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(errorFd);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, errorName, O_WRONLY, 0);
    // The child changes into workingDirectory before it starts, so this process's own directory
    // stays as it is.
    posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());

    // The arguments are copied into owned strings so that data() yields the non-const char* that
    // posix_spawn takes; the pointers stay valid only while argv is not resized.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    // The given variables come first and the inherited ones after, so a name set in both appears
    // twice in the child's environment.
    std::vector<std::string> variables = environment;
    std::vector<char*> environmentPointers;
    for (auto& variable : variables) {
        environmentPointers.push_back(variable.data());
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        environmentPointers.push_back(*inherited);
    }
    environmentPointers.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` must be a path to the file.
    if (posix_spawn(&pid, argv.front().c_str(), actions.get(), nullptr, pointers.data(),
                    environmentPointers.data()) != 0) {
        unlink(errorName);
        throw std::runtime_error("cannot start " + program.string());
    }

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    // Polls every 5 ms without blocking; a waitpid error (-1) also ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // The blocking waitpid reaps the killed child; -1 then marks the timeout, so exitCode
            // keeps its -1.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal also leaves exitCode at -1.
    if (status != -1 && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    std::ifstream errors(errorName);
    std::ostringstream text;
    text << errors.rdbuf();
    result.errorOutput = text.str();
    unlink(errorName);
    return result;
}

ProgramResult runRar(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory,
                     const std::vector<std::string>& environment)
{
    return runProgram(RAR_EXE, arguments, workingDirectory, environment);
}

ProgramResult extract(const std::filesystem::path& archive,
                      const std::filesystem::path& destination)
{
    // The trailing slash makes rar take the destination as a folder; the run happens in "/", so a
    // relative path would be resolved from there.
    return runRar({"x", "-y", archive.string(), destination.string() + "/"}, "/");
}

} // namespace rartest

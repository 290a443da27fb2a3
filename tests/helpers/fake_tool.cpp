// A stand-in tool for tests that start processes. It does what its options say, in their order:
//   --report FILE      write what the tool sees of its surroundings (see WriteReport); the
//                      variable VESSARYN_PROBE is reported as "probe"
//   --ignore-term      ignore SIGTERM from here on
//   --grandchild FILE  start a process that lives on for 30 s and write its pid to FILE
//   --touch FILE       create FILE, to tell a test that the options before it are in effect
//   --sleep MS         sleep MS milliseconds
//   --signal N         send itself signal N
//   --exit N           exit with code N at once
// With nothing left to do it exits with 0.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Files appear whole: a test polling for one never reads it half written.
void WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(temporary.c_str(), path.c_str());
}

bool IsDevNull(int fd)
{
    struct stat null
    {};
    struct stat info
    {};
    return ::stat("/dev/null", &null) == 0 && ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == null.st_rdev;
}

std::string DescribeOutput(int fd)
{
    if (::fcntl(fd, F_GETFD) < 0)
        return "closed";
    return IsDevNull(fd) ? "null" : "other";
}

std::string DescribeInput()
{
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0)
        return "closed";
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0)
        return "waiting"; // a terminal or pipe with nothing to read: a read would block
    char byte = 0;
    const auto got = ::read(STDIN_FILENO, &byte, 1);
    return got == 0 ? "eof" : got > 0 ? "data" : "error";
}

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return "?";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(std::string(name)) == ::dirfd(dir))
            continue;
        list += (list.empty() ? "" : ",") + std::string(name);
    }
    ::closedir(dir);
    return list;
}

std::string StatusField(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    return "?";
}

// One "key=value" a line; the arguments last, one per line, argv[0] included.
void WriteReport(const std::string& path, int argc, char** argv)
{
    std::string text;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    text += std::string("tty=") + (tty >= 0 ? "yes" : "no") + "\n";
    if (tty >= 0)
        ::close(tty);
    text += "stdin=" + DescribeInput() + "\n";
    text += "stdout=" + DescribeOutput(STDOUT_FILENO) + "\n";
    text += "stderr=" + DescribeOutput(STDERR_FILENO) + "\n";
    text += "pid=" + std::to_string(::getpid()) + "\n";
    text += "sid=" + std::to_string(::getsid(0)) + "\n";
    text += "fds=" + OpenDescriptors() + "\n";
    text += "sigblk=" + StatusField("SigBlk") + "\n";
    text += "sigign=" + StatusField("SigIgn") + "\n";
    std::vector<char> cwd(4096);
    text += std::string("cwd=") + (::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : "?") +
            "\n";
    std::vector<char> exe(4096);
    const auto exeLength = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    text +=
        "exe=" + std::string(exe.data(), exeLength > 0 ? static_cast<std::size_t>(exeLength) : 0) +
        "\n";
    const char* probe = std::getenv("VESSARYN_PROBE");
    text += std::string("probe=") + (probe != nullptr ? probe : "(unset)") + "\n";
    text += "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    WriteFileAtomically(path, text);
}

void StartGrandchild(const std::string& pidFile)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sleep(30);
        ::_exit(0);
    }
    if (pid > 0)
        WriteFileAtomically(pidFile, std::to_string(pid) + "\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool hasValue = i + 1 < args.size();
        if (option == "--ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (option == "--report" && hasValue) {
            WriteReport(args[++i], argc, argv);
        } else if (option == "--grandchild" && hasValue) {
            StartGrandchild(args[++i]);
        } else if (option == "--touch" && hasValue) {
            WriteFileAtomically(args[++i], "");
        } else if (option == "--sleep" && hasValue) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args[++i])));
        } else if (option == "--signal" && hasValue) {
            ::kill(::getpid(), std::stoi(args[++i]));
            ::pause();
        } else if (option == "--exit" && hasValue) {
            return std::stoi(args[++i]);
        }
        // Anything else is an argument a test only wants to see arrive.
    }
    return 0;
}

/*
 * Runs the current gtest test again in a child process that drops to uid and gid 65534, collects
 * its standard output and errors through one pipe, and judges it by exit status and the gtest
 * summary. The child gets only this test through --gtest_filter, so a passing run must report
 * exactly one passed test.
 */
#include "RerunWithoutRoot.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobodyUid = 65534;
constexpr gid_t nobodyGid = 65534;

std::string ThisProgram()
{
    std::array<char, PATH_MAX> path{};
    // One byte is held back so a path that fills the buffer is not mistaken for a complete one;
    // readlink writes no terminating NUL, so the returned length builds the string.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

} // namespace

bool RerunWithoutRoot()
{
    if (geteuid() != 0) {
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string program = ThisProgram();
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + '.' + test->name();
    std::array<char*, 3> argv{program.data(), filter.data(), nullptr};

    std::array<int, 2> output{};
    if (program.empty() || pipe2(output.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot start the test again without root";
        return true;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec in a program with threads.
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        // Supplementary groups and the gid are dropped before the uid, because once setresuid
        // gives up root the process can no longer change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(nobodyGid, nobodyGid, nobodyGid) != 0 ||
            setresuid(nobodyUid, nobodyUid, nobodyUid) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end is closed first, or read below would never see end of
    // file.
    close(output[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    // Reads until end of file, which only comes once the child and anything it started have closed
    // the write end; reads interrupted by a signal are retried.
    for (ssize_t n = 0; (n = read(output[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    close(output[0]);
    int status = -1;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        text.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "as uid " << nobodyUid << ", the test ended with status " << status
                        << ":\n"
                        << text;
    return true;
}

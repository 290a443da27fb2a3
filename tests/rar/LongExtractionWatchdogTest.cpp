// A long extraction must keep its own watchdog fed. The budget here is a small fraction of what
// the whole extraction takes, so only the progress that the extraction reports as it goes keeps
// the run from being ended as stuck.

#include "Extraction.h"
#include "Rar5Writer.h"
#include "TempDir.h"
#include "VolumeSet.h"
#include "Watchdog.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace rartest {
namespace {

using namespace std::chrono_literals;

// Four MiB in many small entries: making the files, not copying the bytes, is what takes the
// time, and it takes well over a second under the sanitizers.
constexpr int entryCount = 8192;
constexpr std::size_t entrySize = 512;
constexpr std::chrono::milliseconds budget = 20ms;

TEST(LongExtractionDeathTest, KeepsItsWatchdogFedToTheEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempDir work;
    const std::filesystem::path archive = work.path() / "long.rar";
    {
        std::ofstream out(archive, std::ios::binary);
        Rar5Writer writer(out);
        for (int n = 0; n < entryCount; ++n) {
            const std::string name = "d" + std::to_string(n % 64) + "/f" + std::to_string(n);
            writer.addFile(name, std::string(entrySize, static_cast<char>('a' + n % 26)));
        }
        writer.finish();
    }
    const auto collected = rar::collectVolumeSet(archive);
    ASSERT_TRUE(std::holds_alternative<rar::VolumeSet>(collected));
    const auto& set = std::get<rar::VolumeSet>(collected);
    const std::filesystem::path destination = work.path() / "out";
    ASSERT_TRUE(std::filesystem::create_directory(destination));

    EXPECT_EXIT(
        {
            if (chdir(destination.c_str()) != 0) {
                std::exit(100);
            }
            rar::ExitCode code{};
            {
                rar::Watchdog watchdog(budget);
                code = rar::extractIntoCurrentDirectory(set, watchdog);
            }
            // This child ran the test from its start, with a folder of its own that std::exit
            // does not unwind to remove; the watchdog is gone first, so the removal cannot trip it.
            std::error_code ignored;
            std::filesystem::remove_all(work.path(), ignored);
            std::exit(static_cast<int>(code));
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace rartest

// Names that differ only in case are one name on exFAT and FAT sticks and most SMB shares: the
// second entry must not replace the first. Checked on a real exFAT file system, mounted from an
// image through a loop device, which needs root.

#include "Fixtures.h"
#include "Rar5Writer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace rartest {
namespace {

const std::filesystem::path mkfsExfat = "/usr/sbin/mkfs.exfat";
const std::filesystem::path mountExfat = "/usr/sbin/mount.exfat-fuse";

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// An exFAT image attached to a loop device and mounted; detached again in every case.
class ExfatMount
{
public:
    ExfatMount(const std::filesystem::path& work) : mountPoint_(work / "exfat")
    {
        const auto image = work / "exfat.img";
        std::filesystem::create_directory(mountPoint_);
        writeFile(image, "");
        std::filesystem::resize_file(image, 16U << 20U);
        if (const auto made = runProgram(mkfsExfat, {image.string()}, "/"); made.exitCode != 0) {
            problem_ = "mkfs.exfat failed: " + made.errorOutput;
            return;
        }
        const auto deviceFile = work / "loop-device";
        const auto attached = runProgram(
            "/bin/sh",
            {"-c", "losetup -f --show \"$0\" > \"$1\"", image.string(), deviceFile.string()}, "/");
        device_ = trimmed(readFile(deviceFile));
        if (attached.exitCode != 0 || device_.empty()) {
            problem_ = "losetup cannot attach a loop device: " + attached.errorOutput;
            device_.clear();
            return;
        }
        const auto mounted = runProgram(mountExfat, {device_, mountPoint_.string()}, "/");
        if (mounted.exitCode != 0) {
            problem_ = "mount.exfat-fuse failed: " + mounted.errorOutput;
            return;
        }
        mounted_ = true;
    }
    ~ExfatMount()
    {
        if (mounted_) {
            runProgram("/bin/umount", {mountPoint_.string()}, "/");
        }
        if (!device_.empty()) {
            runProgram("/usr/sbin/losetup", {"-d", device_}, "/");
        }
    }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // Why the file system is not there, or nothing when it is.
    [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }
    [[nodiscard]] const std::filesystem::path& path() const { return mountPoint_; }

private:
    std::filesystem::path mountPoint_;
    std::string device_;
    bool mounted_ = false;
    std::optional<std::string> problem_;
};

TEST(CaseFoldingFileSystem, NamesThatDifferOnlyInCaseCollide)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting an exFAT image needs root";
    }
    for (const auto& tool : {mkfsExfat, mountExfat}) {
        if (!std::filesystem::exists(tool)) {
            GTEST_SKIP() << tool << " is missing (Debian exfatprogs, exfat-fuse)";
        }
    }
    const TempDir work;
    const ExfatMount exfat(work.path());
    if (exfat.problem()) {
        GTEST_SKIP() << "no exFAT file system to test on: " << *exfat.problem();
    }
    const auto archive = work.path() / "case.rar";
    writeFile(archive, makeRar5([](Rar5Writer& w) {
                  w.addFile("proj/README", "upper");
                  w.addFile("proj/readme", "lower");
              }));
    const auto dest = exfat.path() / "dest";

    const ProgramResult result = extract(archive, dest);

    EXPECT_EQ(result.exitCode, 9) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("proj/readme"), std::string::npos) << result.errorOutput;
    EXPECT_EQ(readFile(dest / "proj/README"), "upper");
}

} // namespace
} // namespace rartest

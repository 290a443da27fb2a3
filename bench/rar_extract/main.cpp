// Extracts large generated RAR 5 archives with rar.exe and with bsdtar, and prints the ratio
// of their times and the peak memory of each. Run: rar_extract_bench [MiB] [work folder]
//
// Three shapes of the same files: stored; compressed (literals only, what RAR makes of data
// that does not shrink, so libarchive's decoder does the work it does on any RAR 5 data) with
// a CRC32 each; and compressed with a BLAKE2sp hash each. Both tools check what the headers
// carry, so the compressed rows show what rar.exe's own checks add to decompression.

#include "Rar5Writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Measurement
{
    double seconds = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

Measurement measure(std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Measurement result;
    if (posix_spawn(&pid, pointers.front(), nullptr, nullptr, pointers.data(), environ) != 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKiB = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

enum class Shape
{
    Stored,
    Compressed,
    CompressedBlake2,
};

const char* nameOf(Shape shape)
{
    switch (shape) {
    case Shape::Stored:
        return "stored";
    case Shape::Compressed:
        return "compressed";
    case Shape::CompressedBlake2:
        return "blake2sp";
    }
    return "";
}

void add(rartest::Rar5Writer& writer, Shape shape, const std::string& name,
         std::string_view content)
{
    using Checksum = rartest::Rar5Writer::Checksum;
    switch (shape) {
    case Shape::Stored:
        writer.addFile(name, content);
        break;
    case Shape::Compressed:
        writer.addCompressedFile(name, content, Checksum::Crc32);
        break;
    case Shape::CompressedBlake2:
        writer.addCompressedFile(name, content, Checksum::Blake2sp);
        break;
    }
}

// Big files of random bytes, many small ones in folders: both shapes a real archive has.
void writeArchive(const std::filesystem::path& path, std::size_t mebibytes, Shape shape)
{
    constexpr std::size_t bigFile = std::size_t{32} << 20U;
    constexpr std::size_t smallFile = 16 << 10;
    constexpr std::size_t smallFiles = 1000;
    std::mt19937_64 random(42);
    std::string bytes(bigFile, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    rartest::Rar5Writer writer(out);
    const std::size_t smallTotal = smallFile * smallFiles;
    const std::size_t target = mebibytes << 20U;
    const std::size_t bigCount = target > smallTotal ? (target - smallTotal) / bigFile : 0;
    for (std::size_t i = 0; i < bigCount; ++i) {
        bytes[0] = static_cast<char>(i); // no two files alike
        add(writer, shape, "big/file" + std::to_string(i) + ".bin", bytes);
    }
    for (std::size_t i = 0; i < smallFiles; ++i) {
        add(writer, shape, "small/" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt",
            std::string_view(bytes).substr(i * 97, smallFile));
    }
    writer.finish();
}

Measurement best(const std::vector<std::string>& argv, const std::filesystem::path& output,
                 int runs)
{
    Measurement fastest;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove_all(output);
        std::filesystem::create_directories(output);
        const Measurement run = measure(argv);
        if (run.exitCode != 0) {
            std::fprintf(stderr, "%s failed with %d\n", argv.front().c_str(), run.exitCode);
            std::exit(1);
        }
        if (i == 0 || run.seconds < fastest.seconds) {
            fastest.seconds = run.seconds;
        }
        fastest.peakKiB = std::max(fastest.peakKiB, run.peakKiB);
        fastest.exitCode = 0;
    }
    std::filesystem::remove_all(output);
    return fastest;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 384;
    const std::filesystem::path work =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "rar_extract_bench";
    constexpr int runs = 5;
    std::filesystem::create_directories(work);

    std::printf("%-10s %10s %10s %10s %8s %14s %14s\n", "shape", "archive", "rar.exe s", "bsdtar s",
                "ratio", "rar.exe KiB", "bsdtar KiB");
    for (const Shape shape : {Shape::Stored, Shape::Compressed, Shape::CompressedBlake2}) {
        for (const std::size_t size : {mebibytes / 4, mebibytes}) {
            const auto archive = work / "bench.rar";
            // In a child of its own, so that the tools started later do not inherit the peak
            // memory of making the archive (the kernel carries it over through fork and exec).
            const pid_t maker = fork();
            if (maker == 0) {
                writeArchive(archive, size, shape);
                _exit(0);
            }
            int made = 0;
            waitpid(maker, &made, 0);
            const auto out = work / "out";
            const Measurement ours =
                best({RAR_EXE, "x", "-y", archive.string(), out.string() + "/"}, out, runs);
            const Measurement theirs =
                best({"/usr/bin/bsdtar", "-xf", archive.string(), "-C", out.string()}, out, runs);
            std::printf("%-10s %6zu MiB %10.3f %10.3f %8.3f %14ld %14ld\n", nameOf(shape), size,
                        ours.seconds, theirs.seconds, ours.seconds / theirs.seconds, ours.peakKiB,
                        theirs.peakKiB);
        }
    }
    std::filesystem::remove_all(work);
    return 0;
}

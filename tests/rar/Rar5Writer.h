#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace rartest {

// Writes stored (uncompressed) RAR 5 archives: signature, main header, one file header per
// entry with its data, end of archive. Enough to make hostile archives that a real RAR would
// refuse to create, and large archives for the benchmark.
class Rar5Writer
{
public:
    static constexpr std::uint32_t defaultTime = 1'600'000'000;

    explicit Rar5Writer(std::ostream& out);

    void addFile(std::string_view name, std::string_view content, std::uint32_t mtime = defaultTime,
                 std::uint64_t mode = 0100644);
    // A file checked by a BLAKE2sp hash in place of the CRC32, as RAR writes it on request.
    void addBlake2File(std::string_view name, std::string_view content);
    void addDirectory(std::string_view name, std::uint32_t mtime = defaultTime);
    void addSymlink(std::string_view name, std::string_view target);
    void addHardlink(std::string_view name, std::string_view target);
    // An entry whose Unix mode says device, FIFO or socket; RAR readers copy the mode as is.
    void addSpecial(std::string_view name, std::uint64_t mode);
    void finish();

private:
    enum class Redirection : std::uint64_t
    {
        None = 0,
        UnixSymlink = 1,
        HardLink = 4,
    };

    struct Entry
    {
        std::string_view name;
        std::string_view content;
        std::uint32_t mtime = defaultTime;
        std::uint64_t mode = 0100644;
        bool directory = false;
        Redirection redirection = Redirection::None;
        std::string_view target;
        bool blake2 = false;
    };

    void add(const Entry& entry);
    void writeHeader(const std::string& body);

    std::ostream& out_;
};

// The whole archive in memory, for tests.
template <typename Fill> std::string makeRar5(Fill fill)
{
    std::ostringstream bytes;
    Rar5Writer writer(bytes);
    fill(writer);
    writer.finish();
    return bytes.str();
}

} // namespace rartest

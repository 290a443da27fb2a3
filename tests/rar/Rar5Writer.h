#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace rartest {

// Writes RAR 5 archives: signature, main header, one file header per entry with its data, end
// of archive. Data is stored, or compressed as literals only. Enough to make hostile archives
// that a real RAR would refuse to create, and large archives for the benchmark.
class Rar5Writer
{
public:
    static constexpr std::uint32_t defaultTime = 1'600'000'000;

    // What checks a file's data: nothing, CRC32, or a BLAKE2sp hash in place of the CRC32.
    enum class Checksum
    {
        None,
        Crc32,
        Blake2sp,
    };

    explicit Rar5Writer(std::ostream& out);

    void addFile(std::string_view name, std::string_view content, std::uint32_t mtime = defaultTime,
                 std::uint64_t mode = 0100644);
    // A file checked by a BLAKE2sp hash in place of the CRC32, as RAR writes it on request.
    void addBlake2File(std::string_view name, std::string_view content);
    // Compressed, as RAR compresses data that does not shrink: literals only.
    void addCompressedFile(std::string_view name, std::string_view content,
                           Checksum checksum = Checksum::Crc32);
    // A file copy, which RAR writes for a file identical to an earlier one: no data, only the
    // earlier entry's name. `content` is what the header says the copy holds: its size and the
    // checksum of those bytes. Its header names a compression method, so a reader that tried
    // to decode the absent data would fail.
    void addFileCopy(std::string_view name, std::string_view target, std::string_view content,
                     Checksum checksum = Checksum::Crc32);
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
        FileCopy = 5,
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
        Checksum checksum = Checksum::Crc32;
        bool compressed = false;
    };

    void add(const Entry& entry);
    void writeHeader(const std::string& body);

    std::ostream& out_;
};

// Folders d0 ... d<levels>, each but the last holding links a and b to the next, and a file in
// the last: 7-Zip, which follows links, would store that file 2^levels times from d0 alone.
void addLinkFanOut(Rar5Writer& writer, int levels);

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

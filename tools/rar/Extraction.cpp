/*
 * Extracts a RAR volume set into the current directory with a libarchive reader and disk writer,
 * then checks the resulting tree. run drives the sequence open, extractEntries, close, checkTree,
 * and skips the last three when opening fails. For each header, extractEntry refuses unsafe or
 * colliding entries, opens the earlier file behind a file copy, writes the header, and streams the
 * data through copyData or copyFile. The counter entries_ is shared state: it indexes the
 * pre-counted headers in set_.entries through expected(), so every per-entry step runs only after
 * extractEntries has incremented it. unpacked_ and copiedByCopies_ together limit how much file
 * copies may write.
 */
#include "Extraction.h"

#include "AmplificationBound.h"
#include "ArchiveHandles.h"
#include "EntryChecksums.h"
#include "EntryOnDisk.h"
#include "EntrySafety.h"
#include "ExtractedTree.h"
#include "FileCopySource.h"

#include <algorithm>
#include <archive_entry.h>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace rar {
namespace {

// Large enough that reading the archive is never what keeps extraction from disk speed.
constexpr std::size_t readBlockSize = std::size_t{1} << 20U;

// The standard safe form for extracting outside input: nothing lands outside DEST, and no
// owner, permission extras, ACLs or extended attributes come from the archive.
constexpr int writeFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                           ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
// Files and links are created exclusively, never in place of something: the name was checked to
// be free, and the exclusive create settles what a check cannot see. Folders may meet the
// folder that an earlier entry's path made, and only set its times and mode.
constexpr int fileWriteFlags = writeFlags | ARCHIVE_EXTRACT_NO_OVERWRITE;

// Keeps only the read, write and execute bits for owner, group and others; extractEntry masks each
// entry's permissions with it, so mode 04755 becomes 0755.
constexpr mode_t plainPermissions = 0777;

// Names come from the archive; a line break in one must not split the message.
std::string printable(std::string_view text)
{
    std::string result(text);
    // Only bytes below 0x20 become '?'; the unsigned cast leaves bytes of 0x80 and above intact,
    // so multibyte UTF-8 names print unchanged, and "a\nb" prints as "a?b".
    std::replace_if(
        result.begin(), result.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; },
        '?');
    return result;
}

void report(std::string_view subject, std::string_view problem)
{
    // Every problem becomes a single line on standard error, with the subject and problem text
    // both made printable.
    std::cerr << "rar.exe: " << printable(subject) << ": " << printable(problem) << '\n';
}

std::string_view errorOf(archive* handle, std::string_view fallback)
{
    const char* text = archive_error_string(handle);
    // libarchive may have no error text to give, so the caller supplies the message to print
    // instead.
    return text != nullptr ? std::string_view(text) : fallback;
}

class Extraction
{
public:
    // Only references are kept, so the volume set and the watchdog must outlive the extraction.
    Extraction(const VolumeSet& set, Watchdog& watchdog) : set_(set), watchdog_(watchdog) {}

    ExitCode run()
    {
        if (open()) {
            extractEntries();
            // The writer is closed before the tree is walked, so libarchive's deferred folder
            // times and modes are already applied when checkExtractedTree looks at the tree.
            close();
            checkTree();
        }
        return status_.code();
    }

private:
    enum class Next
    {
        Continue,
        Stop,
    };

    [[nodiscard]] std::string archiveName() const
    {
        // Names archive-wide problems by the first volume, so the set must hold at least one
        // volume.
        return set_.volumes.front().filename().string();
    }

    bool open()
    {
        reader_.reset(archive_read_new());
        writer_.reset(archive_write_disk_new());
        // Either allocation can fail, and neither handle is usable after that, so the run ends as
        // Fatal before anything is read.
        if (!reader_ || !writer_) {
            report(archiveName(), "out of memory");
            status_.raise(ExitCode::Fatal);
            return false;
        }
        // Only the two RAR formats are enabled, so input in any other format fails to open.
        archive_read_support_format_rar(reader_.get());
        archive_read_support_format_rar5(reader_.get());
        // These are the options before any entry; extractEntry sets them again for each entry.
        archive_write_disk_set_options(writer_.get(), writeFlags);

        std::vector<const char*> names;
        names.reserve(set_.volumes.size() + 1);
        for (const auto& volume : set_.volumes) {
            names.push_back(volume.c_str());
        }
        // archive_read_open_filenames reads the list up to a null pointer, which is why the vector
        // reserves one extra slot.
        names.push_back(nullptr);
        if (archive_read_open_filenames(reader_.get(), names.data(), readBlockSize) != ARCHIVE_OK) {
            report(archiveName(), errorOf(reader_.get(), "cannot open"));
            status_.raise(ExitCode::Open);
            return false;
        }
        return true;
    }

    void extractEntries()
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int result = archive_read_next_header(reader_.get(), &entry);
            if (result == ARCHIVE_EOF) {
                return;
            }
            // Progress is reported before the result is checked, so even a run of damaged headers
            // keeps the watchdog fed.
            watchdog_.progressed();
            // A failed header is not counted in entries_. Only ARCHIVE_FATAL ends the loop; a
            // retryable failure moves on to the next header.
            if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
                report(archiveName(), errorOf(reader_.get(), "damaged header"));
                status_.raise(ExitCode::Crc);
                if (result == ARCHIVE_FATAL) {
                    return;
                }
                continue;
            }
            // Counting first makes expected() valid: the first header sets entries_ to 1 and reads
            // set_.entries[0].
            ++entries_;
            if (result == ARCHIVE_WARN) {
                report(nameOf(entry), errorOf(reader_.get(), "damaged header"));
                status_.raise(ExitCode::Warning);
            }
            // The headers were counted before extraction; more entries than that means the
            // reader is going round in circles.
            if (entries_ > set_.entries.size()) {
                report(archiveName(), "more entries than file headers; the archive is damaged");
                status_.raise(ExitCode::Crc);
                return;
            }
            if (extractEntry(entry) == Next::Stop) {
                return;
            }
        }
    }

    void close()
    {
        // The writer is closed before the reader, and a failure in either is reported without
        // skipping the other.
        const int written = archive_write_close(writer_.get());
        if (written != ARCHIVE_OK) {
            report(archiveName(), errorOf(writer_.get(), "cannot finish writing"));
            status_.raise(written == ARCHIVE_WARN ? ExitCode::Warning : ExitCode::Fatal);
        }
        if (archive_read_close(reader_.get()) != ARCHIVE_OK) {
            report(archiveName(), errorOf(reader_.get(), "cannot close"));
            status_.raise(ExitCode::Fatal);
        }
        // These counts are judged only when nothing worse was raised already, so a run that
        // stopped on an error does not add a second message. Reading 3 of 5 entries reports "only
        // 3 of 5".
        if (entries_ == 0 && status_.ok()) {
            report(archiveName(), "no files to extract");
            status_.raise(ExitCode::NoFiles);
        } else if (entries_ < set_.entries.size() && status_.ok()) {
            report(archiveName(), "only " + std::to_string(entries_) + " of " +
                                      std::to_string(set_.entries.size()) +
                                      " entries could be read; the archive is damaged");
            status_.raise(ExitCode::Crc);
        }
    }

    // Whatever sequence of entries made the tree, no link in it may lead out or into a cycle,
    // nor may links together make a walk that follows them read far more than the tree holds.
    void checkTree()
    {
        // "." is DEST, because the caller has changed into it before extraction.
        for (const TreeProblem& problem : checkExtractedTree(".").problems) {
            report(problem.path, problem.problem);
            status_.raise(ExitCode::Warning);
        }
    }

    static std::string nameOf(archive_entry* entry)
    {
        const char* name = archive_entry_pathname(entry);
        return name != nullptr ? std::string(name) : std::string("(unreadable name)");
    }

    // Precondition: at least one header has been counted, or the index would wrap below zero.
    [[nodiscard]] const ExpectedEntry& expected() const { return set_.entries[entries_ - 1]; }

    // A file copy is a regular file to libarchive, one without data: its bytes are an earlier
    // entry's, which libarchive does not make.
    [[nodiscard]] bool isFileCopy(archive_entry* entry) const
    {
        // A file copy and a data-carrying file are both plain regular entries without a hard-link
        // target; the pre-counted copyOf alone tells them apart. Hard links carry no data from the
        // stream.
        return archive_entry_filetype(entry) == AE_IFREG &&
               archive_entry_hardlink(entry) == nullptr && expected().copyOf.has_value();
    }

    [[nodiscard]] bool carriesData(archive_entry* entry) const
    {
        return archive_entry_filetype(entry) == AE_IFREG &&
               archive_entry_hardlink(entry) == nullptr && !expected().copyOf;
    }

    // Why `entry` must not be extracted, or empty when it may be.
    static std::string_view refusalOf(archive_entry* entry)
    {
        const char* path = archive_entry_pathname(entry);
        // The entry's own path is checked first, so a hard link or symbolic link with a bad path
        // is refused by that test before its target is looked at.
        if (path == nullptr || !pathStaysInside(path)) {
            return "path leaves the destination folder";
        }
        // Any entry with a hard-link target is judged by that target, whatever its file type.
        if (const char* target = archive_entry_hardlink(entry)) {
            if (!pathStaysInside(target)) {
                return "hard link to a file outside the destination folder";
            }
            return hardlinkTargetPassesALink(target) ? "hard link to a symbolic link"
                                                     : std::string_view{};
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return {};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            // The target is resolved relative to where the link itself lies, so a missing target
            // is refused too.
            return target != nullptr && symlinkStaysInside(path, target)
                       ? std::string_view{}
                       : "symbolic link pointing outside the destination folder";
        }
        default:
            return "device, FIFO or socket not extracted";
        }
    }

    Next extractEntry(archive_entry* entry)
    {
        const std::string name = nameOf(entry);
        // Encrypted entries are skipped without reading their data, since it cannot be decoded.
        if (archive_entry_is_encrypted(entry) != 0) {
            report(name, "encrypted and no password was given");
            status_.raise(ExitCode::BadPassword);
            return Next::Continue;
        }
        if (archive_entry_filetype(entry) == AE_IFLNK && expected().linkTargetDamaged) {
            report(name, "checksum error in the link's target");
            status_.raise(ExitCode::Crc);
            return Next::Continue;
        }
        if (const std::string_view refusal = refusalOf(entry); !refusal.empty()) {
            report(name, refusal);
            status_.raise(ExitCode::Warning);
            // Refused data is still read without being written, so the stream stays in step,
            // damage is still found and the watchdog is fed.
            return carriesData(entry) ? copyData(entry, name, false) : Next::Continue;
        }
        // An entry typed as a folder but carrying a hard-link target is treated as a file, so it
        // gets the exclusive create.
        const bool isFolder =
            archive_entry_filetype(entry) == AE_IFDIR && archive_entry_hardlink(entry) == nullptr;
        if (const std::string_view collision = collisionAt(name, isFolder); !collision.empty()) {
            report(name, collision);
            status_.raise(ExitCode::Create);
            return carriesData(entry) ? copyData(entry, name, false) : Next::Continue;
        }
        std::optional<Descriptor> copySource;
        // The copy source is opened before the header is written, so a source that cannot be
        // opened leaves no empty file behind.
        if (isFileCopy(entry)) {
            auto opened = openCopySource(*expected().copyOf);
            if (const auto* problem = std::get_if<CopySourceProblem>(&opened)) {
                report(name, problem->message);
                status_.raise(problem->code);
                return Next::Continue;
            }
            copySource = std::move(std::get<Descriptor>(opened));
        }
        archive_write_disk_set_options(writer_.get(), isFolder ? writeFlags : fileWriteFlags);
        // Set-user-id, set-group-id and sticky bits never come from an archive.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & plainPermissions);

        // ARCHIVE_FATAL stops everything. Any other failure drains the data and goes on to the
        // next entry, and a warning still lets this entry be written.
        const int header = archive_write_header(writer_.get(), entry);
        if (header != ARCHIVE_OK) {
            report(name, errorOf(writer_.get(), "cannot create"));
            if (header == ARCHIVE_FATAL) {
                status_.raise(ExitCode::Fatal);
                return Next::Stop;
            }
            if (header != ARCHIVE_WARN) {
                status_.raise(ExitCode::Create);
                return carriesData(entry) ? copyData(entry, name, false) : Next::Continue;
            }
            status_.raise(ExitCode::Warning);
        }
        Next next = Next::Continue;
        if (copySource) {
            next = copyFile(*copySource, name);
        } else if (carriesData(entry)) {
            next = copyData(entry, name, true);
        }
        // On Stop the entry is left unfinished, since the whole extraction ends.
        if (next == Next::Stop) {
            return next;
        }
        const int finished = archive_write_finish_entry(writer_.get());
        if (finished != ARCHIVE_OK) {
            report(name, errorOf(writer_.get(), "cannot finish"));
            status_.raise(finished == ARCHIVE_WARN ? ExitCode::Warning : ExitCode::Fatal);
            // Only a fatal finish ends the extraction; a warning or other failure is reported and
            // the next entry is tried.
            return finished == ARCHIVE_FATAL ? Next::Stop : Next::Continue;
        }
        return Next::Continue;
    }

    // Streams the entry's data to disk when `write`, otherwise only reads it, which keeps the
    // watchdog fed and reveals damage even in entries that are not extracted. Either way the
    // data is checked against every checksum its header carries.
    Next copyData(archive_entry* entry, const std::string& name, bool write)
    {
        const bool sizeKnown = archive_entry_size_is_set(entry) != 0;
        const std::int64_t declared = archive_entry_size(entry);
        const ExpectedEntry& expected = this->expected();
        // The libarchive size must equal the size counted from the header beforehand; a difference
        // means the two readings disagree, and extraction stops.
        if (sizeKnown && expected.size && *expected.size != static_cast<std::uint64_t>(declared)) {
            report(name, "entry does not match its header; the archive is damaged");
            status_.raise(ExitCode::Crc);
            return Next::Stop;
        }
        EntryChecksums checksums(expected);
        // The highest byte end seen so far, which handles blocks that arrive at sparse offsets.
        std::int64_t end = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader_.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) {
                break;
            }
            if (read != ARCHIVE_OK) {
                report(name, errorOf(reader_.get(), "damaged data"));
                status_.raise(ExitCode::Crc);
                return read == ARCHIVE_FATAL ? Next::Stop : Next::Continue;
            }
            if (size > 0) {
                watchdog_.progressed();
            }
            checksums.add({static_cast<const unsigned char*>(block), size});
            // Short-circuits: when only reading, nothing reaches the writer and the step counts as
            // written.
            const bool written = !write || archive_write_data_block(writer_.get(), block, size,
                                                                    offset) == ARCHIVE_OK;
            if (!written) {
                report(name, errorOf(writer_.get(), "cannot write"));
                status_.raise(ExitCode::Write);
                return Next::Stop;
            }
            if (write) {
                // Only written bytes count, so refused or colliding entries do not raise the
                // allowance for file copies.
                unpacked_ = saturatingPlus(unpacked_, size);
            }
            // With 100 bytes declared, a block of 8 at offset 96 ends at 104, beyond 100, and
            // extraction stops.
            end = std::max(end, offset + static_cast<std::int64_t>(size));
            if (sizeKnown && end > declared) {
                report(name, "more data than the header declares; the archive is damaged");
                status_.raise(ExitCode::Crc);
                return Next::Stop;
            }
        }
        // With no declared size, only the checksums can reveal damage.
        if (sizeKnown && end != declared) {
            report(name, "only " + std::to_string(end) + " of " + std::to_string(declared) +
                             " bytes could be extracted");
            status_.raise(ExitCode::Crc);
        } else if (const std::string_view mismatch = checksums.mismatch(); !mismatch.empty()) {
            report(name, mismatch);
            status_.raise(ExitCode::Crc);
        }
        return Next::Continue;
    }

    // Writes the bytes of the earlier file `source` as the data of the file copy being
    // extracted, checked against the copy's own header.
    Next copyFile(const Descriptor& source, const std::string& name)
    {
        const std::optional<std::uint64_t> declared = expected().size;
        EntryChecksums checksums(expected());
        std::vector<unsigned char> buffer(readBlockSize);
        std::uint64_t copied = 0;
        for (;;) {
            // A read interrupted by a signal is retried, not treated as an error.
            const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                report(name, "cannot read the file to copy");
                status_.raise(ExitCode::Fatal);
                // Returning Continue lets extractEntry still finish the partly written entry.
                return Next::Continue;
            }
            if (got == 0) {
                break;
            }
            watchdog_.progressed();
            const std::span<const unsigned char> block(buffer.data(),
                                                       static_cast<std::size_t>(got));
            // This check keeps copied at or below declared, so the subtraction cannot wrap. With
            // 10 declared and 8 copied, a 4-byte block exceeds the 2 left.
            if (declared && block.size() > *declared - copied) {
                report(name, "the file to copy is larger than the header says; the archive is "
                             "damaged");
                status_.raise(ExitCode::Crc);
                return Next::Continue;
            }
            // Counted as the bytes arrive, whatever the header says: a copy's few header bytes
            // must not make rar.exe write without end.
            copiedByCopies_ = saturatingPlus(copiedByCopies_, block.size());
            // The bound is tested before the block is written, so a block over the limit never
            // reaches the disk.
            if (exceedsBound(copiedByCopies_, unpacked_, extraBytesAllowed)) {
                report(name, "file copies would write more than twice what the archive unpacked "
                             "and 256 MiB more; refused");
                status_.raise(ExitCode::Warning);
                return Next::Stop;
            }
            checksums.add(block);
            if (archive_write_data_block(writer_.get(), block.data(), block.size(),
                                         static_cast<la_int64_t>(copied)) != ARCHIVE_OK) {
                report(name, errorOf(writer_.get(), "cannot write"));
                status_.raise(ExitCode::Write);
                return Next::Stop;
            }
            copied += block.size();
        }
        if (declared && copied != *declared) {
            report(name, "the file to copy holds " + std::to_string(copied) + " of the " +
                             std::to_string(*declared) + " bytes the header says");
            status_.raise(ExitCode::Crc);
        } else if (const std::string_view mismatch = checksums.mismatch(); !mismatch.empty()) {
            report(name, mismatch);
            status_.raise(ExitCode::Crc);
        }
        return Next::Continue;
    }

    // Only a reference is held; the pre-counted headers in it index each entry's expectations.
    const VolumeSet& set_;
    Watchdog& watchdog_;
    ReadArchive reader_;
    WriteArchive writer_;
    ExitStatus status_;
    // Headers read so far; 0 after the loop means nothing could be read.
    std::size_t entries_ = 0;
    // Bytes written from the archive's own data, and by file copies of it.
    std::uint64_t unpacked_ = 0;
    // Bytes written by file copies so far, counted across all copies in the archive.
    std::uint64_t copiedByCopies_ = 0;
};

} // namespace

ExitCode extractIntoCurrentDirectory(const VolumeSet& set, Watchdog& watchdog)
{
    // The extraction object lives only for this call, so the reader and writer are released before
    // the exit code is returned.
    return Extraction(set, watchdog).run();
}

} // namespace rar

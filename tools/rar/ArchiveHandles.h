/*
 * Smart-pointer types that free a libarchive read or write handle with the matching free call when
 * they go out of scope.
 */
#pragma once

#include <archive.h>
#include <memory>

namespace rar {

struct ReadArchiveFree
{
    void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};

struct WriteArchiveFree
{
    void operator()(archive* handle) const noexcept { archive_write_free(handle); }
};

using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

} // namespace rar

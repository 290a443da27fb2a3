#pragma once

#include <cstdint>
#include <limits>

namespace rar {

// How much more than an archive really unpacked its links may make a packer that follows them
// read, and its file copies may make rar.exe itself write. Once more all that it holds lets one
// link show a whole folder twice (`latest -> v2` beside `v2/` in a tree that is mostly v2); the
// fixed part lets a small tree name its files many times. Past that, a few bytes of headers
// multiply one file without end: each level of folders holding two links to the next doubles
// the tree, and each copy entry repeats a whole file. 256 MiB costs 7-Zip seconds at its
// fastest level, 100,000 entries some 70 MB of its memory.
inline constexpr std::uint64_t extraBytesAllowed = std::uint64_t{256} << 20U;
inline constexpr std::uint64_t extraEntriesAllowed = 100'000;

// a + b, or the largest value where that does not fit.
constexpr std::uint64_t saturatingPlus(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Whether `multiplied` goes past twice `held` and `extra` more.
constexpr bool exceedsBound(std::uint64_t multiplied, std::uint64_t held, std::uint64_t extra)
{
    return multiplied > saturatingPlus(saturatingPlus(held, held), extra);
}

} // namespace rar

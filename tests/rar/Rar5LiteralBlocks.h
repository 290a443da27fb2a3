#pragma once

#include <string>
#include <string_view>

namespace rartest {

// RAR 5 compressed data that a RAR 5 decoder must decode, made only of literals: one Huffman
// table that gives every byte value a code of eight bits (the byte itself), so the data is the
// content behind a block header and the tables. What RAR writes for data that does not
// compress, and enough to make large compressed archives without RAR.
std::string literalOnlyBlocks(std::string_view content);

} // namespace rartest

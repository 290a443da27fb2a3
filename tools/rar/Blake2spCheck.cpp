#include "Blake2spCheck.h"

namespace rar {

Blake2spCheck::Blake2spCheck()
{
    blake2sp_init(&state_, hashSize);
}

void Blake2spCheck::add(std::span<const unsigned char> block)
{
    blake2sp_update(&state_, block.data(), block.size());
}

bool Blake2spCheck::matches(const Hash& expected)
{
    Hash actual{};
    return blake2sp_final(&state_, actual.data(), actual.size()) == 0 && actual == expected;
}

} // namespace rar

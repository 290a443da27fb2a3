// The BLAKE2sp built from libb2's blake2s lanes must hash exactly as libb2's own blake2sp, over
// any length and however the data is cut into blocks.

#include "Blake2spCheck.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rartest {
namespace {

TEST(Blake2spCheck, MatchesLibb2OverAnyLengthAndAnyBlocks)
{
    std::vector<unsigned char> data(70'000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>((i * 131 + i / 7) & 0xffU);
    }
    for (const std::size_t length : {0, 1, 63, 64, 65, 511, 512, 513, 1024, 4099, 70'000}) {
        rar::Blake2spCheck::Hash expected{};
        blake2sp(expected.data(), data.data(), nullptr, expected.size(), length, 0);
        for (const std::size_t cut : {1, 7, 64, 500, 512, 1000, 65'536}) {
            rar::Blake2spCheck check;
            for (std::size_t at = 0; at < length; at += cut) {
                check.add(std::span(data).subspan(at, std::min(cut, length - at)));
            }
            EXPECT_TRUE(check.matches(expected)) << length << " bytes in blocks of " << cut;
        }
        rar::Blake2spCheck other;
        other.add(std::span(data).first(length));
        rar::Blake2spCheck::Hash wrong = expected;
        wrong[5] ^= 1U;
        EXPECT_FALSE(other.matches(wrong)) << length;
    }
}

} // namespace
} // namespace rartest

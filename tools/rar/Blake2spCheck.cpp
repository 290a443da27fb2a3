/*
 * Builds BLAKE2sp from eight BLAKE2s leaves and one root: input is cut into stripes of eight
 * 64-byte blocks, block i of each stripe going to leaf i, and matches() finalizes each leaf and
 * feeds its digest to the root. Since add() takes blocks of any size, a partial stripe waits in
 * pending_ until it is whole.
 */
#include "Blake2spCheck.h"

#include <algorithm>

namespace rar {
namespace {

// Parameters for one node of a tree of fanout 8 and depth 2: the leaves are depth 0 with offsets 0
// to 7, the root is depth 1.
blake2s_param treeParameters(std::uint8_t nodeOffset, std::uint8_t nodeDepth)
{
    blake2s_param parameters{};
    parameters.digest_length = Blake2spCheck::hashSize;
    parameters.fanout = 8;
    parameters.depth = 2;
    parameters.node_offset[0] = nodeOffset;
    parameters.node_depth = nodeDepth;
    parameters.inner_length = Blake2spCheck::hashSize;
    return parameters;
}

} // namespace

Blake2spCheck::Blake2spCheck()
{
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const blake2s_param leaf = treeParameters(static_cast<std::uint8_t>(lane), 0);
        blake2s_init_param(&leaves_[lane], &leaf);
    }
    // The last leaf and the root carry the last-node flag.
    leaves_.back().last_node = 1;
    const blake2s_param root = treeParameters(0, 1);
    blake2s_init_param(&root_, &root);
    root_.last_node = 1;
}

void Blake2spCheck::add(std::span<const unsigned char> block)
{
    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(block.size(), stripe - pendingSize_);
        std::copy_n(block.begin(), taken,
                    pending_.begin() + static_cast<std::ptrdiff_t>(pendingSize_));
        pendingSize_ += taken;
        block = block.subspan(taken);
        if (pendingSize_ < stripe) {
            return;
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            blake2s_update(&leaves_[lane], pending_.data() + lane * BLAKE2S_BLOCKBYTES,
                           BLAKE2S_BLOCKBYTES);
        }
        pendingSize_ = 0;
    }
    while (block.size() >= stripe) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            blake2s_update(&leaves_[lane], block.data() + lane * BLAKE2S_BLOCKBYTES,
                           BLAKE2S_BLOCKBYTES);
        }
        block = block.subspan(stripe);
    }
    // Leftovers under one stripe are kept: a 1000-byte block with nothing pending feeds one
    // 512-byte stripe and keeps 488 bytes.
    std::copy(block.begin(), block.end(), pending_.begin());
    pendingSize_ = block.size();
}

bool Blake2spCheck::matches(const Hash& expected)
{
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::size_t start = lane * BLAKE2S_BLOCKBYTES;
        // The tail is split by lane: with 100 bytes pending, lane 0 gets 64 bytes, lane 1 gets 36,
        // and the other lanes get none before finalizing.
        if (pendingSize_ > start) {
            blake2s_update(&leaves_[lane], pending_.data() + start,
                           std::min<std::size_t>(pendingSize_ - start, BLAKE2S_BLOCKBYTES));
        }
        Hash leaf{};
        blake2s_final(&leaves_[lane], leaf.data(), leaf.size());
        blake2s_update(&root_, leaf.data(), leaf.size());
    }
    Hash actual{};
    blake2s_final(&root_, actual.data(), actual.size());
    return actual == expected;
}

} // namespace rar

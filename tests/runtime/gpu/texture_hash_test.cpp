/*
 * Pins hashBytes to fixed 64-bit results, then checks that its value depends on each input byte
 * and on the length, but not on the buffer's alignment.
 */
#include "runtime/gpu/texture_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using kt2rt::gpu::hashBytes;

TEST(TextureHash, KnownVectors) {
    const u8 abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(hashBytes(abc, 3), 0xf9320fbac1a0c2bbull);
    // 40 bytes make one 32-byte block and one 8-byte word with no tail, while the 3 bytes above
    // are all tail.
    std::vector<u8> counting(40);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<u8>(i);
    EXPECT_EQ(hashBytes(counting.data(), 40), 0x918b45ae15622331ull);
    EXPECT_EQ(hashBytes(nullptr, 0), 0x8f6ae71c365e469full);
}

TEST(TextureHash, EveryByteAndTheLengthCount) {
    // 75 bytes cover the 32-byte lanes, the 8-byte words and the single-byte tail.
    std::vector<u8> data(75, 0);
    std::set<u64> seen{hashBytes(data.data(), data.size())};
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = 0x80;
        EXPECT_TRUE(seen.insert(hashBytes(data.data(), data.size())).second) << "byte " << i;
        // Back to zero, so that each buffer differs from the all-zero one in a single byte.
        data[i] = 0;
    }
    // Stops at 74: the hash of all 75 zero bytes is already in the set, so inserting it again
    // would fail.
    for (size_t n = 0; n < data.size(); ++n)
        EXPECT_TRUE(seen.insert(hashBytes(data.data(), n)).second) << n;
    // Unaligned reads give the same value as aligned ones.
    std::vector<u8> shifted(76);
    for (size_t i = 0; i < 40; ++i) shifted[i + 1] = static_cast<u8>(i);
    std::vector<u8> counting(40);
    for (size_t i = 0; i < 40; ++i) counting[i] = static_cast<u8>(i);
    EXPECT_EQ(hashBytes(shifted.data() + 1, 40), hashBytes(counting.data(), 40));
}

} // namespace

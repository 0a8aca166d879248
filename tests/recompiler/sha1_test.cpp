#include "recompiler/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha1, StandardTestVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Bytes after a NUL count.
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(sha1Hex(bytes), c.digest) << c.input.substr(0, 20);
        uint8_t digest[20] = {};
        EXPECT_TRUE(sha1(bytes.data(), bytes.size(), digest));
        EXPECT_EQ(digest[0], std::stoi(std::string(c.digest, 2), nullptr, 16));
    }
}

} // namespace

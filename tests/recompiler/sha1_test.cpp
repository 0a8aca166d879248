/*
 * Checks the SHA-1 code against known digests and then checks its interfaces against each other.
 * The one-shot digest of a long text becomes the reference for the same bytes fed in pieces and
 * read from a file. Unreadable paths must yield an empty string, unlike an empty file, which has a
 * digest.
 */
#include "recompiler/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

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
        // Takes the first two hex digits as one byte: for "abc", "a9" gives 169.
        EXPECT_EQ(digest[0], std::stoi(std::string(c.digest, 2), nullptr, 16));
    }
}

// A file read in blocks, or bytes fed in pieces, give the digest of the whole; a file that cannot
// be read gives none.
TEST(Sha1, FilesAndPiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; text.size() < 600000; ++i) text += std::to_string(i * 7919) + ",";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::string whole = sha1Hex(bytes);
    ASSERT_EQ(whole.size(), 40u);

    Sha1 pieces;
    // 99991 is 1562 blocks of 64 bytes plus 23, so pieces end inside a block and the remainder
    // must carry over to the next update.
    for (std::size_t at = 0; at < bytes.size(); at += 99991)
        pieces.update(bytes.data() + at, std::min<std::size_t>(99991, bytes.size() - at));
    uint8_t digest[20] = {};
    ASSERT_TRUE(pieces.finish(digest));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(digest[i], std::stoi(whole.substr(2 * i, 2), nullptr, 16)) << "byte " << i;
    }

    kt3test::TempDir dir;
    kt3test::writeFileBytes(dir / "big", text);
    kt3test::writeFileBytes(dir / "empty", "");
    u64 size = 0;
    EXPECT_EQ(sha1FileHex(dir / "big", &size), whole);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(sha1FileHex(dir / "empty", &size), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(size, 0u);
    // A value no earlier call left, so the last check shows that failed reads do not touch the
    // size.
    size = 5;
    EXPECT_EQ(sha1FileHex(dir / "missing", &size), "");
    EXPECT_EQ(sha1FileHex(dir.path(), &size), ""); // a folder
    EXPECT_EQ(size, 5u);
}

} // namespace

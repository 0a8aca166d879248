/*
 * Checks the hasher against fixed digests and, outside Windows, against the sha256sum tool run
 * through runCaptured. Each hasher gets all its input first and is asked for its digest once, at
 * the end.
 */
#include "launcher/sha256.h"

#include <gtest/gtest.h>

#include "launcher/process_runner.h"
#include "launcher_test_util.h"

namespace kt2l {
namespace {

TEST(Sha256, KnownDigestsAndSplitFeeding) {
    EXPECT_EQ(Sha256().sha256Hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 whole;
    whole.update("abc");
    EXPECT_EQ(whole.sha256Hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 split;
    split.update("ab");
    split.update("c", 1);
    EXPECT_EQ(split.sha256Hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

#if !defined(_WIN32) // sha256sum is a Linux tool
TEST(Sha256, FilesOverOneMebibyteMatchSha256sum) {
    kt3test::TempDir dir;
    auto file = dir / "big.bin";
    std::string data(3 * 1048576 + 17, '\0');
    // The pattern repeats every 1792 bytes, which does not divide 1048576, so the mebibytes differ
    // and reading one twice or out of order changes the digest. The 17 extra bytes leave a partial
    // last 64-byte block.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    kt3test::writeFileBytes(file, data);
    auto empty = dir / "empty.bin";
    kt3test::writeFileBytes(empty, "");

    Sha256 hasher;
    ASSERT_TRUE(hasher.updateFile(file));
    std::string reference;
    ASSERT_TRUE(runCaptured({"/usr/bin/sha256sum", file.string()}, reference, 30000));
    // sha256sum prints the 64 hex digits first, then the file name.
    EXPECT_EQ(hasher.sha256Hex(), reference.substr(0, 64));

    // A missing file changes nothing; an empty one is fine.
    Sha256 other;
    EXPECT_FALSE(other.updateFile(dir / "missing.bin"));
    EXPECT_TRUE(other.updateFile(empty));
    EXPECT_EQ(other.sha256Hex(), Sha256().sha256Hex());
}
#endif

} // namespace
} // namespace kt2l

// The mixer's tick: how much it mixes to reach the latency, how a channel that ran dry holds it
// back, and the WAV dump.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "runtime/media/wav_dump_file.h"
#include "support/child_process.h"

namespace {

namespace m = kt2rt::media;
using namespace kt2test;

constexpr u32 kBuf = 0x08900000;

TEST_F(AudioTest, ADryChannelHoldsTheMixBackOnlyWhileTheQueueIsFullAndFor12Ms) {
    ASSERT_EQ(audio(kChReserve, {0, 64, 0}), 0u);
    ASSERT_EQ(audio(kOutput, {0, 0x8000, kBuf}), 64u);
    const m::MixerCounters& k = m::mixerCounters();

    // Empty queue: the dry channel cannot hold it back; 2822 frames at 64 ms → 44 blocks.
    kt2rt::audioMixTick(1000);
    EXPECT_EQ(k.blocks, 44u);
    EXPECT_EQ(k.lateRefills, 1u);
    EXPECT_EQ(k.refillStalls, 0u);

    // 4 ms later about 2640 frames are still queued: the next dry channel stalls after one block.
    ASSERT_EQ(audio(kOutput, {0, 0x8000, kBuf}), 64u);
    kt2rt::audioMixTick(5000);
    EXPECT_EQ(k.blocks, 45u);
    EXPECT_EQ(k.refillStalls, 1u);
    kt2rt::audioMixTick(9000);
    EXPECT_EQ(k.blocks, 45u) << "still within 12 ms of running dry";
    EXPECT_EQ(k.refillStalls, 2u);

    // More than 12 ms later the stream has ended and mixing goes on.
    kt2rt::audioMixTick(17001);
    EXPECT_EQ(k.streamEnds, 1u);
    EXPECT_GT(k.blocks, 45u);
    EXPECT_EQ(k.hostUnderruns, 0u);
}

TEST_F(AudioTest, TheTickMixesWholeBlocksUpToTheLatencySetting) {
    kt2rt::host::settings().LatencyMs = 10; // clamped to 20 ms: 882 frames
    kt2rt::audioMixTick(1000);
    EXPECT_EQ(m::mixerCounters().blocks, 13u);
    kt2rt::audioMixTick(1000 + 100000); // drained: one underrun counted
    EXPECT_EQ(m::mixerCounters().blocks, 26u);
    EXPECT_EQ(m::mixerCounters().hostUnderruns, 1u);
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

u32 le32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}

TEST(WavDumpFile, HeaderSizesHoldAfterEachSecondAndAtClose) {
    const std::string path = testing::TempDir() + "kt3_audio_dump.wav";
    kt3test::setEnvironment("KT3_TEST_WAV", path.c_str());
    m::WavDumpFile dump;
    ASSERT_TRUE(dump.openFromEnv("KT3_TEST_WAV", 44100, 2));
    std::vector<s16> frames(2 * 44100 + 20);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<s16>(i);
    dump.write(frames.data(), 44100);
    dump.write(frames.data() + 2 * 44100, 10);

    std::vector<unsigned char> b = readFile(path);
    ASSERT_GE(b.size(), 44u + 44100 * 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 44100u * 4);
    EXPECT_EQ(le32(b, 40), 44100u * 4) << "rewritten after the first second";
    EXPECT_EQ(le32(b, 4), 44100u * 4 + 36);
    EXPECT_EQ(b[44 + 2], 1) << "little-endian samples";

    dump.close();
    b = readFile(path);
    EXPECT_EQ(le32(b, 40), 44110u * 4);
    EXPECT_EQ(b.size(), 44u + 44110 * 4);

    kt3test::setEnvironment("KT3_TEST_WAV", (path + "/no/such/dir.wav").c_str());
    EXPECT_FALSE(dump.openFromEnv("KT3_TEST_WAV", 44100, 2));
    kt3test::setEnvironment("KT3_TEST_WAV", nullptr);
    EXPECT_FALSE(dump.openFromEnv("KT3_TEST_WAV", 44100, 2));
    std::remove(path.c_str());
}

} // namespace

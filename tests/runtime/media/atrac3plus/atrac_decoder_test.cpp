/*
 * Checks which decoder the factory registry hands out, what the decoders do with bad frames, and
 * how float samples become 16-bit ones. Decoders are built through createAtracDecoder and judged
 * by name, return value and the samples they write. The output buffers are prefilled with a
 * nonzero value where silence is expected, so an untouched sample can be told from a silent one.
 * They hold 4096 samples, a stereo ATRAC3plus frame of 2048 per channel.
 */
#include "runtime/media/atrac_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace kt2rt::media;

// Each test starts and ends with the native factory installed, as the runtime's boot leaves it.
class AtracDecoderRegistry : public ::testing::Test {
protected:
    void SetUp() override { registerNativeAtracDecoder(); }
    // The factory outlives the test, and one test installs a lambda that refers to its own local
    // counter, so it must be replaced before another test creates a decoder.
    void TearDown() override { registerNativeAtracDecoder(); }
};

AtracCodecParams params(u32 codec, int channels) {
    AtracCodecParams p;
    p.codec = codec;
    p.channels = channels;
    p.frameBytes = 376;
    p.extraData = {1, 2, 3};
    return p;
}

TEST_F(AtracDecoderRegistry, FallsBackToSilence) {
    setAtracDecoderFactory(nullptr);
    std::unique_ptr<AtracDecoder> none = createAtracDecoder(params(kCodecAtrac3Plus, 2));
    ASSERT_TRUE(none);
    EXPECT_STREQ(none->name(), "silence");
    EXPECT_EQ(none->frameBytes, 376);
    EXPECT_EQ(none->extraData, (std::vector<u8>{1, 2, 3}));

    // The native factory serves ATRAC3plus only, so ATRAC3 still gets the silent decoder.
    registerNativeAtracDecoder();
    std::unique_ptr<AtracDecoder> atrac3 = createAtracDecoder(params(kCodecAtrac3, 2));
    EXPECT_STREQ(atrac3->name(), "silence");
    // A silent ATRAC3 frame has 1024 samples per channel: with one output channel indexes 0..1023
    // become 0 and the rest keep 0x1234, with two the edge is at 2048.
    for (int outChannels : {1, 2}) {
        std::vector<s16> out(4096, 0x1234);
        EXPECT_TRUE(atrac3->decode(nullptr, 0, out.data(), outChannels));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < static_cast<size_t>(1024 * outChannels) ? 0 : 0x1234) << i;
    }
    std::vector<s16> plus(4096, 7);
    EXPECT_TRUE(none->decode(nullptr, 0, plus.data(), 2));
    EXPECT_EQ(plus, std::vector<s16>(4096, 0));
}

TEST_F(AtracDecoderRegistry, NativeDecoderKeepsTheCallersFields) {
    std::unique_ptr<AtracDecoder> six = createAtracDecoder(params(kCodecAtrac3Plus, 6));
    EXPECT_STREQ(six->name(), "native-atrac3plus");
    EXPECT_EQ(six->channels, 6);
    EXPECT_EQ(six->codec, kCodecAtrac3Plus);
    EXPECT_EQ(six->sampleRate, 44100);
    EXPECT_EQ(makeNativeAtrac3PlusDecoder(params(kCodecAtrac3, 2)), nullptr);
    EXPECT_STREQ(createAtracDecoder(params(kCodecAtrac3Plus, 0))->name(), "native-atrac3plus");
}

TEST_F(AtracDecoderRegistry, ANewFactoryServesOnlyLaterDecoders) {
    std::unique_ptr<AtracDecoder> before = createAtracDecoder(params(kCodecAtrac3Plus, 2));
    int calls = 0;
    // Returning null from a factory is allowed: createAtracDecoder then falls back to silence.
    setAtracDecoderFactory([&calls](const AtracCodecParams&) -> std::unique_ptr<AtracDecoder> {
        ++calls;
        return nullptr;
    });
    std::unique_ptr<AtracDecoder> after = createAtracDecoder(params(kCodecAtrac3Plus, 2));
    EXPECT_EQ(calls, 1);
    EXPECT_STREQ(after->name(), "silence");
    EXPECT_STREQ(before->name(), "native-atrac3plus");
    std::vector<s16> out(4096);
    // The bits 0 11 form a whole frame with no units, so success here shows that the earlier
    // decoder still works.
    const u8 end[] = {0x60};
    EXPECT_TRUE(before->decode(end, 1, out.data(), 2));
}

TEST_F(AtracDecoderRegistry, FramesThatDoNotDecodeGiveSilenceAndFalse) {
    std::unique_ptr<AtracDecoder> decoder = createAtracDecoder(params(kCodecAtrac3Plus, 2));
    std::vector<s16> out(4096, 99);
    const u8 endOnly[] = {0x60}; // start bit 0, unit type 3
    const u8 startBitSet[] = {0x80};
    const u8 monoInStereo[] = {0x00}; // a mono unit where a stereo one is configured
    EXPECT_TRUE(decoder->decode(endOnly, 1, out.data(), 2));
    EXPECT_EQ(out, std::vector<s16>(4096, 0));
    // Failure must still overwrite the frame with zeros. The last pair has a valid pointer but no
    // bytes.
    for (const auto& [frame, bytes] :
         {std::pair{startBitSet, size_t{1}}, std::pair{monoInStereo, size_t{1}},
          std::pair{endOnly, size_t{0}}}) {
        std::fill(out.begin(), out.end(), 99);
        EXPECT_FALSE(decoder->decode(frame, bytes, out.data(), 2));
        EXPECT_EQ(out, std::vector<s16>(4096, 0));
    }
    std::fill(out.begin(), out.end(), 99);
    // With one output channel only 2048 samples are cleared, and the next one keeps its 99.
    EXPECT_FALSE(decoder->decode(nullptr, 10, out.data(), 1));
    EXPECT_EQ(std::vector<s16>(out.begin(), out.begin() + 2048), std::vector<s16>(2048, 0));
    EXPECT_EQ(out[2048], 99);
}

TEST(AtracSampleConversion, RoundsToEvenAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        s16 out;
    };
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, -2.5 gives -2. 100.0 scales to
    // 3276800 and saturates, but 70000.0 scales to 2293760000, past the signed 32-bit range, and
    // gives 0 like infinity and NaN.
    for (const Case& c :
         {Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{0.5f / 32768, 0}, Case{1.5f / 32768, 2},
          Case{-2.5f / 32768, -2}, Case{0.25f, 8192}, Case{100.0f, 32767}, Case{-100.0f, -32768},
          Case{70000.0f, 0}, Case{-70000.0f, 0}, Case{inf, 0}, Case{-inf, 0},
          Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(floatToS16(c.in), c.out) << c.in;
    }
}

} // namespace

// The reverb: the wet bus without a preset, the echo and delay presets' parameters, type changes
// and the averaged even frames.

#include <gtest/gtest.h>

#include <vector>

#include "runtime/media/sas_reverb.h"
#include "sas_fixture.h"

namespace {

using namespace kt2test;
namespace m = kt2rt::media;

// A full-level PCM voice of constant samples on the wet bus only.
void wetVoice(s16 sample) {
    SasTest::writePcm(std::vector<s16>(64, sample));
    ASSERT_EQ(SasTest::sas(kSetVoicePcm, {0, kSource, 64, 0}), 0u);
    // The dry volumes stay at 0 and only the wet pair is 4096, so a nonzero output sample can only
    // have come through the wet bus.
    ASSERT_EQ(SasTest::sas(kSetVolume, {0, 0, 0, 4096, 4096}), 0u);
    SasTest::fullEnvelope(0);
    ASSERT_EQ(SasTest::sas(kKeyOn, {0}), 0u);
}

TEST_F(SasTest, WithoutAPresetTheWetBusIsScaledByTheWetVolumes) {
    struct Case {
        u32 evol;
        s16 expected;
    };
    // Full wet volume is 4096, so the constant sample 1000 comes out as 1000 * 2048 / 4096 = 500
    // at half volume.
    for (const Case& t : {Case{0, 0}, Case{2048, 500}, Case{4096, 1000}}) {
        // gtest runs SetUp once per test, not once per case, so it is called again by hand here.
        SetUp();
        init(64);
        wetVoice(1000);
        ASSERT_EQ(sas(kRevVon, {0, 1}), 0u);
        // The zero case makes no kRevEvol call at all, so it checks that the volumes start at 0.
        if (t.evol != 0) {
            ASSERT_EQ(sas(kRevEvol, {t.evol, t.evol}), 0u);
        }
        const std::vector<s16> out = render(128);
        EXPECT_EQ(out[2 * 40], t.expected) << t.evol;
        EXPECT_EQ(out[2 * 40 + 1], t.expected) << t.evol;
    }
}

TEST_F(SasTest, EchoAndDelayTakeDelayAndFeedbackIntoTheirRegisters) {
    init(64);
    const m::SasReverb& r = m::sasCore().reverb;
    ASSERT_EQ(sas(kRevType, {0}), 0u);
    ASSERT_EQ(sas(kRevParam, {40, 100}), 0u);
    EXPECT_EQ(r.regs[m::mLSAME], 0x04D6) << "the room preset keeps its registers";
    EXPECT_EQ(r.regs[m::vWALL], 0xBA80);
    EXPECT_EQ(m::sasCore().reverbDelay, 40);

    // Type 6 is chosen with delay and feedback at 0, so the values below are the smallest the
    // parameters give.
    ASSERT_EQ(sas(kRevParam, {0, 0}), 0u);
    ASSERT_EQ(sas(kRevType, {6}), 0u);
    EXPECT_EQ(r.regs[m::mLSAME], 32 - 3);
    EXPECT_EQ(r.regs[m::vWALL], 0);
    EXPECT_EQ(r.ring.size(), 98368u / 2);
    ASSERT_EQ(sas(kRevParam, {0, 127}), 0u);
    // Read as signed, feedback 127 gives -(127 * 256) = -32512.
    EXPECT_EQ(static_cast<s16>(r.regs[m::vWALL]), -32512);
    ASSERT_EQ(sas(kRevParam, {127, 0}), 0u);
    // Delay 127 counts as 128 steps of 16, so d is 2048 and mRSAME becomes 2045.
    const u16 d = 128 * 16;
    EXPECT_EQ(r.regs[m::mRSAME], static_cast<u16>(d - 3));
    EXPECT_EQ(r.regs[m::mLCOMB1], static_cast<u16>(d + 0x0009));
    EXPECT_EQ(r.regs[m::mRAPF1], static_cast<u16>(d + (0x0008 >> 1)));
}

TEST_F(SasTest, OnlyANewTypeClearsTheRing) {
    init(64);
    wetVoice(20000);
    ASSERT_EQ(sas(kRevVon, {1, 1}), 0u);
    ASSERT_EQ(sas(kRevEvol, {4096, 4096}), 0u);
    ASSERT_EQ(sas(kRevType, {1}), 0u);
    render(128);
    const m::SasReverb& r = m::sasCore().reverb;
    EXPECT_EQ(r.position, 32) << "half the grain: the network runs at half rate";
    ASSERT_EQ(sas(kRevType, {1}), 0u);
    EXPECT_EQ(r.position, 32);
    // The position going back to 0 is taken as the sign of the clear; the samples in the ring are
    // not read.
    ASSERT_EQ(sas(kRevType, {2}), 0u);
    EXPECT_EQ(r.position, 0);
    ASSERT_EQ(sas(kRevType, {static_cast<u32>(-1)}), 0u);
    EXPECT_TRUE(r.ring.empty());
    EXPECT_STREQ(m::reverbTypeName(8), "Pipe");
    EXPECT_STREQ(m::reverbTypeName(9), "?");
}

TEST_F(SasTest, EachEvenReverbFrameAveragesTheOddFramesAroundIt) {
    init(256);
    wetVoice(20000);
    ASSERT_EQ(sas(kRevVon, {0, 1}), 0u);
    ASSERT_EQ(sas(kRevEvol, {4096, 4096}), 0u);
    ASSERT_EQ(sas(kRevType, {4}), 0u);
    // Pure silence would pass every average below, so the test also needs one odd frame that is
    // not 0.
    bool heard = false;
    // Kept outside the grain loop: frame 0 of a grain is averaged with the last odd frame of the
    // grain before it.
    s32 lastOdd = 0;
    for (int grain = 0; grain < 16; ++grain) {
        const std::vector<s16> out = render(512);
        for (int j = 0; j < 256; j += 2) {
            const s32 odd = out[2 * (j + 1)];
            // The shift rounds down, also below zero: -5 and 2 give -2, where a division by 2
            // would give -1.
            EXPECT_EQ(out[2 * j], (lastOdd + odd) >> 1) << grain << " " << j;
            lastOdd = odd;
            heard |= odd != 0;
        }
    }
    EXPECT_TRUE(heard) << "the hall answers within 16 grains";
}

} // namespace

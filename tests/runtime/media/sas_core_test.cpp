// The synthesiser: argument checks, the key-on delay and attack, VAG loops and ends, PCM
// loops, pitch interpolation, noise, the raw output planes and mixing onto the game's samples.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "sas_fixture.h"

namespace {

using namespace kt2test;
namespace m = kt2rt::media;

// The rows share one core and run in sequence, so their order matters: the calls before init need
// an unused core, and the later table needs the init that succeeds at the end of the first.
TEST_F(SasTest, ArgumentChecksAnswerInTheirOrder) {
    EXPECT_EQ(sas(kSasCore, {kGrainOut}), 0x80420100u) << "before init";
    struct Case {
        u32 nid;
        std::vector<u32> args;
        u32 expected;
    };
    // Each failing row breaks one argument only, in the order grain, voice count, output mode and
    // sample rate, so its error code names the check that answered. The valid row has to stay
    // last, because it leaves the core initialised.
    const Case before[] = {
        {kSasInit, {100, 32, 0, 44100}, 0x80420001},
        {kSasInit, {2048 + 32, 32, 0, 44100}, 0x80420001},
        {kSasInit, {256, 0, 0, 44100}, 0x80420002},
        {kSasInit, {256, 33, 0, 44100}, 0x80420002},
        {kSasInit, {256, 32, 2, 44100}, 0x80420003},
        {kSasInit, {256, 32, 0, 48000}, 0x80420004},
        {kSasInit, {2048, 32, 0, 44100}, 0},
    };
    // Takes the table by reference to an array, so std::size still knows its length. The arguments
    // are put into the registers here, from r5 on after the core address in r4; the six arguments
    // of kSetAdsr reach r10.
    auto check = [](const char* table, const auto& cases) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            PspContext c{};
            c.r[4] = kCore;
            int reg = 5;
            for (u32 a : cases[i].args) c.r[reg++] = a;
            EXPECT_EQ(callRow(&c, "sceSasCore", cases[i].nid, {}), cases[i].expected)
                << table << " case " << i;
        }
    };
    check("init", before);
    // Only the address is wrong here: it is 4 bytes past the aligned work area.
    PspContext misaligned{};
    EXPECT_EQ(callRow(&misaligned, "sceSasCore", kSasInit, {kCore + 4, 256, 32, 0, 44100}),
              0x80420005u);
    // The refused call above asked for a grain of 256, so 2048 also shows that a failed init
    // leaves the stored grain alone.
    EXPECT_EQ(sas(kGetGrain), 2048u);

    // In the envelope rows the second argument is a set of flags: 1 attack, 2 decay, 4 sustain, 8
    // release. A decay rate of -1 is therefore refused with flag 2 and passes with flag 1. The
    // flags 0xE leave out the attack, so its invalid curve 1 is accepted unseen.
    const Case after[] = {
        {kSetPitch, {32, 4096}, 0x80420010},
        {kKeyOn, {0xFFFFFFFF}, 0x80420010},
        {kSetPitch, {0, 0x4001}, 0x80420012},
        {kSetNoise, {0, 64}, 0x80420011},
        {kSetVolume, {0, 4097, 0, 0, 0}, 0x80420018},
        {kSetVolume, {0, 0, 0, 0, static_cast<u32>(-4097)}, 0x80420018},
        {kSetVoice, {0, kSource, 0, 0}, 0x80420014},
        {kSetVoice, {0, kSource, 24, 0}, 0x80420014},
        {kSetVoice, {0, kSource, 32, 2}, 0x80420015},
        {kSetVoice, {0, 0x0C000000, 32, 0}, 0}, // ignored: not guest memory
        {kSetVoicePcm, {0, kSource, 0, 0}, 0x8042001a},
        {kSetVoicePcm, {0, kSource, 0x10001, 0}, 0x8042001a},
        {kSetVoicePcm, {0, kSource, 16, 16}, 0x80420015},
        {kSetAdsr, {0, 2, 0, static_cast<u32>(-1), 0, 0}, 0x80420019},
        {kSetAdsr, {0, 1, 0, static_cast<u32>(-1), 0, 0}, 0},
        {kSetAdsrMode, {0, 1, 1, 0, 0, 0}, 0x80420013},
        {kSetAdsrMode, {0, 2, 0, 2, 0, 0}, 0x80420013},
        {kSetAdsrMode, {0, 8, 0, 0, 0, 6}, 0x80420013},
        {kSetAdsrMode, {0, 0xE, 1, 3, 5, 1}, 0},
        {kSetSimpleAdsr, {0, 0, 0x2000}, 0x80420013},
        {kKeyOff, {0}, 0x80420016},
        {kGetAllEnvelopeHeights, {0x0A000000 - 64}, 0x80420014},
        {kSetGrain, {96 + 16}, 0x80420001},
        {kSetOutputmode, {2}, 0x80420003},
        {kSetVoiceAtrac3, {0, kSource + 2}, 0x80420014},
        {kUnsetAtrac3, {0}, 0x80420041},
        {kRevType, {9}, 0x80420020},
        {kRevType, {0x7FFFFFFF}, 0x80420020},
        {kRevType, {0xFFFFFFFE}, 0x80420020},
        {kRevParam, {128, 0}, 0x80420022},
        {kRevParam, {0, 128}, 0x80420021},
        {kRevEvol, {4097, 0}, 0x80420023},
    };
    check("after init", after);
    // A flagged mode that is invalid changes nothing; an unflagged one is not looked at.
    EXPECT_EQ(m::sasCore().voices[0].envelope.attackCurve, 0);
    // Set by the 0xE row. The simple envelope row after it is refused and must not overwrite it.
    EXPECT_EQ(m::sasCore().voices[0].envelope.releaseCurve, 1);
    EXPECT_EQ(m::sasCore().voices[0].envelope.decayCurve, 3) << "the valid call stored its curves";

    // The first argument is a mask with one bit for each voice, so 1 pauses voice 0.
    EXPECT_EQ(sas(kSetPause, {1, 1}), 0u);
    EXPECT_EQ(sas(kGetPauseFlag), 1u);
    // Voice 0 has not been keyed on in this test, so the pause alone causes the refusal.
    EXPECT_EQ(sas(kKeyOn, {0}), 0x80420016u) << "paused";
}

TEST_F(SasTest, SimpleAdsrWordsDecodeToRatesAndCurves) {
    // The low four bits of adsr1 give the sustain level in steps of 0x04000000, counted from one:
    // 0xF gives 0x40000000, 2 gives 0x0C000000 and 0 gives 0x04000000. The next four halve the
    // decay rate: 3 gives 0x10000000.
    struct Case {
        u32 adsr1, adsr2;
        s32 attackRate, attackCurve, decayRate, sustainLevel;
        s32 sustainRate, sustainCurve, releaseRate, releaseCurve;
    };
    // The low five bits of adsr2 give the release rate, and with the linear curve the top values
    // do not follow the halving: 4 gives 0x1000000, but 0x1D gives 1, 0x1E gives 0x40000000 and
    // 0x1F gives 0. Bit 5 changes the release curve from 1 to 3.
    const Case cases[] = {
        {0x000F, 0x1FDF, 0x1C000000, 0, 0x7FFFFFFF, 0x40000000, 0, 0, 0, 1},
        {0xFF32, 0xC160, 0, 2, 0x10000000, 0x0C000000, 0x3000000, 3, 0x7FFFFFFF, 3},
        {0x0000, 0x5F9E, 0x1C000000, 0, 0x7FFFFFFF, 0x04000000, 1, 1, 0x40000000, 1},
        {0x0000, 0x001D, 0x1C000000, 0, 0x7FFFFFFF, 0x04000000, 0x1C000000, 0, 1, 1},
        {0x0000, 0x0004, 0x1C000000, 0, 0x7FFFFFFF, 0x04000000, 0x1C000000, 0, 0x1000000, 1},
    };
    init(64);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& t = cases[i];
        ASSERT_EQ(sas(kSetSimpleAdsr, {0, t.adsr1, t.adsr2}), 0u);
        const m::SasEnvelope& e = m::sasCore().voices[0].envelope;
        EXPECT_EQ(e.attackRate, t.attackRate) << i;
        EXPECT_EQ(e.attackCurve, t.attackCurve) << i;
        EXPECT_EQ(e.decayRate, t.decayRate) << i;
        // Neither word has a field for the decay curve, so it is 3 in every case.
        EXPECT_EQ(e.decayCurve, 3) << i;
        EXPECT_EQ(e.sustainLevel, t.sustainLevel) << i;
        EXPECT_EQ(e.sustainRate, t.sustainRate) << i;
        EXPECT_EQ(e.sustainCurve, t.sustainCurve) << i;
        EXPECT_EQ(e.releaseRate, t.releaseRate) << i;
        EXPECT_EQ(e.releaseCurve, t.releaseCurve) << i;
    }
}

TEST(SasEnvelope, CurvesStepTheHeight) {
    struct Case {
        s32 curve;
        s64 height;
        s32 rate;
        s64 expected;
    };
    // Curves 0 and 1 add and subtract the rate. Curve 2 drops to a quarter of the rate above
    // 0x30000000, so 0x100 adds only 0x40. Curve 3 takes off a quarter of the rate and gives back
    // a share that grows as the height falls: 0x40000000 loses 0x4000000, while at 0 the two
    // cancel. Curve 5 jumps to the rate, and curve 6 holds the height.
    const Case cases[] = {
        {0, 0x100, 0x10, 0x110},
        {1, 0x100, 0x10, 0xF0},
        {2, 0x30000000, 0x100, 0x30000100},
        {2, 0x30000001, 0x100, 0x30000041},
        {3, 0x40000000, 0x10000000, 0x3C000000},
        {3, 0, 0x10000000, 0},
        {3, 0x20000000, 0x7FFFFFFF, 0x20000000 + 0xFFFFFFF - 0x20000000},
        {4, 0, 0x10000000, 0x4004000},
        {5, 0x1234, 0x20000000, 0x20000000},
        {6, 0x1234, 0x20000000, 0x1234},
        // A height that runs away is held, so a later exponential step stays within 64 bits.
        {0, m::kEnvelopeHighest - 1, 0x7FFFFFFF, m::kEnvelopeHighest},
        {1, m::kEnvelopeLowest + 1, 0x7FFFFFFF, m::kEnvelopeLowest},
        {3, m::kEnvelopeLowest, 0x7FFFFFFF,
         m::kEnvelopeLowest + ((3 * s64(0x40000000) * 0x7FFFFFFF) >> 32) - 0x20000000},
        {4, m::kEnvelopeHighest, 0x7FFFFFFF,
         m::kEnvelopeHighest + ((-3 * s64(0x40000000) * 0x7FFFFFFF) >> 32) + 0x4000},
    };
    for (const Case& t : cases) {
        m::SasEnvelope e;
        e.height = t.height;
        e.stepCurve(t.curve, t.rate);
        EXPECT_EQ(e.height, t.expected) << t.curve << " " << std::hex << t.height;
    }
}

// VAG blocks of 28 samples, each sample the nibble 7 (28672 with shift 0, no filter).
void writeVag(const std::vector<u8>& flags) {
    std::vector<u8> data;
    for (u8 f : flags) {
        // The first byte holds the filter and shift, the second the loop flags. The 14 data bytes
        // that follow give two samples each, which makes the 28 of a 16-byte block.
        data.push_back(0x00);
        data.push_back(f);
        data.insert(data.end(), 14, 0x77);
    }
    std::memcpy(kt2rt::guestPointer(kSource), data.data(), data.size());
}

// Three blocks decoded one by one: low nibbles come first, nibbles are signed and shifted
// arithmetically, the filter predicts from the two previous samples across block borders, and a
// loop end goes back to the loop-start block, not to the first one.
TEST_F(SasTest, VagBlocksDecodeNibbleOrderSignFilterAndLoopStart) {
    const u8 blocks[3][16] = {
        // shift 0, no filter: 1, -1, zeros, then 1 and 2 (x 4096) in the last byte.
        {0x00, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21},
        // loop start; filter 2 {115, 52}, shift 4: -1, -8, 0, ...
        {0x24, 6, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // loop end; no filter, shift 1: -1, -7, 0, ...
        {0x01, 3, 0x9F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::memcpy(kt2rt::guestPointer(kSource), blocks, sizeof blocks);
    m::VagDecoder d;
    // The last argument turns looping on; without it the flag 3 in the third block would not lead
    // back to the second.
    d.reset(kSource, sizeof blocks, true);
    ASSERT_FALSE(d.ended);

    ASSERT_TRUE(d.decodeBlock());
    EXPECT_EQ(d.samples[0], 4096);
    EXPECT_EQ(d.samples[1], -4096);
    EXPECT_EQ(d.samples[2], 0);
    EXPECT_EQ(d.samples[26], 4096);
    EXPECT_EQ(d.samples[27], 8192);

    ASSERT_TRUE(d.decodeBlock());
    // (115 x 8192 - 52 x 4096) >> 6 = 11392, and -4096 >> 4 = -256.
    EXPECT_EQ(d.samples[0], 11136);
    // (115 x 11136 - 52 x 8192) >> 6 = 13354, and -32768 >> 4 = -2048.
    EXPECT_EQ(d.samples[1], 11306);
    // (115 x 11306 - 52 x 11136) >> 6 rounds down to 11267.
    EXPECT_EQ(d.samples[2], 11267);
    // Recorded while decoding the block with flag 6; the loop end uses it later.
    EXPECT_EQ(d.loopStartBlock, 1);

    ASSERT_TRUE(d.decodeBlock());
    EXPECT_EQ(d.samples[0], -2048);
    EXPECT_EQ(d.samples[1], -14336);
    EXPECT_EQ(d.samples[2], 0);

    // Back to the loop start, with the history the loop end left (all zero).
    ASSERT_TRUE(d.decodeBlock());
    // The same block gave 11136 the first time. With a zero history the filter adds nothing, and
    // only the nibble's -256 is left.
    EXPECT_EQ(d.samples[0], -256);
    EXPECT_EQ(d.samples[1], -2508); // -2048 + ((115 x -256) >> 6)
    // The decoder has just done block 1 again, so its position is now the block after it.
    EXPECT_EQ(d.block, 2);
}

TEST_F(SasTest, AKeyedOnVagVoiceWaitsThenRisesWithItsAttack) {
    init(64);
    writeVag({0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(sas(kSetVoice, {0, kSource, 8 * 16, 0}), 0u);
    // Flag 1 sets only the attack rate, slow enough for single steps to be seen in the output.
    ASSERT_EQ(sas(kSetAdsr, {0, 1, 0x1000000, 0, 0, 0}), 0u);
    ASSERT_EQ(sas(kKeyOn, {0}), 0u);
    EXPECT_EQ(sas(kKeyOn, {0}), 0x80420016u) << "already keyed on";
    // A grain of 64 gives 128 values, because left and right samples alternate; sample i is at 2 *
    // i.
    const std::vector<s16> out = render(128);
    for (int i = 0; i <= 32; ++i) EXPECT_EQ(out[2 * i], 0) << i;
    // Each attack step adds 0x1000000: envelope 512, 1024, 1536 of 32768.
    EXPECT_EQ(out[2 * 33], 448);
    EXPECT_EQ(out[2 * 33 + 1], 448);
    EXPECT_EQ(out[2 * 34], 896);
    EXPECT_EQ(out[2 * 35], 1344);
    // Sample 32 still plays at height 0 and steps afterwards, so samples 32 to 63 make 32 steps.
    EXPECT_EQ(sas(kGetEnvelopeHeight, {0}), 32u * 0x1000000);
}

// A linear decay that steps below zero, under a sustain level lower still, keeps the voice in its
// decay below zero: it reads as height 0 and is silent, not inverted and louder than full.
TEST_F(SasTest, AnEnvelopeBelowZeroReadsAndSoundsAsSilence) {
    init(64);
    writePcm(std::vector<s16>(256, 1000));
    ASSERT_EQ(sas(kSetVoicePcm, {0, kSource, 256, 0}), 0u);
    // Flags 3 set attack and decay together: the attack is over in one step, and the decay is the
    // fastest there is.
    ASSERT_EQ(sas(kSetAdsr, {0, 3, 0x40000000, 0x7FFFFFFF, 0, 0}), 0u);
    // As a signed level this is far below zero, so the decay does not reach it and hand over to
    // the sustain phase.
    ASSERT_EQ(sas(kSetSl, {0, 0x80000000}), 0u);
    ASSERT_EQ(sas(kKeyOn, {0}), 0u);
    // The first grain takes in the key-on delay and the attack, so that the next one is decay from
    // its first sample.
    render(128);
    const std::vector<s16> out = render(128);
    // Makes sure that the stored height really is negative; otherwise the zeros below would prove
    // nothing.
    ASSERT_LT(m::sasCore().voices[0].envelope.height, 0);
    EXPECT_EQ(m::sasCore().voices[0].envelope.phase, 3);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(sas(kGetEnvelopeHeight, {0}), 0u);
    // Writes the heights as 32-bit words, voice 0 first, and must hide a negative height just as
    // the single query does.
    ASSERT_EQ(sas(kGetAllEnvelopeHeights, {kGrainOut}), 0u);
    u32 h;
    std::memcpy(&h, kt2rt::guestPointer(kGrainOut), 4);
    EXPECT_EQ(h, 0u);
}

TEST_F(SasTest, VagLoopFlagsRepeatWhileLoopIsSetAndTheVoiceEndsOtherwise) {
    for (u32 loop : {0u, 1u}) {
        // Gives each pass a fresh core, since a voice still keyed on from the pass before would
        // refuse the key-on.
        SetUp();
        init(64);
        writeVag({6, 3});
        ASSERT_EQ(sas(kSetVoice, {0, kSource, 32, loop}), 0u);
        fullEnvelope(0);
        ASSERT_EQ(sas(kKeyOn, {0}), 0u);
        // The two blocks hold 56 samples, and the delay uses about half of this grain, so the data
        // cannot run out before the next one.
        render(128);
        EXPECT_EQ(sas(kGetEndFlag) & 1, 0u) << loop;
        std::vector<s16> out = render(128);
        if (loop == 0) {
            EXPECT_EQ(sas(kGetEndFlag) & 1, 1u) << "set after the grain in which its data ended";
            EXPECT_EQ(sas(kGetEnvelopeHeight, {0}), 0u);
            continue;
        }
        // Twenty grains are 1280 samples, more than 22 times the length of the source, so only a
        // working loop can still be heard.
        for (int i = 0; i < 20; ++i) out = render(128);
        EXPECT_EQ(sas(kGetEndFlag) & 1, 0u);
        EXPECT_EQ(out[126], 28672) << "still playing the loop";
    }
}

TEST_F(SasTest, PcmVoicesPlayOnceOrLoopFromTheirLoopStart) {
    // 0xFFFFFFFF means no loop, and 0 loops back to the first sample.
    for (u32 loopStart : {0xFFFFFFFFu, 0u}) {
        SetUp();
        init(64);
        writePcm(std::vector<s16>(8, 1000));
        ASSERT_EQ(sas(kSetVoicePcm, {0, kSource, 8, loopStart}), 0u);
        fullEnvelope(0);
        ASSERT_EQ(sas(kKeyOn, {0}), 0u);
        const std::vector<s16> out = render(128);
        const bool loops = loopStart == 0;
        // Eight samples end well inside the first grain even after the delay, so one render is
        // enough to see the flag.
        EXPECT_EQ(sas(kGetEndFlag) & 1, loops ? 0u : 1u);
        EXPECT_EQ(out[126], loops ? 1000 : 0);
    }
}

TEST_F(SasTest, PitchStepsThroughTheSourceAndInterpolatesBetweenSamples) {
    // The envelope opens at output sample 33 in every case; a slow pitch skips fewer samples at
    // key on, so it is further into the source by then.
    struct Case {
        u32 pitch;
        s16 first; // output sample 33 of a ramp rising 100 per source sample
        s16 step;  // increase per output sample
    };
    // A pitch of 4096 moves one source sample for each output sample. At 2048 the voice has
    // reached source position 8.5 by sample 33, halfway between 800 and 900, which gives 850 and
    // then steps of 50.
    const Case cases[] = {{4096, 100, 100}, {8192, 200, 200}, {2048, 850, 50}};
    std::vector<s16> ramp;
    for (int i = 0; i < 200; ++i) ramp.push_back(static_cast<s16>(100 * i));
    for (const Case& t : cases) {
        SetUp();
        init(64);
        writePcm(ramp);
        ASSERT_EQ(sas(kSetVoicePcm, {0, kSource, 200, 0}), 0u);
        ASSERT_EQ(sas(kSetPitch, {0, t.pitch}), 0u);
        fullEnvelope(0);
        ASSERT_EQ(sas(kKeyOn, {0}), 0u);
        const std::vector<s16> out = render(128);
        // At the slow pitch the source is already at 800 here, so only the closed envelope makes
        // this zero.
        EXPECT_EQ(out[2 * 32], 0) << t.pitch;
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(out[2 * (33 + j)], t.first + t.step * j) << t.pitch << " " << j;
    }
}

TEST_F(SasTest, NoiseAtTheHighestFrequencyChangesEverySample) {
    init(64);
    // No source is set: the noise takes its place. 63 is the highest value accepted, as 64 is
    // refused.
    ASSERT_EQ(sas(kSetNoise, {0, 63}), 0u);
    fullEnvelope(0);
    ASSERT_EQ(sas(kKeyOn, {0}), 0u);
    const std::vector<s16> out = render(128);
    // Starts after the delay and the attack step, where equal neighbours could only come from the
    // noise itself.
    for (int i = 34; i < 63; ++i) EXPECT_NE(out[2 * i], out[2 * i + 2]) << i;
    EXPECT_NE(out[2 * 63], 0);
}

TEST_F(SasTest, RawModeWritesFourPlanesAndNoReverb) {
    init(64, 1);
    writePcm(std::vector<s16>(64, 1000));
    ASSERT_EQ(sas(kSetVoicePcm, {0, kSource, 64, 0}), 0u);
    // Each volume differs, so every plane can be told apart: 4096 is full volume, which makes 2048
    // a half, 1024 a quarter and -4096 an inverted copy.
    ASSERT_EQ(sas(kSetVolume, {0, 4096, 2048, 1024, static_cast<u32>(-4096)}), 0u);
    // Reverb is switched on with full volumes, so any trace of it would change the exact values
    // expected below.
    ASSERT_EQ(sas(kRevVon, {1, 1}), 0u);
    ASSERT_EQ(sas(kRevType, {0}), 0u);
    ASSERT_EQ(sas(kRevEvol, {4096, 4096}), 0u);
    fullEnvelope(0);
    ASSERT_EQ(sas(kKeyOn, {0}), 0u);
    // Four planes of 64 two-byte samples take 512 bytes. The two bytes after them keep the 0x55
    // pattern if the core stops in time.
    std::memset(kt2rt::guestPointer(kGrainOut), 0x55, 8 * 64 + 2);
    const std::vector<s16> out = render(4 * 64 + 1);
    EXPECT_EQ(out[40], 1000);
    EXPECT_EQ(out[64 + 40], 500);
    EXPECT_EQ(out[128 + 40], 250);
    EXPECT_EQ(out[192 + 40], -1000);
    EXPECT_EQ(static_cast<u16>(out[256]), 0x5555u) << "8 × grain bytes, no more";
    // Mixing is refused in raw mode.
    EXPECT_EQ(sas(kSasCoreWithMix, {kGrainOut, 4096, 4096}), 0x80000004u);
}

TEST_F(SasTest, MixingKeepsOrReplacesTheGameSamples) {
    // No voice is playing, so the result is the game's own samples scaled by volume / 4096: 1000,
    // 500 and 0.
    for (u32 volume : {4096u, 2048u, 0u}) {
        SetUp();
        init(64);
        std::vector<s16> game(128, 1000);
        writePcm(game, kGrainOut);
        ASSERT_EQ(sas(kSasCoreWithMix, {kGrainOut, volume, volume}), 0u);
        s16 first[2];
        std::memcpy(first, kt2rt::guestPointer(kGrainOut), 4);
        EXPECT_EQ(first[0], static_cast<s16>(1000 * volume / 4096)) << volume;
        EXPECT_EQ(first[1], static_cast<s16>(1000 * volume / 4096)) << volume;
    }
    // Only 8 bytes are left below 0x0A000000, but a mixed grain of 64 needs 256.
    EXPECT_EQ(sas(kSasCoreWithMix, {0x0A000000 - 8, 4096, 4096}), 0x80420014u);
}

TEST_F(SasTest, Atrac3VoicesAreSilentAndMarkedInTheCoreArea) {
    init(64);
    EXPECT_EQ(sas(kSetVoiceAtrac3, {3, kSource}), 0u);
    u32 word = 0;
    // Each voice has 56 bytes in the core area, the first marked at offset 20, so the word for
    // voice 3 is at offset 188.
    std::memcpy(&word, kt2rt::guestPointer(kCore + 20 + 3 * 56), 4);
    EXPECT_EQ(word, kSource);
    // While the voice is bound, neither a second binding nor a PCM source may replace it.
    EXPECT_EQ(sas(kSetVoiceAtrac3, {3, kSource}), 0x80420040u);
    EXPECT_EQ(sas(kSetVoicePcm, {3, kSource, 16, 0}), 0x80420040u);
    // Voice 3 is bit 3 of the end flags, hence the mask 8.
    EXPECT_EQ(sas(kGetEndFlag) & 8, 0u) << "playing";
    EXPECT_EQ(render(128), std::vector<s16>(128, 0));
    // Unbinding also clears the word in guest memory, which is read again to show it.
    EXPECT_EQ(sas(kUnsetAtrac3, {3}), 0u);
    std::memcpy(&word, kt2rt::guestPointer(kCore + 20 + 3 * 56), 4);
    EXPECT_EQ(word, 0u);
}

} // namespace

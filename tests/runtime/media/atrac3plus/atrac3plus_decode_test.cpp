/*
 * Decodes synthetic frames with the native decoder and checks properties that can be worked out
 * without a reference decoder: where a tone or spectral line lands in frequency, how long a signal
 * rings on, and what a rejected frame does to its neighbours. Most tests pass a frame list to
 * decodeAll, which keeps one core for the whole list, so overlap and filter history carry from
 * frame to frame. They then slice the joined output at multiples of kFrameSamples. The last two
 * tests bypass the frame parser and call gain compensation and the inverse transform directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "atrac3plus_frames.h"
#include "frame_writer.h"
#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace {

using namespace kt2rt::media;
using namespace kt3test;

constexpr double kRate = 44100.0;

// Decodes frames one after another with one core; every output channel of every frame.
struct Decoded {
    std::vector<std::vector<float>> channels; // concatenated frames
    std::vector<bool> results;
};

// Handles one or two channels only, because the pointer array below has two slots. Output is
// appended for failed frames too, so frame k starts at sample k * kFrameSamples whatever the
// results were.
Decoded decodeAll(int channels, const std::vector<std::vector<u8>>& frames) {
    auto core = std::make_unique<NativeAtrac3PlusCore>();
    EXPECT_TRUE(core->configure(channels));
    Decoded d;
    d.channels.resize(static_cast<size_t>(channels));
    // The filler 7.0f makes samples the first decode leaves unwritten stand out instead of passing
    // for silence. Later frames reuse the buffers without refilling them.
    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels),
                                            std::vector<float>(kFrameSamples, 7.0f));
    for (const std::vector<u8>& frame : frames) {
        float* out[2] = {buffers[0].data(), channels == 2 ? buffers[1].data() : nullptr};
        d.results.push_back(decodeAtrac3PlusFrame(*core, frame.data(), frame.size(), out));
        for (int ch = 0; ch < channels; ++ch)
            d.channels[static_cast<size_t>(ch)].insert(d.channels[static_cast<size_t>(ch)].end(),
                                                       buffers[static_cast<size_t>(ch)].begin(),
                                                       buffers[static_cast<size_t>(ch)].end());
    }
    return d;
}

// Power of the signal at a frequency (Goertzel), per sample.
double goertzel(const float* x, size_t n, double frequency) {
    // The recurrence runs a two-pole resonator tuned to w over the samples and needs only its last
    // two states. Dividing by n squared makes the result independent of the length: a sine of
    // amplitude A at this frequency gives about A * A / 4.
    const double w = 2 * std::numbers::pi * frequency / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(n) * static_cast<double>(n));
}

TEST(Atrac3PlusDecode, ToneAppearsAtItsFrequencyAndContinuesAcrossFrames) {
    // Frequency 256 of band 0 is a quarter of the band: 0.25 x 44100 / 32 Hz.
    const std::vector<u8> frame = toneFrame(256, 40, 0);
    const Decoded d = decodeAll(1, std::vector<std::vector<u8>>(6, frame));
    for (bool ok : d.results) EXPECT_TRUE(ok);
    // The first two frames are skipped because the output is still building up from an empty
    // history. Three of the remaining four are measured.
    const float* steady = d.channels[0].data() + 2 * kFrameSamples;
    const size_t n = 3 * kFrameSamples;
    const double expected = 0.25 * kRate / 32;
    const double at = goertzel(steady, n, expected);
    EXPECT_GT(at, 1e-6);
    // The tone is at about 344.5 Hz, so the first three probes are near 172, 517 and 1034 Hz. Each
    // must hold less than a thousandth of the tone's power, which is 30 dB down.
    for (double other : {expected * 0.5, expected * 1.5, expected * 3, 5000.0, 12000.0})
        EXPECT_LT(goertzel(steady, n, other), at * 1e-3) << other;
    // A continuous sine: no step at the frame joins larger than the steps inside frames.
    double inside = 0, joins = 0;
    // Starting at 1 gives each sample a predecessor. When i is a multiple of kFrameSamples the
    // step crosses from the last sample of one frame to the first of the next, so three frames
    // contain two joins.
    for (size_t i = 1; i < n; ++i) {
        const double step = std::fabs(steady[i] - steady[i - 1]);
        (i % kFrameSamples == 0 ? joins : inside) =
            std::max(i % kFrameSamples == 0 ? joins : inside, step);
    }
    EXPECT_LE(joins, inside * 1.05);
}

TEST(Atrac3PlusDecode, SpectralLineLandsInItsSubband) {
    // A subband is 1378.125 Hz wide. Subband 5 spans about 6891 to 8269 Hz, and the margin of a
    // tenth of a band on each side widens the accepted range to about 6753 to 8407 Hz.
    for (int subband : {2, 5, 11}) {
        SCOPED_TRACE(subband);
        const Decoded d = decodeAll(1, std::vector<std::vector<u8>>(4, lineFrame(subband, 40, 20)));
        const float* x = d.channels[0].data() + 2 * kFrameSamples;
        // Energy by frequency over the steady frames; the band is [sb, sb + 1] x 44100 / 32.
        double inBand = 0, total = 0;
        // The 50 Hz grid samples the spectrum rather than integrating it, so only the ratio of the
        // two sums means anything, not their size.
        for (double f = 50; f < kRate / 2; f += 50) {
            const double p = goertzel(x, 2 * kFrameSamples, f);
            total += p;
            if (f >= (subband - 0.1) * kRate / 32 && f <= (subband + 1.1) * kRate / 32) inBand += p;
        }
        EXPECT_GT(total, 0);
        EXPECT_GT(inBand, 0.95 * total);
    }
}

TEST(Atrac3PlusDecode, SilenceDecaysToExactZeros) {
    // Frame 0 carries the line and frames 1 to 4 are silent, so whatever is heard after frame 0
    // comes from state kept in the core.
    std::vector<std::vector<u8>> frames = {lineFrame(5, 40, 20)};
    for (int i = 0; i < 4; ++i) frames.push_back(silentFrame());
    const Decoded d = decodeAll(1, frames);
    const std::vector<float>& x = d.channels[0];
    // Gives the index of the last sample in a frame that is not exactly zero, or -1 for a frame of
    // zeros. There is no tolerance: a tiny residue counts as sound.
    auto lastNonZero = [&](int frame) {
        int last = -1;
        for (int i = 0; i < kFrameSamples; ++i)
            if (x[static_cast<size_t>(frame * kFrameSamples + i)] != 0.0f) last = i;
        return last;
    };
    // The limit of 23 * 16 is 368 samples. Frame 1 must still sound beyond it, frame 2 must fall
    // silent before it, and frames 3 and 4 must be all zeros.
    EXPECT_GT(lastNonZero(0), 0);
    EXPECT_GT(lastNonZero(1), 23 * 16); // the overlap of the line frame
    EXPECT_GE(lastNonZero(2), 0);
    EXPECT_LT(lastNonZero(2), 23 * 16); // only the filter history
    EXPECT_EQ(lastNonZero(3), -1);
    EXPECT_EQ(lastNonZero(4), -1);
}

TEST(Atrac3PlusDecode, FramesEndingEarlyLeaveTheOtherChannelsZero) {
    auto core = std::make_unique<NativeAtrac3PlusCore>();
    ASSERT_TRUE(core->configure(3)); // stereo unit, then mono unit
    // The buffers start at 1 so that zeros in c prove the decoder wrote them.
    std::vector<float> a(kFrameSamples, 1), b(kFrameSamples, 1), c(kFrameSamples, 1);
    float* out[3] = {a.data(), b.data(), c.data()};
    // In bits this is 0 11 00000: the clear start bit, then unit type 3, which ends the frame
    // before the first unit.
    const u8 endOnly[] = {0x60};
    EXPECT_TRUE(decodeAtrac3PlusFrame(*core, endOnly, 1, out));
    EXPECT_EQ(c, std::vector<float>(kFrameSamples, 0.0f));
    // A rejected channel count also takes the core out of use: the frame that decoded a moment ago
    // now fails.
    EXPECT_FALSE(core->configure(5));
    EXPECT_FALSE(decodeAtrac3PlusFrame(*core, endOnly, 1, out));
    for (int channels : {1, 2, 3, 4, 6, 7, 8}) EXPECT_TRUE(core->configure(channels)) << channels;
    for (int channels : {0, 5, 9, -1}) EXPECT_FALSE(core->configure(channels)) << channels;
}

TEST(Atrac3PlusDecode, DamagedFramesGiveSilenceAndLeaveTheNextFrameIntact) {
    std::mt19937 rng(7);
    const std::vector<u8> good1 = writeFrame({randomUnit(rng, 1)}, kRandomFrameBytes, rng);
    const std::vector<u8> good2 = writeFrame({randomUnit(rng, 1)}, kRandomFrameBytes, rng);
    // The reference run has good2 directly after good1. The runs below put a damaged frame between
    // them and still expect the same samples, so a failed frame must neither clear nor advance the
    // state that good1 left.
    const Decoded clean = decodeAll(1, {good1, good2});
    ASSERT_TRUE(clean.results[0] && clean.results[1]);
    for (const DamagedFrame& bad : damagedFrames()) {
        SCOPED_TRACE(bad.name);
        const Decoded d = decodeAll(bad.channels, {good1, bad.bytes, good2});
        if (bad.channels != 1) {
            EXPECT_FALSE(d.results[0]); // a mono frame for a stereo core
            continue;
        }
        EXPECT_FALSE(d.results[1]);
        const std::vector<float> badOut(d.channels[0].begin() + kFrameSamples,
                                        d.channels[0].begin() + 2 * kFrameSamples);
        EXPECT_EQ(badOut, std::vector<float>(kFrameSamples, 0.0f));
        EXPECT_TRUE(d.results[2]);
        const std::vector<float> after(d.channels[0].begin() + 2 * kFrameSamples,
                                       d.channels[0].end());
        const std::vector<float> expected(clean.channels[0].begin() + kFrameSamples,
                                          clean.channels[0].end());
        EXPECT_EQ(after, expected);
    }
}

TEST(Atrac3PlusDecode, GainCompensationScalesAndInterpolates) {
    std::vector<float> in(256), overlap(128), out(128);
    // The values cycle through 1 to 7, so a wrong index or factor changes the result.
    for (int i = 0; i < 256; ++i) in[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i % 7);
    for (int i = 0; i < 128; ++i) overlap[static_cast<size_t>(i)] = 0.5f;
    const std::vector<float> saved = overlap;
    GainPoints none, now, next;
    // Without gain points the call is a plain overlap-add: the first half of the input plus the
    // stored overlap goes out, and the second half becomes the new overlap.
    applyGainCompensation(in.data(), overlap.data(), none, none, out.data());
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], in[static_cast<size_t>(i)] + 0.5f);
    EXPECT_EQ(overlap, std::vector<float>(in.begin() + 128, in.end()));
    // A point of level 7 (x 0.5) at location 2 scales samples 0-7, then moves to unity over 8-11;
    // the next frame's first level 5 scales the whole new half by 2.
    now.count = 1;
    now.level[0] = 7;
    now.location[0] = 2;
    next.count = 1;
    next.level[0] = 5;
    // The first call replaced the overlap, so it is put back before the second.
    overlap = saved;
    applyGainCompensation(in.data(), overlap.data(), now, next, out.data());
    const float step = std::pow(2.0f, 0.25f);
    float lev = 0.5f;
    // The next frame's factor applies to the input alone, while this frame's applies to the sum.
    // For i = 0 that is (1 * 2 + 0.5) * 0.5 = 1.25. Over samples 8 to 11 the factor runs 0.5,
    // 0.595, 0.707, 0.841, and it would reach 1 at sample 12, where scaling stops.
    for (int i = 0; i < 128; ++i) {
        const float base = in[static_cast<size_t>(i)] * 2.0f + 0.5f;
        float expected = base;
        if (i < 8) expected = base * 0.5f;
        else if (i < 12) expected = base * lev, lev *= step;
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], expected) << i;
    }
}

TEST(Atrac3PlusDecode, SteepWindowsZeroTheOuterSamples) {
    std::vector<float> in(128, 0.0f), out(256);
    in[3] = 1.0f;
    // Window argument 3 must give exact zeros in the first and last 32 samples. The single
    // coefficient at index 3 turns into a cosine of frequency 3 + 0.5, which the middle 64 samples
    // show unscaled.
    imdct256(in.data(), out.data(), 3, 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f);
    for (int i = 224; i < 256; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f);
    // Unwindowed in the middle: the plain cosine sum.
    for (int n = 96; n < 160; ++n)
        EXPECT_NEAR(out[static_cast<size_t>(n)],
                    std::cos(std::numbers::pi / 128 * (n + 64.5) * 3.5), 1e-5)
            << n;
}

} // namespace

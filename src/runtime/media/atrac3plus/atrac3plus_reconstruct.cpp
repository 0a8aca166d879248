// Reconstruction of one unpacked channel unit: dequantisation with power compensation and stereo
// processing, per subband a 256-point IMDCT (one 64-point complex FFT between two rotations) with
// its window shapes and gain compensation against the previous frame's overlap, tone synthesis
// overlapped across two frames, and the 16-band synthesis filter bank.
#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace kt2rt::media {

namespace {

Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

void addPowerCompensation(const ChannelUnit& unit, float* spectrum, int ch, int sb, int rng) {
    // The noise level and gain points come from the other channel when the subband is to be
    // swapped, because dequantiseUnit exchanges the two spectra after the noise is added. Word
    // lengths and scales stay with the channel whose lines are being filled.
    const int s = unit.type == 1 && unit.swapFlags[sb] ? 1 : 0;
    const ChannelParams& src = unit.channels[ch ^ s];
    const ChannelParams& own = unit.channels[ch];
    const int level = src.powerComp[kSubbandToPowerGroup[sb]];
    // Level 15 switches the noise off for this group of subbands.
    if (level == 15) return;
    float noise[kLinesPerSubband];
    for (int i = 0; i < kLinesPerSubband; ++i) noise[i] = kNoiseTable[(rng + i) & 1023];
    const GainPoints& g1 = src.gain[unit.slot][sb];
    const GainPoints& g2 = src.gain[1 - unit.slot][sb];
    // Finds how far gain control may amplify this subband, as a power of two, and lowers the noise
    // by it. Level 6 is neutral. With current level 4 and previous level 3, base is 2 and e is
    // max(2 - 3 + 6, 6 - 4) = 5, so the noise is divided by 32. e starts at 0, so noise is never
    // raised.
    const int base = g1.count > 0 ? 6 - g1.level[0] : 0;
    int e = 0;
    for (int i = 0; i < g2.count; ++i) e = std::max(e, base - g2.level[i] + 6);
    for (int i = 0; i < g1.count; ++i) e = std::max(e, 6 - g1.level[i]);
    const float groupLevel = kPowerCompLevels[level] / std::ldexp(1.0f, e);
    // Subband 0 leaves out its first two quant units. Units with word length 0 get no noise either
    // and stay silent.
    for (int q = kSubbandToQu[sb] + (sb == 0 ? 2 : 0); q < kSubbandToQu[sb + 1]; ++q) {
        const int wl = own.wordLength[q];
        if (wl <= 0) continue;
        const float f = kScaleFactors[own.scaleIndex[q]] * kMantissaScale[wl] /
                        std::ldexp(1.0f, wl) * groupLevel;
        float* lines = spectrum + kQuLinePos[q];
        // Every quant unit starts again at noise[0], so units of one subband share the same noise
        // sequence.
        for (int i = 0; i < kQuLinePos[q + 1] - kQuLinePos[q]; ++i) lines[i] += noise[i] * f;
    }
}

void renderWaves(const ToneSlot& slot, const ToneBand& band, const ToneEnvelope& env, bool invert,
                 int offset, float* region) {
    const SignalTables& t = signalTables();
    for (int w = band.firstWave; w < band.firstWave + band.waveCount && w < kMaxToneWaves; ++w) {
        const ToneWave& wave = slot.waves[w];
        const float amp =
            t.toneAmplitude[wave.scale & 63] *
            (slot.amplitudeMode == 1 ? 1.0f : static_cast<float>(wave.amplitude + 1) / 15.13f);
        // A phase step is 64 of the 2048 table positions. Offset 0 starts 128 samples early, so
        // the wave reaches its coded phase exactly where the next frame's call with offset 128
        // begins. Phase 1 and frequency 10 start at 832 and arrive at 64 after 128 samples.
        int pos = (wave.phase * 64 - (offset ^ 128) * wave.frequency) & 2047;
        for (int i = 0; i < kLinesPerSubband; ++i) {
            region[i] = static_cast<float>(static_cast<double>(region[i]) +
                                           static_cast<double>(t.sineTable[pos]) *
                                               static_cast<double>(amp));
            pos = (pos + wave.frequency) & 2047;
        }
    }
    if (invert) {
        for (int i = 0; i < kLinesPerSubband; ++i) region[i] = -region[i];
    }
    if (env.hasStart) {
        // Envelope positions count units of 4 samples over a 256-sample span, and offset selects
        // which half region covers. Start 40 at offset 128 gives p = 32: samples 0 to 31 are
        // cleared and 32 to 35 fade in.
        const int p = 4 * env.start - offset;
        if (p >= 1 && p <= 128) {
            std::fill(region, region + p, 0.0f);
            // If start and stop coincide, only the stop ramp is applied, so the same four samples
            // are not weighted twice.
            if (!(env.hasStop && env.stop == env.start)) {
                for (int k = 0; k < 4 && p + k < 128; ++k) region[p + k] *= t.hannWindow[32 * k];
            }
        }
    }
    if (env.hasStop) {
        const int p = 4 * env.stop - offset;
        // The upper bound keeps the four-sample ramp inside the region. Stop 40 at offset 128
        // fades samples 32 to 35 and clears from 36 on.
        if (p >= -3 && p <= 124) {
            if (p >= 0) {
                for (int k = 0; k < 4; ++k) region[p + k] *= t.hannWindow[96 - 32 * k];
            }
            std::fill(region + p + 4, region + kLinesPerSubband, 0.0f);
        }
    }
}

void synthesiseTones(ChannelUnit& unit, int ch, int sb, float* out) {
    const SignalTables& t = signalTables();
    // Output runs one frame behind the parsed data: the second half of the previous frame's tones
    // overlaps the first half of the newly parsed ones.
    const int cur = unit.slot, prev = 1 - unit.slot;
    ToneBand& now = unit.channels[ch].tones[prev][sb];
    ToneBand& next = unit.channels[ch].tones[cur][sb];
    ToneEnvelope& ne = next.envelope;
    // Joins the coded envelopes of two frames into one on a 0 to 63 scale. A start in the new
    // frame moves up by 32 into the second half: 10 becomes 42, silent in this call and 40 samples
    // into the region in the next. The result stays in next.envelope, which the following frame
    // reads as now.envelope.
    if (next.pending.hasStart && next.pending.start < next.pending.stop) {
        ne.hasStart = 1, ne.start = next.pending.start + 32;
    } else if (now.pending.hasStart) {
        ne.hasStart = 1, ne.start = now.pending.start;
    } else {
        ne.hasStart = 0, ne.start = 0;
    }
    // The older stop counts only if it does not come before the start chosen above; otherwise the
    // newer one applies, moved up by 32. Without either, 64 lies past the end of the span.
    if (now.pending.hasStop && now.pending.stop >= ne.start) {
        ne.hasStop = 1, ne.stop = now.pending.stop;
    } else if (next.pending.hasStop) {
        ne.hasStop = 1, ne.stop = next.pending.stop + 32;
    } else {
        ne.hasStop = 0, ne.stop = 64;
    }
    const bool visibleNow = now.envelope.stop >= 32;
    const bool visibleNext = ne.start < 32;
    const bool nowWaves = now.waveCount > 0, nextWaves = next.waveCount > 0;
    float region1[kLinesPerSubband] = {};
    float region2[kLinesPerSubband] = {};
    // The mask with ch means inversion can only affect channel 1.
    if (nowWaves && visibleNow) {
        renderWaves(unit.toneSlots[prev], now, now.envelope,
                    (unit.toneSlots[prev].inverted[sb] & ch) != 0, 128, region1);
    }
    if (nextWaves && visibleNext) {
        renderWaves(unit.toneSlots[cur], next, ne, (unit.toneSlots[cur].inverted[sb] & ch) != 0, 0,
                    region2);
    }
    // Two audible sets of waves are crossfaded with the halves of the Hann window. A set that
    // sounds alone is faded only if its envelope has no stop, or no start, to shape that edge.
    const bool both = nowWaves && nextWaves && visibleNow && visibleNext;
    const bool fadeOut = both || (nowWaves && !now.envelope.hasStop);
    const bool fadeIn = both || (nextWaves && !ne.hasStart);
    for (int i = 0; i < kLinesPerSubband; ++i) {
        if (fadeOut) region1[i] *= t.hannWindow[128 + i];
        if (fadeIn) region2[i] *= t.hannWindow[i];
        // Adds to the subband signal already in out, so this has to run after
        // applyGainCompensation has written it.
        out[i] += region1[i] + region2[i];
    }
}

} // namespace

void dequantiseUnit(const ChannelUnit& unit, float (*spectrum)[kFrameSamples], int channelCount) {
    // Lines without coded coefficients keep this zero, and a muted unit returns pure silence.
    for (int ch = 0; ch < channelCount; ++ch) std::fill_n(spectrum[ch], kFrameSamples, 0.0f);
    if (unit.muted) return;
    int sum = 0;
    for (int q = 0; q < unit.codedQuantUnits; ++q)
        sum += unit.channels[0].scaleIndex[q] + unit.channels[1].scaleIndex[q];
    int rng[kSubbands] = {};
    // The noise start depends on the scale indexes of both channels, so both get the same sequence
    // in a subband. The mask leaves a multiple of 4 below 1024: sum 1000 in subband 1 gives 1128,
    // then 104.
    for (int sb = 0; sb < unit.codedSubbands; ++sb) rng[sb] = (sum + 128 * sb) & 0x3fc;
    for (int ch = 0; ch < channelCount; ++ch) {
        const ChannelParams& c = unit.channels[ch];
        for (int q = 0; q < unit.codedQuantUnits; ++q) {
            const int wl = c.wordLength[q];
            if (wl <= 0) continue;
            const float factor = kScaleFactors[c.scaleIndex[q]] * kMantissaScale[wl];
            for (int i = kQuLinePos[q]; i < kQuLinePos[q + 1]; ++i)
                spectrum[ch][i] = c.coefficients[i] * factor;
        }
        // Must follow the loop above, which assigns the lines and would overwrite any noise added
        // earlier.
        for (int sb = 0; sb < unit.codedSubbands; ++sb)
            addPowerCompensation(unit, spectrum[ch], ch, sb, rng[sb]);
    }
    if (unit.type == 1 && channelCount == 2) {
        for (int sb = 0; sb < unit.codedSubbands; ++sb) {
            float* left = spectrum[0] + sb * kLinesPerSubband;
            float* right = spectrum[1] + sb * kLinesPerSubband;
            // Swap first, then negate: the sign change applies to what ends up in the second
            // channel.
            if (unit.swapFlags[sb]) std::swap_ranges(left, left + kLinesPerSubband, right);
            if (unit.negateFlags[sb]) {
                for (int i = 0; i < kLinesPerSubband; ++i) right[i] = -right[i];
            }
        }
    }
}

void imdct256(const float* in, float* out, int windowId, int subband) {
    const SignalTables& t = signalTables();
    float x[128];
    // Odd subbands are stored with their lines in reverse order, so they are turned round before
    // the transform.
    for (int k = 0; k < 128; ++k) x[k] = (subband & 1) ? in[127 - k] : in[k];
    Complex z[64];
    // Packs 128 real lines into 64 complex values, pairing even lines from the bottom with odd
    // lines from the top, and applies the first rotation.
    for (int k = 0; k < 64; ++k) z[k] = mul({x[2 * k], x[127 - 2 * k]}, t.imdctTwiddle[k]);
    for (int k = 0; k < 64; ++k) {
        // The comparison swaps each pair once; without it the second visit would undo the first.
        if (k < t.bitReverse6[k]) std::swap(z[k], z[t.bitReverse6[k]]);
    }
    for (int size = 2; size <= 64; size *= 2) {
        const int half = size / 2;
        for (int start = 0; start < 64; start += size) {
            for (int j = 0; j < half; ++j) {
                // One root table serves all six passes by stepping 64 / size entries: at size 8, j
                // = 3 uses root 24.
                const Complex w = t.fftRoots[j * 64 / size];
                const Complex a = z[start + j];
                const Complex b = mul(w, z[start + j + half]);
                z[start + j] = {a.re + b.re, a.im + b.im};
                z[start + j + half] = {a.re - b.re, a.im - b.im};
            }
        }
    }
    float h[128];
    for (int k = 0; k < 64; ++k) {
        const Complex y = mul(z[k], t.imdctTwiddle[k]);
        h[2 * k] = y.re;
        h[127 - 2 * k] = -y.im;
    }
    // Unfolds 128 values to 256 by symmetry: the first half is odd about its centre and the second
    // half even. This is what lets the overlap with the neighbouring frame cancel the aliasing.
    for (int n = 0; n < 64; ++n) out[n] = h[64 + n];
    for (int n = 0; n < 128; ++n) out[64 + n] = -h[127 - n];
    for (int n = 0; n < 64; ++n) out[192 + n] = -h[n];
    // Bit 1 shapes the first half and bit 0 the second. The steep shape is 32 zeros, a 64-sample
    // slope and 32 samples at full weight; the other slopes over all 128.
    if (windowId & 2) {
        std::fill(out, out + 32, 0.0f);
        for (int i = 0; i < 64; ++i) out[32 + i] *= t.sineWindow64[i];
    } else {
        for (int i = 0; i < 128; ++i) out[i] *= t.sineWindow128[i];
    }
    if (windowId & 1) {
        for (int i = 0; i < 64; ++i) out[160 + i] *= t.sineWindow64[63 - i];
        std::fill(out + 224, out + 256, 0.0f);
    } else {
        for (int i = 0; i < 128; ++i) out[128 + i] *= t.sineWindow128[127 - i];
    }
}

void applyGainCompensation(const float* in, float* overlap, const GainPoints& gainNow,
                           const GainPoints& gainNext, float* out) {
    const SignalTables& t = signalTables();
    // The new half was coded with the next frame's first level already in force, so that level
    // scales all of it before the overlap is added.
    const float scale = gainNext.count > 0 ? t.gainLevel[gainNext.level[0] & 15] : 1.0f;
    int pos = 0;
    // Each point holds its level up to 4 * location, then moves to the next level in four steps;
    // the last moves to the neutral 6. One point with location 5 and level 4 scales samples 0 to
    // 19, ramps over 20 to 23 and leaves the rest unscaled.
    for (int i = 0; i < gainNow.count; ++i) {
        const int end = std::min(4 * gainNow.location[i], kLinesPerSubband);
        float lev = t.gainLevel[gainNow.level[i] & 15];
        const int nextLevel = i + 1 < gainNow.count ? gainNow.level[i + 1] : 6;
        // Levels 0 to 15 differ by -15 to 15, which the added 15 turns into table index 0 to 30.
        const float step = t.gainStep[std::clamp(nextLevel - gainNow.level[i] + 15, 0, 30)];
        for (; pos < end; ++pos) out[pos] = (in[pos] * scale + overlap[pos]) * lev;
        for (int k = 0; k < 4 && pos < kLinesPerSubband; ++k, ++pos) {
            out[pos] = (in[pos] * scale + overlap[pos]) * lev;
            lev *= step;
        }
    }
    for (; pos < kLinesPerSubband; ++pos) out[pos] = in[pos] * scale + overlap[pos];
    // Must come last, as the sums above still need the old overlap. The stored half carries no
    // gain yet; it gets it in the next call, when gainNext has become gainNow.
    std::copy_n(in + 128, kLinesPerSubband, overlap);
}

void ipqfSynthesis(IpqfHistory& history, const float* in, float* out) {
    const SignalTables& t = signalTables();
    std::fill_n(out, kFrameSamples, 0.0f);
    for (int s = 0; s < kLinesPerSubband; ++s) {
        float x[16];
        // Takes one sample from each of the 16 subbands; every pass of the outer loop turns them
        // into 16 output samples.
        for (int h = 0; h < 16; ++h) x[h] = in[128 * h + s];
        float d[16];
        for (int r = 0; r < 16; ++r) {
            float sum = 0;
            for (int h = 0; h < 16; ++h) sum += x[h] * t.ipqfMatrix[r][h];
            d[r] = sum;
        }
        // The history is a ring of 24 entries with the newest at p. It moves backwards, so p + 1
        // is the entry one step older.
        const int p = history.position;
        for (int i = 0; i < 8; ++i) {
            history.even[p][i] = d[8 + i];
            history.odd[p][i] = d[7 - i];
        }
        float* o = out + 16 * s;
        // Twelve taps use the whole ring: even ages from one half of the matrix output, odd ages
        // from the other. Output samples 8 to 15 read the same entries mirrored with their own
        // coefficients.
        for (int tap = 0; tap < 12; ++tap) {
            const float* even = history.even[(p + 2 * tap) % 24];
            const float* odd = history.odd[(p + 2 * tap + 1) % 24];
            for (int i = 0; i < 8; ++i) {
                o[i] += kIpqfCoeffs1[tap][i] * even[i] + t.ipqfCoeffs2[tap][i] * odd[i];
                o[8 + i] +=
                    kIpqfCoeffs1[tap][8 + i] * even[7 - i] + t.ipqfCoeffs2[tap][8 + i] * odd[7 - i];
            }
        }
        history.position = (p + 23) % 24;
    }
}

// Turns the dequantised spectrum into output samples per channel: IMDCT, gain compensation with
// overlap, tones, then the filter bank. Overlap, filter history and the two slots persist in the
// unit, so units must be processed in stream order.
void synthesiseUnit(NativeAtrac3PlusCore& core, ChannelUnit& unit, int channelCount) {
    const int cur = unit.slot, prev = 1 - unit.slot;
    for (int ch = 0; ch < channelCount; ++ch) {
        ChannelParams& c = unit.channels[ch];
        for (int sb = 0; sb < unit.subbandCount; ++sb) {
            // The previous frame's shape goes into bit 1, for the first half, and the current one
            // into bit 0, so adjoining halves of two frames use matching slopes.
            const int windowId = c.windowShape[cur][sb] + 2 * c.windowShape[prev][sb];
            imdct256(core.spectrum[ch] + sb * kLinesPerSubband, core.imdctOut, windowId, sb);
            applyGainCompensation(core.imdctOut, unit.overlap[ch] + sb * kLinesPerSubband,
                                  c.gain[prev][sb], c.gain[cur][sb],
                                  core.timeSignal[ch] + sb * kLinesPerSubband);
        }
        // Clearing the overlap as well keeps old samples from sounding when a later frame uses
        // these subbands again.
        for (int sb = unit.subbandCount; sb < kSubbands; ++sb) {
            std::fill_n(unit.overlap[ch] + sb * kLinesPerSubband, kLinesPerSubband, 0.0f);
            std::fill_n(core.timeSignal[ch] + sb * kLinesPerSubband, kLinesPerSubband, 0.0f);
        }
        // The previous slot is tested too, because its tones still have their second half to play
        // after the current frame has stopped sending any.
        if (unit.toneSlots[cur].present || unit.toneSlots[prev].present) {
            for (int sb = 0; sb < unit.subbandCount; ++sb) {
                if (c.tones[cur][sb].waveCount > 0 || c.tones[prev][sb].waveCount > 0) {
                    synthesiseTones(unit, ch, sb, core.timeSignal[ch] + sb * kLinesPerSubband);
                }
            }
        }
        ipqfSynthesis(unit.synthesis[ch], core.timeSignal[ch], core.unitOut[ch]);
    }
    // Flipped only after all channels are done, since each reads both slots. The current data
    // becomes the previous frame, and the next parse overwrites the older slot.
    unit.slot = 1 - unit.slot;
}

} // namespace kt2rt::media

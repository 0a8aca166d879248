// Gain-control points and tone parameters of a channel unit.
//
// GainControl := present (1) [codedBands-1 (4) [bandCount-1 (4)] counts levels locations]
// Tones := present (1) [amplitudeMode (1) bandCount-1 (TN0) [shared swapped inverted]
//          per channel: envelopes waveCounts frequencies amplitudes phases]
#include <algorithm>
#include <cstdlib>

#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace kt2rt::media {

namespace {

int readTable(BitReader& r, int index) {
    return readVlc(r, codeTables()[static_cast<size_t>(index)]);
}
// The numbers given to gc and tn are offsets inside the gain and tone groups of one shared table
// list, so the order of codeTables() is tied to the literal indexes used below.
int gc(BitReader& r, int n) { return readTable(r, kVlcGain + n); }
int tn(BitReader& r, int n) { return readTable(r, kVlcTone + n); }

// Index of the highest set bit, so 15 gives 3. Both 0 and 1 give 0, which means the callers' "+ 1"
// asks for at least one bit.
int log2Floor(int v) {
    int l = 0;
    while (v > 1) v >>= 1, ++l;
    return l;
}

// --- Gain control ------------------------------------------------------------------------------

bool readGainCounts(BitReader& r, GainPoints* gain, const GainPoints* ref, int ch, int n) {
    // Counts come first in the stream because the level and location loops run up to them. ch 1
    // may predict from ref, which holds channel 0's points of the same slot.
    const int mode = static_cast<int>(r.readBits(2));
    switch (mode) {
    case 0:
        for (int sb = 0; sb < n; ++sb) gain[sb].count = static_cast<int>(r.readBits(3));
        break;
    case 1:
        for (int sb = 0; sb < n; ++sb) gain[sb].count = gc(r, 0);
        break;
    case 2:
        if (ch == 1) {
            // Deltas wrap modulo 8, so a reference count of 6 plus a coded 3 gives 1. A decrease
            // is therefore coded as its wrapped counterpart.
            for (int sb = 0; sb < n; ++sb) gain[sb].count = (ref[sb].count + gc(r, 1)) & 7;
        } else {
            gain[0].count = gc(r, 0);
            for (int sb = 1; sb < n; ++sb) gain[sb].count = (gain[sb - 1].count + gc(r, 1)) & 7;
        }
        break;
    default:
        if (ch == 1) {
            // Plain copy of channel 0's counts; nothing beyond the mode is read here.
            for (int sb = 0; sb < n; ++sb) gain[sb].count = ref[sb].count;
        } else {
            // Each count is a common minimum plus a short field. This form does not wrap: minimum
            // 5 with a 2-bit field of 3 gives 8, which fails the whole unit instead of becoming 0.
            const int deltaBits = static_cast<int>(r.readBits(2));
            const int minimum = static_cast<int>(r.readBits(3));
            for (int sb = 0; sb < n; ++sb) {
                gain[sb].count = minimum + static_cast<int>(r.readBits(deltaBits));
                if (gain[sb].count > 7) return false;
            }
        }
        break;
    }
    return true;
}

// The first level is coded on its own and each later one as a difference to its predecessor modulo
// 16. With no points it reads nothing.
void levelDeltaChain(BitReader& r, GainPoints& g) {
    if (g.count > 0) g.level[0] = gc(r, 2);
    for (int i = 1; i < g.count; ++i) g.level[i] = (g.level[i - 1] + gc(r, 3)) & 15;
}

// Stands in for a point the reference lacks: predicting from a missing point uses 7, so a channel
// or subband with fewer points still gives a defined prediction.
int levelOf(const GainPoints& g, int i) { return i < g.count ? g.level[i] : 7; }

bool readGainLevels(BitReader& r, GainPoints* gain, const GainPoints* ref, int ch, int n) {
    // One mode serves all subbands. Mode 3 of channel 0 needs two parameters that are sent once,
    // so the loop leaves its levels alone and the block after it reads them.
    const int mode = static_cast<int>(r.readBits(2));
    for (int sb = 0; sb < n; ++sb) {
        GainPoints& g = gain[sb];
        switch (mode) {
        case 0:
            for (int i = 0; i < g.count; ++i) g.level[i] = static_cast<int>(r.readBits(4));
            break;
        case 1:
            if (ch == 1) {
                for (int i = 0; i < g.count; ++i)
                    g.level[i] = (levelOf(ref[sb], i) + gc(r, 5)) & 15;
            } else {
                levelDeltaChain(r, g);
            }
            break;
        case 2:
            if (ch == 1) {
                // A subband without points has no flag bit in the stream. Reading one here would
                // shift everything decoded after it.
                if (g.count == 0) break;
                if (r.readBit() == 1) {
                    levelDeltaChain(r, g);
                } else {
                    for (int i = 0; i < g.count; ++i) g.level[i] = levelOf(ref[sb], i);
                }
            } else if (sb == 0) {
                levelDeltaChain(r, g);
            } else {
                // Prediction from the subband below, which this same loop has just finished; the
                // subbands have to be decoded in ascending order.
                for (int i = 0; i < g.count; ++i)
                    g.level[i] = (levelOf(gain[sb - 1], i) + gc(r, 4)) & 15;
            }
            break;
        default:
            if (ch == 1) {
                for (int i = 0; i < g.count; ++i) g.level[i] = levelOf(ref[sb], i);
            }
            break;
        }
    }
    // Levels as minimum plus offset. A sum above 15 fails rather than wrapping, unlike the delta
    // modes: minimum 14 with offset 3 gives 17 and is refused.
    if (mode == 3 && ch == 0) {
        const int deltaBits = static_cast<int>(r.readBits(2));
        const int minimum = static_cast<int>(r.readBits(4));
        for (int sb = 0; sb < n; ++sb) {
            for (int i = 0; i < gain[sb].count; ++i) {
                gain[sb].level[i] = minimum + static_cast<int>(r.readBits(deltaBits));
                if (gain[sb].level[i] > 15) return false;
            }
        }
    }
    return true;
}

// Since locations must ascend, a previous location of 15 or more leaves few values, and fewer bits
// are read. After 15, 4 bits cover 16 to 31; after 29, 1 bit covers 30 and 31. After 20, 4 bits
// can reach 36, which the closing check in readGainLocations refuses.
int directLocation(BitReader& r, const GainPoints& g, int i) {
    if (i == 0 || g.location[i - 1] < 15) return static_cast<int>(r.readBits(5));
    // After 30 only 31 is left, so no bits are read. After 31 the result repeats 31 and fails the
    // ascending check.
    if (g.location[i - 1] >= 30) return 31;
    const int prev = g.location[i - 1];
    return prev + static_cast<int>(r.readBits(log2Floor(30 - prev) + 1)) + 1;
}

// The code table depends on whether the level rises at this point, so levels must be decoded
// before locations. Sums are not masked here; the check that ends readGainLocations catches those
// past 31.
void deltaLocations(BitReader& r, GainPoints& g) {
    if (g.count > 0) g.location[0] = static_cast<int>(r.readBits(5));
    for (int i = 1; i < g.count; ++i)
        g.location[i] = g.location[i - 1] + gc(r, g.level[i] > g.level[i - 1] ? 9 : 7);
}

bool readGainLocations(BitReader& r, GainPoints* gain, const GainPoints* ref, int ch, int n) {
    const int mode = static_cast<int>(r.readBits(2));
    if (mode == 3 && ch == 0) {
        // Adding i keeps equal offsets ascending: minimum 4 with offsets 0, 0, 0 gives 4, 5, 6.
        // Offsets 2, 0 give 6, 5 and are refused by the final check.
        const int deltaBits = static_cast<int>(r.readBits(2)) + 1;
        const int minimum = static_cast<int>(r.readBits(5));
        for (int sb = 0; sb < n; ++sb)
            for (int i = 0; i < gain[sb].count; ++i)
                gain[sb].location[i] = minimum + i + static_cast<int>(r.readBits(deltaBits));
    } else {
        for (int sb = 0; sb < n; ++sb) {
            GainPoints& g = gain[sb];
            const GainPoints& rf = ref[sb];
            // An empty subband has no location symbols. Without this skip, the modes that code
            // location[0] outside a loop would consume one.
            if (g.count == 0) continue;
            switch (mode) {
            case 0:
                for (int i = 0; i < g.count; ++i) g.location[i] = directLocation(r, g, i);
                break;
            case 1:
                if (ch == 0) {
                    deltaLocations(r, g);
                    break;
                }
                // The first location is predicted from channel 0's first, or from 0 if that
                // subband has no points, and wraps modulo 32.
                g.location[0] = ((rf.count > 0 ? rf.location[0] : 0) + gc(r, 10)) & 31;
                for (int i = 1; i < g.count; ++i) {
                    // A point past the end of the reference has nothing to be predicted from, so
                    // it is coded as a distance from its predecessor in the same subband.
                    const bool beyond = i >= rf.count;
                    // On a rising level one flag chooses between a fresh location and a copy of
                    // the reference; otherwise the reference is corrected by a delta.
                    if (g.level[i] > g.level[i - 1]) {
                        if (beyond) g.location[i] = g.location[i - 1] + gc(r, 9);
                        else
                            g.location[i] =
                                r.readBit() == 1 ? directLocation(r, g, i) : rf.location[i];
                    } else {
                        if (beyond) g.location[i] = g.location[i - 1] + gc(r, 7);
                        else g.location[i] = (rf.location[i] + gc(r, 10)) & 31;
                    }
                }
                break;
            case 2:
                if (ch == 1) {
                    // The count test must stay first. When channel 0 has too few points to copy,
                    // no flag is in the stream, and the short circuit keeps readBit from running.
                    if (g.count > rf.count || r.readBit() == 1) {
                        deltaLocations(r, g);
                    } else {
                        for (int i = 0; i < g.count; ++i) g.location[i] = rf.location[i];
                    }
                } else if (sb == 0) {
                    for (int i = 0; i < g.count; ++i) g.location[i] = directLocation(r, g, i);
                } else {
                    const GainPoints& prev = gain[sb - 1];
                    // Later subbands of channel 0 are predicted from the subband below, again with
                    // 0 in place of a missing first point.
                    g.location[0] = ((prev.count > 0 ? prev.location[0] : 0) + gc(r, 6)) & 31;
                    for (int i = 1; i < g.count; ++i) {
                        const int beyond = i >= prev.count ? 1 : 0;
                        // Picks one of tables 6 to 9: plus 2 for a rising level, plus 1 for a
                        // point the lower subband lacks. The lacking cases land on 7 and 9, the
                        // tables deltaLocations also uses for a distance from the previous point.
                        const int v = gc(r, 6 + 2 * (g.level[i] > g.level[i - 1]) + beyond);
                        g.location[i] =
                            beyond ? g.location[i - 1] + v : (prev.location[i] + v) & 31;
                    }
                }
                break;
            default: // ch 1
                // Mode 3 of channel 0 took the branch above. Points are filled in order because
                // directLocation looks at the one before, which may be a copied one.
                for (int i = 0; i < g.count; ++i)
                    g.location[i] = i < rf.count ? rf.location[i] : directLocation(r, g, i);
                break;
            }
        }
    }
    // Single check for all modes: locations lie in 0 to 31 and strictly ascend, so equal
    // neighbours fail too. applyGainCompensation gives each point a ramp of four samples starting
    // at 4 * location, and ascending locations keep those ramps from running into each other.
    for (int sb = 0; sb < n; ++sb) {
        for (int i = 0; i < gain[sb].count; ++i) {
            const int loc = gain[sb].location[i];
            if (loc < 0 || loc > 31 || (i > 0 && loc <= gain[sb].location[i - 1])) return false;
        }
    }
    return true;
}

// --- Tones -------------------------------------------------------------------------------------

void readEnvelopes(BitReader& r, ChannelUnit& unit, int ch, const bool* hasTones, int bands) {
    ToneBand* dst = unit.channels[ch].tones[unit.slot];
    const ToneBand* ref = unit.channels[0].tones[unit.slot];
    // Only channel 1 has this flag. When set, it takes channel 0's envelopes for the bands where
    // it has tones of its own, and no envelope bits follow.
    if (ch == 1 && r.readBit() == 1) {
        for (int b = 0; b < bands; ++b)
            if (hasTones[b]) dst[b].pending = ref[b].pending;
        return;
    }
    for (int b = 0; b < bands; ++b) {
        if (!hasTones[b]) continue;
        ToneEnvelope& e = dst[b].pending;
        // Coded positions are 0 to 31. The defaults -1 and 32 lie just outside, so a start without
        // a stop still passes the start < stop test in synthesiseTones.
        e.hasStart = r.readBit();
        e.start = e.hasStart ? static_cast<int>(r.readBits(5)) : -1;
        e.hasStop = r.readBit();
        e.stop = e.hasStop ? static_cast<int>(r.readBits(5)) : 32;
    }
}

bool readWaveCounts(BitReader& r, ChannelUnit& unit, int ch, const bool* hasTones, int bands) {
    ToneSlot& slot = unit.toneSlots[unit.slot];
    ToneBand* dst = unit.channels[ch].tones[unit.slot];
    const ToneBand* ref = unit.channels[0].tones[unit.slot];
    // Channel 0 reads one mode bit and channel 1 two, so modes 2 and 3, which refer to channel 0,
    // cannot occur for channel 0 itself.
    const int mode = static_cast<int>(r.readBits(ch + 1));
    for (int b = 0; b < bands; ++b) {
        if (!hasTones[b]) continue;
        switch (mode) {
        case 0:
            dst[b].waveCount = static_cast<int>(r.readBits(4));
            break;
        case 1:
            dst[b].waveCount = tn(r, 1);
            break;
        case 2:
            // The symbol is a signed 3-bit delta: 7 means -1 and turns a reference count of 4 into
            // 3. The mask keeps the count in 0 to 15.
            dst[b].waveCount = (ref[b].waveCount + sext(static_cast<u32>(tn(r, 2)), 3)) & 15;
            break;
        default:
            dst[b].waveCount = ref[b].waveCount;
            break;
        }
    }
    // Hands out consecutive ranges of the wave array that both channels share. Counts 3, 0, 2 in
    // channel 0 give first waves 0, 3, 3, and channel 1 goes on from 5. Too large a total fails
    // here, before frequencies are written through these ranges.
    for (int b = 0; b < bands; ++b) {
        if (!hasTones[b]) continue;
        dst[b].firstWave = slot.waveTotal;
        slot.waveTotal += dst[b].waveCount;
        if (slot.waveTotal > kMaxToneWaves) return false;
    }
    return true;
}

void readFrequencies(BitReader& r, ChannelUnit& unit, int ch, const bool* hasTones, int bands) {
    ToneSlot& slot = unit.toneSlots[unit.slot];
    ToneBand* dst = unit.channels[ch].tones[unit.slot];
    const ToneBand* ref = unit.channels[0].tones[unit.slot];
    const bool predicted = ch == 1 && r.readBit() == 1;
    for (int b = 0; b < bands; ++b) {
        // A band without waves has no direction bit and no frequencies; the w[0] and w[count - 1]
        // accesses below rely on this skip.
        if (!hasTones[b] || dst[b].waveCount == 0) continue;
        ToneWave* w = slot.waves + dst[b].firstWave;
        const int count = dst[b].waveCount;
        if (predicted) {
            const ToneWave* rw = slot.waves + ref[b].firstWave;
            for (int i = 0; i < count; ++i) {
                // If channel 0 has fewer waves, its last one predicts the rest: with two reference
                // waves, wave 4 uses index 1. With none, the prediction is 0.
                const int p =
                    ref[b].waveCount == 0 ? 0 : rw[std::min(i, ref[b].waveCount - 1)].frequency;
                // Signed 8-bit delta, wrapped to 10 bits: 1020 plus 10 gives 6.
                w[i].frequency = (p + sext(static_cast<u32>(tn(r, 6)), 8)) & 1023;
            }
            continue;
        }
        const int direction = count >= 2 ? r.readBit() : 0;
        // Descending order: the last wave is sent in full, and each lower one takes only as many
        // bits as its upper neighbour needs. Below 300 that is 9 bits. The direction bit exists
        // only for two waves or more.
        if (direction == 1) {
            w[count - 1].frequency = static_cast<int>(r.readBits(10));
            for (int i = count - 2; i >= 0; --i)
                w[i].frequency = static_cast<int>(r.readBits(log2Floor(w[i + 1].frequency) + 1));
        } else {
            w[0].frequency = static_cast<int>(r.readBits(10));
            for (int i = 1; i < count; ++i) {
                const int prev = w[i - 1].frequency;
                // In ascending order nothing is saved while the previous frequency is below 512,
                // as the next may still need all 10 bits.
                if (prev < 512) {
                    w[i].frequency = static_cast<int>(r.readBits(10));
                } else {
                    // The short field counts from 1024 - 2^m. After 1000, m is 5 and the field
                    // covers 992 to 1023.
                    const int m = log2Floor(1023 - prev) + 1;
                    w[i].frequency = static_cast<int>(r.readBits(m)) + 1024 - (1 << m);
                }
            }
        }
    }
}

void readAmplitudes(BitReader& r, ChannelUnit& unit, int ch, const bool* hasTones, int bands) {
    ToneSlot& slot = unit.toneSlots[unit.slot];
    ToneBand* dst = unit.channels[ch].tones[unit.slot];
    const ToneBand* ref = unit.channels[0].tones[unit.slot];
    int refWave[kMaxToneWaves]; // per wave of this channel, the index into slot.waves or -1
    std::fill(std::begin(refWave), std::end(refWave), -1);
    if (ch == 1) {
        // Pairs each wave of channel 1 with a channel 0 wave of the same band, which is why
        // frequencies must be decoded before amplitudes.
        for (int b = 0; b < bands; ++b) {
            if (!hasTones[b]) continue;
            for (int j = 0; j < dst[b].waveCount; ++j) {
                const int freq = slot.waves[dst[b].firstWave + j].frequency;
                // Frequencies have 10 bits and differ by at most 1023, so the first candidate
                // always beats 1024. On a tie the lower index stays.
                int best = -1, bestDiff = 1024;
                for (int k = 0; k < ref[b].waveCount; ++k) {
                    const int diff = std::abs(slot.waves[ref[b].firstWave + k].frequency - freq);
                    if (diff < bestDiff) best = k, bestDiff = diff;
                }
                // A nearest wave within 7 steps wins; failing that, the wave at the same position;
                // failing that, none. For frequency 200 against 195 and 203, the second is chosen.
                int chosen = -1;
                if (best >= 0 && bestDiff < 8) chosen = ref[b].firstWave + best;
                else if (ref[b].waveCount > j) chosen = ref[b].firstWave + j;
                refWave[dst[b].firstWave + j] = chosen;
            }
        }
    }
    const int mode = static_cast<int>(r.readBits(ch + 1));
    for (int b = 0; b < bands; ++b) {
        if (!hasTones[b]) continue;
        for (int j = 0; j < dst[b].waveCount; ++j) {
            const int at = dst[b].firstWave + j;
            ToneWave& w = slot.waves[at];
            const int rw = refWave[at];
            switch (mode) {
            case 0:
                w.scale = static_cast<int>(r.readBits(6));
                break;
            case 1:
                w.scale = tn(r, 3) + 20;
                break;
            case 2:
                // The reference scale is final by now because channel 0 is decoded first. An
                // unpaired wave is predicted from 34 in this mode but set to 32 in the next.
                w.scale =
                    ((rw >= 0 ? slot.waves[rw].scale : 34) + sext(static_cast<u32>(tn(r, 5)), 5)) &
                    63;
                break;
            default:
                w.scale = rw >= 0 ? slot.waves[rw].scale : 32;
                break;
            }
        }
    }
}

} // namespace

// Reads counts, then levels, then locations into the unit's current slot. Channel 0 must be read
// before channel 1, whose prediction modes use its points. False means the stream broke a range or
// order rule, and the points may then be partly filled.
bool readGainControl(BitReader& r, ChannelUnit& unit, int ch) {
    ChannelParams& c = unit.channels[ch];
    GainPoints* gain = c.gain[unit.slot];
    const GainPoints* ref = unit.channels[0].gain[unit.slot];
    // Cleared even if no gain data follows, because the next frame reads this slot again as its
    // previous frame.
    std::fill(gain, gain + kSubbands, GainPoints{});
    if (r.readBit() == 0) {
        c.gainSubbandCount = 0;
        return true;
    }
    const int n = static_cast<int>(r.readBits(4)) + 1;
    c.gainSubbandCount = r.readBit() ? static_cast<int>(r.readBits(4)) + 1 : n;
    if (!readGainCounts(r, gain, ref, ch, n) || !readGainLevels(r, gain, ref, ch, n) ||
        !readGainLocations(r, gain, ref, ch, n)) {
        return false;
    }
    // Subbands past the coded ones repeat the last coded one: with n = 3 and a total of 6,
    // subbands 3, 4 and 5 equal subband 2. n is at least 1, so sb - 1 is valid.
    for (int sb = n; sb < c.gainSubbandCount; ++sb) gain[sb] = gain[sb - 1];
    return true;
}

bool readTones(BitReader& r, ChannelUnit& unit, int channelCount) {
    // Done before the present flag is tested, so a frame without tones leaves wave counts of zero
    // behind and not those of an older frame in this slot.
    for (int ch = 0; ch < channelCount; ++ch)
        std::fill_n(unit.channels[ch].tones[unit.slot], kSubbands, ToneBand{});
    ToneSlot& slot = unit.toneSlots[unit.slot];
    slot.present = r.readBit();
    if (!slot.present) return true;
    std::fill(std::begin(slot.waves), std::end(slot.waves), ToneWave{});
    slot.amplitudeMode = r.readBit();
    if (slot.amplitudeMode == 0) return false;
    slot.bandCount = tn(r, 0) + 1;
    if (channelCount == 2) {
        readSubbandFlags(r, slot.shared, slot.bandCount);
        readSubbandFlags(r, slot.swapped, slot.bandCount);
        readSubbandFlags(r, slot.inverted, slot.bandCount);
    }
    // Reset once per frame and not per channel, as channel 1's waves are stored behind those of
    // channel 0.
    slot.waveTotal = 0;
    for (int ch = 0; ch < channelCount; ++ch) {
        bool hasTones[kSubbands] = {};
        // Channel 0 has tone data in every coded band; channel 1 only where the band is not
        // shared. The order of the reads below is that of the stream, and each step needs the one
        // before: counts place the waves, and frequencies pair them for the amplitudes.
        for (int b = 0; b < slot.bandCount; ++b) hasTones[b] = ch == 0 || !slot.shared[b];
        readEnvelopes(r, unit, ch, hasTones, slot.bandCount);
        if (!readWaveCounts(r, unit, ch, hasTones, slot.bandCount)) return false;
        readFrequencies(r, unit, ch, hasTones, slot.bandCount);
        readAmplitudes(r, unit, ch, hasTones, slot.bandCount);
        ToneBand* dst = unit.channels[ch].tones[unit.slot];
        for (int b = 0; b < slot.bandCount; ++b) {
            if (!hasTones[b]) continue;
            for (int j = 0; j < dst[b].waveCount; ++j)
                slot.waves[dst[b].firstWave + j].phase = static_cast<int>(r.readBits(5));
        }
    }
    // Sharing and swapping wait until both channels are parsed, since channel 1 is predicted from
    // channel 0 as coded. A shared band copies firstWave too, so both channels then play the same
    // stored waves.
    if (channelCount == 2) {
        ToneBand* t0 = unit.channels[0].tones[unit.slot];
        ToneBand* t1 = unit.channels[1].tones[unit.slot];
        for (int b = 0; b < slot.bandCount; ++b) {
            if (slot.shared[b]) t1[b] = t0[b];
            if (slot.swapped[b]) std::swap(t0[b], t1[b]);
        }
    }
    return true;
}

} // namespace kt2rt::media

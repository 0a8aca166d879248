// Frame unpacking: the frame loop and the channel-unit syntax up to the window shapes.
//
// Unit := quantUnitCount-1 (5) muted (1) wordLengths[ch] [scaleIndexes[ch] fullTables (1)
//         codeTables[ch]] spectrum[ch] [swapFlags negateFlags] windowShapes[ch] gainControl[ch]
//         tones noiseFlag (1) [noiseLevel (4) noiseTable (4)]
#include <algorithm>
#include <cstring>

#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace kt2rt::media {

namespace {

// The first call builds all the code tables. The index is a family base plus the position within
// that family.
const VlcTable& vlc(int index) { return codeTables()[static_cast<size_t>(index)]; }

// Values 0-2 become start; value i >= 3 start - row[segment(i) - 1].
void applyShape(int start, const s8* row, int n, int* values) {
    // For a count of 1 or 2 the three leading values are still written, so the array must have
    // room for at least three.
    if (n == 0) return;
    values[0] = values[1] = values[2] = start;
    // From unit 3 on the segment is at least 1, so the column is not negative. Units 3 to 5 share
    // column 0: with start 5 and a column value of 2 they become 3.
    for (int i = 3; i < n; ++i) values[i] = start - row[kQuToSegment[i] - 1];
}

// Reads how many leading units carry coded word lengths and how the rest are to be filled in.
// False means the count exceeds the unit's quant units, and the caller gives up the frame.
bool readCodedCount(BitReader& r, ChannelParams& c, int ch, int q) {
    c.tailMode = static_cast<int>(r.readBits(2));
    if (c.tailMode == 0) {
        c.codedCount = q;
        return true;
    }
    c.codedCount = static_cast<int>(r.readBits(5));
    if (c.codedCount > q) return false;
    // The split is 1 to 4 for the first channel and 3 to 6 for the second.
    if (c.tailMode == 3) c.tailSplit = static_cast<int>(r.readBits(2)) + 2 * ch + 1;
    return true;
}

// Works in three steps: the mode fills the first codedCount units, the tail rule fills the rest,
// and an optional weight curve is added. The second channel may predict from the first, so channel
// 0 must be read before it.
bool readWordLengths(BitReader& r, ChannelUnit& unit, int ch) {
    ChannelParams& c = unit.channels[ch];
    const ChannelParams& ref = unit.channels[0];
    int* v = c.wordLength;
    const int q = unit.quantUnitCount;
    std::fill(std::begin(c.wordLength), std::end(c.wordLength), 0);
    // Mode 0 reads no tail mode. Without the reset, the tail step below would act on the value
    // from an earlier frame.
    c.tailMode = 0;
    int weight = 0;
    const int mode = static_cast<int>(r.readBits(2));
    switch (mode) {
    case 0:
        for (int i = 0; i < q; ++i) v[i] = static_cast<int>(r.readBits(3));
        break;
    case 1:
        if (ch == 1) {
            if (!readCodedCount(r, c, ch, q)) return false;
            if (c.codedCount > 0) {
                const VlcTable& t = vlc(kVlcWordLength + static_cast<int>(r.readBits(2)));
                // Sums wrap modulo 8, so symbol 7 acts as -1: a reference of 3 gives (3 + 7) & 7 =
                // 2.
                for (int i = 0; i < c.codedCount; ++i)
                    v[i] = (ref.wordLength[i] + readVlc(r, t)) & 7;
            }
        } else {
            weight = static_cast<int>(r.readBits(2));
            if (!readCodedCount(r, c, ch, q)) return false;
            if (c.codedCount > 0) {
                // The first pos values are sent in full and the others as a small offset from a
                // common minimum, which saves bits when the upper units are alike.
                const int pos = static_cast<int>(r.readBits(5));
                if (pos > c.codedCount) return false;
                const int deltaBits = static_cast<int>(r.readBits(2));
                const int minimum = static_cast<int>(r.readBits(3));
                for (int i = 0; i < pos; ++i) v[i] = static_cast<int>(r.readBits(3));
                for (int i = pos; i < c.codedCount; ++i)
                    v[i] = (minimum + static_cast<int>(r.readBits(deltaBits))) & 7;
            }
        }
        break;
    case 2:
        if (!readCodedCount(r, c, ch, q)) return false;
        if (c.codedCount > 0) {
            if (ch == 1) {
                const VlcTable& t = vlc(kVlcWordLength + static_cast<int>(r.readBits(2)));
                v[0] = (ref.wordLength[0] + readVlc(r, t)) & 7;
                // Predicts that this channel changes from unit to unit as the first one does. With
                // a previous value of 4, references 5 then 6 and symbol 7, the result is (4 + 1 +
                // 7) & 7 = 4.
                for (int i = 1; i < c.codedCount; ++i)
                    v[i] =
                        (v[i - 1] + ref.wordLength[i] - ref.wordLength[i - 1] + readVlc(r, t)) & 7;
            } else {
                // These four reads follow the order of the bit stream, so the declarations can't
                // be rearranged.
                const int pairs = r.readBit();
                const VlcTable& t = vlc(kVlcWordLength + r.readBit());
                const int start = static_cast<int>(r.readBits(3));
                const int shape = static_cast<int>(r.readBits(4));
                applyShape(start, kWordLengthShapes[start][shape], c.codedCount, v);
                if (!pairs) {
                    for (int i = 0; i < c.codedCount; ++i) v[i] = (v[i] + readVlc(r, t)) & 7;
                } else {
                    // With pairs on, a 1 bit keeps the shape's values for both units and a 0 bit
                    // is followed by two corrections.
                    int i = 0;
                    for (; i + 1 < c.codedCount; i += 2) {
                        if (r.readBit() == 0) {
                            v[i] = (v[i] + readVlc(r, t)) & 7;
                            v[i + 1] = (v[i + 1] + readVlc(r, t)) & 7;
                        }
                    }
                    // For an odd count, i has stopped at the last unit, which has no partner and
                    // no flag: its correction is always read.
                    if (c.codedCount & 1) v[i] = (v[i] + readVlc(r, t)) & 7;
                }
            }
        }
        break;
    default:
        weight = static_cast<int>(r.readBits(2));
        if (!readCodedCount(r, c, ch, q)) return false;
        if (c.codedCount > 0) {
            const VlcTable& t = vlc(kVlcWordLength + static_cast<int>(r.readBits(2)));
            v[0] = static_cast<int>(r.readBits(3));
            for (int i = 1; i < c.codedCount; ++i) v[i] = (v[i - 1] + readVlc(r, t)) & 7;
        }
        break;
    }
    // Tail mode 1 has no branch, so its remaining units keep what is already there. In mode 2 the
    // second channel reads one bit per unit, while the first gets ones without reading.
    if (c.tailMode == 2) {
        for (int i = c.codedCount; i < q; ++i) v[i] = ch == 1 ? r.readBit() : 1;
    } else if (c.tailMode == 3) {
        // The split counts from opposite ends. With q = 20, codedCount = 10 and split 3, the first
        // channel sets units 10 to 16 and the second 10 to 12. The cap matters for the second
        // channel, where 31 + 6 would reach 37.
        const int end =
            std::min(ch == 1 ? c.codedCount + c.tailSplit : q - c.tailSplit, kQuantUnits);
        for (int i = c.codedCount; i < end; ++i) v[i] = 1;
    }
    // Unlike the sums above, the weighted result does not wrap: a value outside 0 to 7 rejects the
    // frame. Channel 1 with weight 2 uses row 3 + 2 - 1 = 4.
    if (weight > 0) {
        for (int i = 0; i < q; ++i) {
            v[i] += kWlWeights[3 * ch + weight - 1][i];
            if (v[i] < 0 || v[i] > 7) return false;
        }
    }
    return true;
}

void readScaleShape(BitReader& r, int u, int* values) {
    const int start = static_cast<int>(r.readBits(6));
    const int row = static_cast<int>(r.readBits(6));
    applyShape(start, kScaleIndexShapes[row], u, values);
}

// Covers the units up to the last one that either channel codes. The two-bit mode means different
// things for the two channels: the second predicts from the first, the first from a shape or its
// own previous value.
bool readScaleIndexes(BitReader& r, ChannelUnit& unit, int ch) {
    ChannelParams& c = unit.channels[ch];
    const ChannelParams& ref = unit.channels[0];
    int* v = c.scaleIndex;
    const int u = unit.codedQuantUnits;
    std::fill(std::begin(c.scaleIndex), std::end(c.scaleIndex), 0);
    int weight = 0;
    const int mode = static_cast<int>(r.readBits(2));
    if (mode == 0) {
        for (int i = 0; i < u; ++i) v[i] = static_cast<int>(r.readBits(6));
    } else if (mode == 1 && ch == 1) {
        const VlcTable& t = vlc(kVlcScaleIndex + static_cast<int>(r.readBits(2)));
        for (int i = 0; i < u; ++i) v[i] = (ref.scaleIndex[i] + readVlc(r, t)) & 63;
    } else if (mode == 1) {
        // This field does two jobs: 3 selects the layout based on a shape, while 1 and 2 name the
        // curve subtracted at the end.
        weight = static_cast<int>(r.readBits(2));
        if (weight == 3) {
            readScaleShape(r, u, v);
            const int n = static_cast<int>(r.readBits(5));
            const int deltaBits = static_cast<int>(r.readBits(2));
            // Stored with an offset of 7, so the minimum runs from -7 to 8, like the corrections
            // in the next loop.
            const int minimum = static_cast<int>(r.readBits(4)) - 7;
            for (int i = 0; i < n; ++i) v[i] = (v[i] + static_cast<int>(r.readBits(4)) - 7) & 63;
            for (int i = n; i < u; ++i)
                v[i] = (v[i] + minimum + static_cast<int>(r.readBits(deltaBits))) & 63;
        } else {
            const int n = static_cast<int>(r.readBits(5));
            const int deltaBits = static_cast<int>(r.readBits(3));
            const int minimum = static_cast<int>(r.readBits(6));
            // Offsets may take up to 6 bits, the width of a scale index; a width of 7 is refused.
            if (n > u || deltaBits == 7) return false;
            for (int i = 0; i < n; ++i) v[i] = static_cast<int>(r.readBits(6));
            for (int i = n; i < u; ++i)
                v[i] = (minimum + static_cast<int>(r.readBits(deltaBits))) & 63;
        }
    } else if (mode == 2 && ch == 1) {
        const VlcTable& t = vlc(kVlcScaleIndex + static_cast<int>(r.readBits(2)));
        if (u > 0) v[0] = (ref.scaleIndex[0] + readVlc(r, t)) & 63;
        for (int i = 1; i < u; ++i)
            v[i] = (v[i - 1] + ref.scaleIndex[i] - ref.scaleIndex[i - 1] + readVlc(r, t)) & 63;
    } else if (mode == 2) {
        // SF4 to SF7 carry 4-bit signed corrections: symbol 15 means -1 and 9 means -7. They have
        // no symbol 8.
        const VlcTable& t = vlc(kVlcScaleIndex + static_cast<int>(r.readBits(2)) + 4);
        readScaleShape(r, u, v);
        for (int i = 0; i < u; ++i) v[i] = (v[i] + sext(static_cast<u32>(readVlc(r, t)), 4)) & 63;
    } else if (ch == 1) {
        for (int i = 0; i < u; ++i) v[i] = ref.scaleIndex[i];
    } else {
        weight = static_cast<int>(r.readBits(2));
        const int t = static_cast<int>(r.readBits(2));
        if (weight == 3) {
            const VlcTable& table = vlc(kVlcScaleIndex + t + 4);
            readScaleShape(r, u, v);
            // Adding 56 modulo 64 is the same as subtracting 8: raw 8 gives 0 and raw 0 gives 56,
            // which stands for -8.
            int d = (static_cast<int>(r.readBits(4)) + 56) & 63;
            if (u > 0) v[0] = (v[0] + d) & 63;
            for (int i = 1; i < u; ++i) {
                // The codes change the running difference and not the value itself. If d is 1,
                // symbol 15 brings it to 0 and this unit keeps its shape value.
                d = (d + sext(static_cast<u32>(readVlc(r, table)), 4)) & 63;
                v[i] = (v[i] + d) & 63;
            }
        } else {
            const VlcTable& table = vlc(kVlcScaleIndex + t);
            if (u > 0) v[0] = static_cast<int>(r.readBits(6));
            for (int i = 1; i < u; ++i) v[i] = (v[i - 1] + readVlc(r, table)) & 63;
        }
    }
    // Weight 3 is left out because it chose a layout above; kSfWeights has rows for 1 and 2 alone.
    if (weight == 1 || weight == 2) {
        for (int i = 0; i < u; ++i) {
            v[i] -= kSfWeights[weight - 1][i];
            if (v[i] < 0 || v[i] > 63) return false;
        }
    }
    return true;
}

// Units without a word length take no code table from the stream, so the word lengths must be
// known first. For the second channel a skipped unit may carry a single copy flag instead.
bool readCodeTables(BitReader& r, ChannelUnit& unit, int ch) {
    ChannelParams& c = unit.channels[ch];
    const ChannelParams& ref = unit.channels[0];
    const int u = unit.codedQuantUnits;
    const int full = unit.fullTables;
    const int mask = full ? 7 : 3;
    std::fill(std::begin(c.codeTable), std::end(c.codeTable), 0);
    c.tableSet = r.readBit();
    const int mode = static_cast<int>(r.readBits(2));
    // Table 0 for every unit. The table set was read before this and still applies.
    if (mode == 3 && ch == 0) return true;
    int n = u;
    // An optional count ends the list early; the units beyond it keep table 0.
    if (r.readBit() == 1) {
        n = static_cast<int>(r.readBits(5));
        if (n > u) return false;
    }
    const int ct0 = kVlcCodeTable;
    const VlcTable& first = vlc(mode == 3 ? (full ? ct0 + 3 : ct0) : (full ? ct0 + 1 : ct0));
    const VlcTable& delta = vlc(full ? ct0 + 2 : ct0);
    int previous = 0;
    for (int q = 0; q < n; ++q) {
        if (c.wordLength[q] != 0) {
            switch (mode) {
            case 0:
                c.codeTable[q] = static_cast<int>(r.readBits(2 + full));
                break;
            case 1:
                c.codeTable[q] = readVlc(r, first);
                break;
            case 2:
                // The first value is absolute only at unit 0. If that unit is silent, previous is
                // still 0 and the next coded unit reads a difference from 0.
                previous = q == 0 ? readVlc(r, first) : (previous + readVlc(r, delta)) & mask;
                c.codeTable[q] = previous;
                break;
            default:
                c.codeTable[q] = (ref.codeTable[q] + readVlc(r, first)) & mask;
                break;
            }
        } else if (ch == 1 && ref.wordLength[q] != 0) {
            // Here the field is a flag for a silent unit whose counterpart in the first channel is
            // coded: 0 makes readSpectrum copy that channel's lines, 1 leaves the unit silent.
            // Units beyond n keep 0 and so are copied as well.
            c.codeTable[q] = r.readBit();
        }
    }
    return true;
}

// Writes only what the codes deliver; skipped groups rely on the caller having cleared the output.
void readQuantUnitCoefficients(BitReader& r, const SpectrumRow& row, const VlcTable& table,
                               s16* out, int n) {
    const int mask = (1 << row.bits) - 1;
    int done = 0;
    while (done < n) {
        // Rows with a group size above 1 put one bit before each group, and 0 means all its lines
        // are zero. With group size 4 and 4 values per code, that bit covers 16 lines.
        if (row.groupSize == 1 || r.readBit() == 1) {
            for (int g = 0; g < row.groupSize; ++g) {
                int v = readVlc(r, table);
                // One symbol packs several values, lowest bits first. With four signed 2-bit
                // values, symbol 27 (00 01 10 11) gives -1, -2, 1, 0.
                for (int k = 0; k < row.valuesPerCode && done < n; ++k, ++done) {
                    int c = v & mask;
                    if (row.isSigned) {
                        c = sext(static_cast<u32>(c), row.bits);
                    } else if (c != 0 && r.readBit() == 1) {
                        c = -c;
                    }
                    out[done] = static_cast<s16>(c);
                    v >>= row.bits;
                }
            }
        } else {
            // This may pass n in the last group, which simply ends the loop.
            done += row.groupSize * row.valuesPerCode;
        }
    }
}

// Runs even when no unit is coded, because it also clears the previous frame's coefficients and
// power values. Channel 0 must come first, as the second channel may copy its lines.
void readSpectrum(BitReader& r, ChannelUnit& unit, int ch) {
    ChannelParams& c = unit.channels[ch];
    const ChannelParams& ref = unit.channels[0];
    std::fill(std::begin(c.coefficients), std::end(c.coefficients), s16{0});
    std::fill(std::begin(c.powerComp), std::end(c.powerComp), u8{15});
    for (int q = 0; q < unit.codedQuantUnits; ++q) {
        const int wl = c.wordLength[q];
        int ct = c.codeTable[q];
        const int first = kQuLinePos[q];
        const int lines = kQuLinePos[q + 1] - first;
        if (wl > 0) {
            if (!unit.fullTables) ct = kCtRestrictedToFull[c.tableSet][wl - 1][ct & 3];
            // Each table set has 8 code tables of 7 word lengths, or 56 rows. Set 1, code table 2
            // and word length 3 give (8 + 2) * 7 + 2 = row 72.
            const int k = (c.tableSet * 8 + ct) * 7 + wl - 1;
            const SpectrumRow& row = kSpectrumRows[k];
            readQuantUnitCoefficients(r, row, vlc(kVlcSpectrum + row.codeRow),
                                      c.coefficients + first, lines);
        } else if (ch == 1 && ref.wordLength[q] != 0 && ct == 0) {
            std::copy_n(ref.coefficients + first, lines, c.coefficients + first);
            // The word length is taken over too, so the copied unit no longer counts as silent
            // after this point.
            c.wordLength[q] = ref.wordLength[q];
        }
    }
    if (unit.codedQuantUnits > 2) {
        // The guard above means at least one subband is coded here, so the index can't be -1.
        // Groups not read keep 15.
        for (int g = 0; g < kPowerGroupCount[unit.codedSubbands - 1]; ++g)
            c.powerComp[g] = static_cast<u8>(r.readBits(4));
    }
}

} // namespace

// Looks at maxLength bits but consumes just the length of the code found. In a 2-bit table where 0
// is a code, bits 01 hit entry 1 and use up one bit. A pattern without a code returns -1 and
// consumes nothing.
int readVlc(BitReader& reader, const VlcTable& table) {
    const u32 entry = table.lookup[reader.peek(table.maxLength)];
    reader.skip((entry >> 16) & 0xff);
    return static_cast<s16>(entry & 0xffff);
}

// Flags come in three forms: a 0 bit clears all, 10 sets the first count, and 11 is followed by
// one bit per subband. Flags from count upwards end up 0 in each case.
void readSubbandFlags(BitReader& r, u8* flags, int count) {
    std::fill(flags, flags + kSubbands, u8{0});
    if (r.readBit() == 1) {
        if (r.readBit() == 1) {
            for (int i = 0; i < count; ++i) flags[i] = static_cast<u8>(r.readBit());
        } else {
            std::fill(flags, flags + count, u8{1});
        }
    }
}

// Fields depend on those read before them, so the order of the calls is the syntax itself. On
// false the unit is left partly filled and must not be synthesised.
bool unpackChannelUnit(BitReader& r, ChannelUnit& unit, int channelCount) {
    unit.quantUnitCount = static_cast<int>(r.readBits(5)) + 1;
    // Valid counts are 1 to 28 and 32.
    if (unit.quantUnitCount > 28 && unit.quantUnitCount < 32) return false;
    unit.muted = r.readBit();
    for (int ch = 0; ch < channelCount; ++ch) {
        if (!readWordLengths(r, unit, ch)) return false;
    }
    // Searches from the top for the last unit that either channel codes. Both channels share this
    // limit, so one of them may have silent units below it.
    int coded = 0;
    for (int q = unit.quantUnitCount - 1; q >= 0; --q) {
        if (unit.channels[0].wordLength[q] != 0 ||
            (channelCount == 2 && unit.channels[1].wordLength[q] != 0)) {
            coded = q + 1;
            break;
        }
    }
    unit.codedQuantUnits = coded;
    unit.subbandCount = kQuToSubband[unit.quantUnitCount - 1] + 1;
    // The test avoids index -1 when no unit is coded. With coded = 20, unit 19 lies in subband 4,
    // which gives 5 subbands.
    unit.codedSubbands = coded > 0 ? kQuToSubband[coded - 1] + 1 : 0;
    if (coded > 0) {
        for (int ch = 0; ch < channelCount; ++ch) {
            if (!readScaleIndexes(r, unit, ch)) return false;
        }
        unit.fullTables = r.readBit();
        for (int ch = 0; ch < channelCount; ++ch) {
            if (!readCodeTables(r, unit, ch)) return false;
        }
    }
    for (int ch = 0; ch < channelCount; ++ch) readSpectrum(r, unit, ch);
    if (channelCount == 2) {
        readSubbandFlags(r, unit.swapFlags, unit.codedSubbands);
        readSubbandFlags(r, unit.negateFlags, unit.codedSubbands);
    }
    // Window shapes cover all subbands of the unit and not just the coded ones, unlike the swap
    // and negate flags.
    for (int ch = 0; ch < channelCount; ++ch)
        readSubbandFlags(r, unit.channels[ch].windowShape[unit.slot], unit.subbandCount);
    for (int ch = 0; ch < channelCount; ++ch) {
        if (!readGainControl(r, unit, ch)) return false;
    }
    if (!readTones(r, unit, channelCount)) return false;
    unit.noiseFlag = r.readBit();
    if (unit.noiseFlag) {
        unit.noiseLevel = static_cast<int>(r.readBits(4));
        unit.noiseTable = static_cast<int>(r.readBits(4));
    }
    return true;
}

// The out array needs one buffer of kFrameSamples floats for each configured channel. On failure
// all of them are filled with silence, so the caller has defined samples either way.
bool decodeAtrac3PlusFrame(NativeAtrac3PlusCore& core, const u8* frame, size_t bytes,
                           float* const* out) {
    const int outputs = core.channelCount;
    auto fail = [&] {
        for (int i = 0; i < outputs; ++i) std::fill_n(out[i], kFrameSamples, 0.0f);
        return false;
    };
    // The size limit keeps bytes * 8 within 32 bits: 2^24 bytes are 2^27 bits.
    if (core.unitCount == 0 || !frame || bytes == 0 || bytes > (1u << 24)) return fail();
    // One copy with 16 zero bytes behind it: every read may fetch 4 bytes without a bounds test.
    if (core.frameCopy.size() < bytes + 16) core.frameCopy.resize(bytes + 16);
    std::memcpy(core.frameCopy.data(), frame, bytes);
    std::memset(core.frameCopy.data() + bytes, 0, 16);
    BitReader r{core.frameCopy.data(), static_cast<u32>(bytes * 8), static_cast<u32>(bytes * 8 + 8),
                0};
    if (r.readBit() != 0) return fail();
    // Every unit is unpacked before any is reconstructed, so a damaged frame advances no history:
    // unpacking writes only the current slot, which the next frame rewrites.
    int units = 0;
    // A frame ends at unit type 3 or when fewer than two bits remain.
    while (r.remaining() >= 2) {
        const int type = static_cast<int>(r.readBits(2));
        if (type == 3) break;
        // Units must arrive in the order of types that configure set up, since each slot keeps the
        // history of its own channels.
        if (type == 2 || units >= core.unitCount || type != core.unitTypes[units]) return fail();
        ChannelUnit& unit = core.units[units];
        unit.type = type;
        if (!unpackChannelUnit(r, unit, type == 0 ? 1 : 2)) return fail();
        ++units;
    }
    // Counts output channels across all units, so a stereo unit followed by a mono one fills
    // outputs 0, 1 and 2.
    int nextOut = 0;
    for (int i = 0; i < units; ++i) {
        ChannelUnit& unit = core.units[i];
        const int channels = unit.type == 0 ? 1 : 2;
        dequantiseUnit(unit, core.spectrum, channels);
        synthesiseUnit(core, unit, channels);
        for (int ch = 0; ch < channels && nextOut < outputs; ++ch, ++nextOut) {
            // Every unit is synthesised into the same unitOut buffers, so the samples must be
            // copied before the next unit runs.
            std::copy_n(core.unitOut[ch], kFrameSamples, out[nextOut]);
        }
    }
    // A frame may end before all configured units have come. Their outputs are silent, and the
    // frame still counts as decoded.
    for (int i = nextOut; i < outputs; ++i) std::fill_n(out[i], kFrameSamples, 0.0f);
    return true;
}

NativeAtrac3PlusCore::NativeAtrac3PlusCore() {
    // Builds the shared signal tables here, so the first frame doesn't have to wait for them.
    signalTables();
    reset();
}

void NativeAtrac3PlusCore::reset() {
    for (ChannelUnit& unit : units) {
        // Assigning a fresh unit drops all history, and also the channel indexes, which must then
        // be set again.
        unit = ChannelUnit{};
        unit.channels[0].index = 0;
        unit.channels[1].index = 1;
    }
}

// The history is cleared first, even if the channel count is then refused. A refusal leaves
// unitCount at 0, which makes every decode fail with no outputs.
bool NativeAtrac3PlusCore::configure(int channels) {
    reset();
    // Units per channel count: 0 mono, 1 stereo.
    static constexpr int kLayouts[9][kMaxChannelUnits + 1] = {
        {0},
        {1, 0},
        {1, 1},
        {2, 1, 0},
        {3, 1, 0, 0},
        {0},
        {4, 1, 0, 1, 0},
        {5, 1, 0, 1, 0, 0},
        {5, 1, 0, 1, 1, 0},
    };
    // Rows that begin with 0 mark channel counts without a layout, such as 5. Six channels use
    // four units: stereo, mono, stereo, mono.
    if (channels < 1 || channels > 8 || kLayouts[channels][0] == 0) {
        unitCount = 0;
        channelCount = 0;
        return false;
    }
    unitCount = kLayouts[channels][0];
    for (int i = 0; i < unitCount; ++i) unitTypes[i] = kLayouts[channels][i + 1];
    channelCount = channels;
    return true;
}

} // namespace kt2rt::media

/*
 * Turns unit descriptions into ATRAC3plus frames bit by bit, and draws random units to feed it.
 * writeFrame emits the start bit, the type bits and body of each unit, then the end marker;
 * writeUnit emits the body from word lengths through coefficients to gain and tones. Nothing in
 * the stream names a field, so the order and width of the writes are the format itself.
 * Variable-length codes come from the decoder's lookup tables, inverted once and cached. One
 * random generator is passed through all of it, so adding or moving a draw changes what a seed
 * produces from there on.
 */
#include "frame_writer.h"

#include <algorithm>
#include <map>
#include <string>

#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace kt3test {

using namespace kt2rt::media;

namespace {

// The code sits in the low length bits, ready for BitWriter::put to send highest bit first.
struct Code {
    u32 code;
    int length;
};

// Per code table, symbol -> code, from the lookup vectors.
const std::map<int, Code>& encoder(int table) {
    // A map does not move its elements, so references handed out earlier stay valid while other
    // tables are added.
    static std::map<int, std::map<int, Code>> cache;
    auto it = cache.find(table);
    if (it != cache.end()) return it->second;
    std::map<int, Code>& codes = cache[table];
    const VlcTable& t = codeTables()[static_cast<size_t>(table)];
    // An index is the next maxLength bits of a stream; its entry holds the code length in bits
    // 16..23 and the signed symbol in the low 16. A shorter code fills a run of entries, and the
    // shift drops the bits that do not belong to it: with maxLength 3, a one-bit code 1 fills
    // entries 4..7 and 4 >> 2 gives 1. The first entry found for a symbol is kept.
    for (size_t i = 0; i < t.lookup.size(); ++i) {
        const int length = static_cast<int>((t.lookup[i] >> 16) & 0xff);
        const int symbol = static_cast<s16>(t.lookup[i] & 0xffff);
        if (!codes.count(symbol))
            codes[symbol] = {static_cast<u32>(i >> (t.maxLength - length)), length};
    }
    return codes;
}

// An index past the end reads as 0, so a spec may stop at its last unit in use.
int at(const std::vector<int>& v, int i) {
    return i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : 0;
}
u8 flagAt(const std::vector<u8>& v, int i) {
    return i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : 0;
}

// Rounds down, so 15 gives 3; values of 1 or less give 0.
int log2Floor(int v) {
    int l = 0;
    while (v > 1) v >>= 1, ++l;
    return l;
}

// The first bit says whether any flag is set, and a single 0 ends the list if none is. Otherwise a
// 1 selects one bit per flag: flags 0, 1 become 1 1 0 1.
void writeFlags(BitWriter& w, const std::vector<u8>& flags, int count) {
    bool any = false;
    for (int i = 0; i < count; ++i) any |= flagAt(flags, i) != 0;
    w.bit(any);
    if (!any) return;
    w.bit(1);
    for (int i = 0; i < count; ++i) w.bit(flagAt(flags, i));
}

void writeCoefficients(BitWriter& w, const UnitSpec& u, const ChannelSpec& c, int q, int wl, int ct,
                       std::mt19937& rng) {
    // Without full tables only the choices 0..3 can be coded, and table set and word length decide
    // which full table each one means.
    if (!u.fullTables) ct = kCtRestrictedToFull[c.tableSet][wl - 1][ct & 3];
    // Rows run by table set, then code table, then word length 1..7: set 1, table 2, word length 3
    // is row (8 + 2) * 7 + 2 = 72.
    const SpectrumRow& row = kSpectrumRows[(c.tableSet * 8 + ct) * 7 + wl - 1];
    const int table = kVlcSpectrum + row.codeRow;
    const std::map<int, Code>& codes = encoder(table);
    const int first = kQuLinePos[q];
    const int n = kQuLinePos[q + 1] - first;
    const int mask = (1 << row.bits) - 1;
    std::map<int, int> lines(c.lines.begin(), c.lines.end());
    auto value = [&](int line) { return lines.count(line) ? lines[line] : 0; };
    int done = 0;
    while (done < n) {
        // Rows with several codes per group put one flag before the group, and a group of zeros is
        // that flag alone. Rows with one code per group have no flag and always send the code.
        const int span = row.groupSize * row.valuesPerCode;
        bool any = u.randomSpectrum ? rng() % 4 != 0 : false;
        for (int i = 0; i < span && !u.randomSpectrum; ++i) any |= value(first + done + i) != 0;
        if (row.groupSize > 1) w.bit(any);
        if (row.groupSize > 1 && !any) {
            done += span;
            continue;
        }
        for (int g = 0; g < row.groupSize; ++g) {
            int symbol = 0;
            std::vector<int> signs;
            if (u.randomSpectrum) {
                // Drawing among the table's own symbols means that every draw has a code.
                auto it = codes.begin();
                std::advance(it, static_cast<long>(rng() % codes.size()));
                symbol = it->first;
                for (int k = 0; k < row.valuesPerCode; ++k)
                    if (!row.isSigned && ((symbol >> (k * row.bits)) & mask) != 0)
                        signs.push_back(static_cast<int>(rng() & 1));
            } else {
                for (int k = 0; k < row.valuesPerCode; ++k) {
                    const int v = value(first + done + k);
                    const int stored = row.isSigned ? (v & mask) : (std::abs(v) & mask);
                    symbol |= stored << (k * row.bits);
                    if (!row.isSigned && stored != 0) signs.push_back(v < 0);
                }
            }
            w.vlc(table, symbol);
            for (int s : signs) w.bit(s);
            done += row.valuesPerCode;
        }
    }
}

// Fields are grouped by kind, not by band: all point counts, then all levels, then all locations,
// each kind after a two-bit mode of 0. The widths allow 1..16 bands of up to 7 points.
void writeGain(BitWriter& w, const ChannelSpec& c) {
    const int n = static_cast<int>(c.gain.size());
    w.bit(n > 0);
    if (n == 0) return;
    w.put(static_cast<u32>(n - 1), 4);
    w.bit(0); // as many bands as coded
    w.put(0, 2);
    for (const auto& band : c.gain) w.put(static_cast<u32>(band.size()), 3);
    w.put(0, 2);
    for (const auto& band : c.gain)
        for (const GainPoint& p : band) w.put(static_cast<u32>(p.level), 4);
    w.put(0, 2);
    for (const auto& band : c.gain) {
        for (size_t i = 0; i < band.size(); ++i) {
            const int prev = i == 0 ? -1 : band[i - 1].location;
            // Locations rise strictly, so from 15 on the distance minus one is sent in just enough
            // bits for the room left: after 20, log2Floor(10) + 1 = 4 bits, and location 25 is
            // written as 4.
            if (i == 0 || prev < 15) {
                w.put(static_cast<u32>(band[i].location), 5);
            } else if (prev < 30) {
                w.put(static_cast<u32>(band[i].location - prev - 1), log2Floor(30 - prev) + 1);
            } // after 30 the location is 31 without bits
        }
    }
}

void writeTones(BitWriter& w, const UnitSpec& u) {
    w.bit(u.tones);
    if (!u.tones) return;
    w.bit(1); // amplitude mode 1
    const int bands = static_cast<int>(u.ch[0].tones.size());
    w.vlc(kVlcTone + 0, bands - 1);
    if (u.channels == 2) {
        w.bit(0); // nothing shared
        w.bit(0); // nothing swapped
        writeFlags(w, u.toneInverted, bands);
    }
    for (int ch = 0; ch < u.channels; ++ch) {
        std::vector<ToneBandSpec> t = u.ch[ch].tones;
        // Both channels use channel 0's band count: bands that channel 1 lacks become empty, and
        // any beyond the count are dropped.
        t.resize(static_cast<size_t>(bands));
        if (ch == 1) w.bit(0); // envelopes of its own
        for (const ToneBandSpec& b : t) {
            w.bit(b.start >= 0);
            if (b.start >= 0) w.put(static_cast<u32>(b.start), 5);
            w.bit(b.stop >= 0);
            if (b.stop >= 0) w.put(static_cast<u32>(b.stop), 5);
        }
        // This mode field has one bit in channel 0 and two in channel 1, hence ch + 1; the scale
        // mode below does the same.
        w.put(0, ch + 1);
        for (const ToneBandSpec& b : t) w.put(static_cast<u32>(b.waves.size()), 4);
        if (ch == 1) w.bit(0);
        for (const ToneBandSpec& b : t) {
            if (b.waves.empty()) continue;
            if (b.waves.size() >= 2) w.bit(0); // ascending
            for (size_t i = 0; i < b.waves.size(); ++i) {
                const int prev = i == 0 ? 0 : b.waves[i - 1].frequency;
                // Ascending order fixes the top bits once the previous frequency reaches 512, so
                // only the low m are sent: after 1000, m is log2Floor(23) + 1 = 5 and 1010 is
                // written as 1010 - 1024 + 32 = 18.
                if (i == 0 || prev < 512) {
                    w.put(static_cast<u32>(b.waves[i].frequency), 10);
                } else {
                    const int m = log2Floor(1023 - prev) + 1;
                    w.put(static_cast<u32>(b.waves[i].frequency - 1024 + (1 << m)), m);
                }
            }
        }
        w.put(0, ch + 1); // scales of 6 bits
        for (const ToneBandSpec& b : t)
            for (const ToneWaveSpec& wave : b.waves) w.put(static_cast<u32>(wave.scale), 6);
        for (const ToneBandSpec& b : t)
            for (const ToneWaveSpec& wave : b.waves) w.put(static_cast<u32>(wave.phase), 5);
    }
}

} // namespace

// Sends the low bits of value, highest first. Bytes are added as zeros when their first bit
// arrives, so only ones need setting: put(5, 3) on an empty writer leaves 0xA0.
void BitWriter::put(u32 value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ / 8 >= data_.size()) data_.push_back(0);
        if ((value >> i) & 1) data_[bits_ / 8] |= static_cast<u8>(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void BitWriter::vlc(int table, int symbol) {
    const std::map<int, Code>& codes = encoder(table);
    auto it = codes.find(symbol);
    if (it == codes.end()) {
        frameWriterFault("table " + std::to_string(table) + " has no code for " +
                         std::to_string(symbol));
        // The fault handler of the tests records a failure and returns, so the symbol has to be
        // skipped here.
        return;
    }
    put(it->second.code, it->second.length);
}

std::vector<u8> BitWriter::bytes(size_t size) const {
    // If the fault returns, the resize below cuts the frame to size, so the caller still gets
    // exactly size bytes.
    if (data_.size() > size) frameWriterFault("the frame's bits do not fit");
    std::vector<u8> out = data_;
    out.resize(size, 0);
    return out;
}

// Needs 1..32 quantisation units, as the count minus one goes into five bits.
void writeUnit(BitWriter& w, const UnitSpec& u, std::mt19937& rng) {
    const int q = u.quantUnits;
    w.put(static_cast<u32>(q - 1), 5);
    w.bit(u.muted);
    for (int ch = 0; ch < u.channels; ++ch) {
        w.put(0, 2); // word lengths of 3 bits
        for (int i = 0; i < q; ++i) w.put(static_cast<u32>(at(u.ch[ch].wordLength, i)), 3);
    }
    // One past the last unit with a word length in either channel: lengths 3, 0, 2, 0 give 3. Unit
    // 1 then still gets a scale index, though it has no coefficients.
    int coded = 0;
    for (int i = 0; i < q; ++i)
        if (at(u.ch[0].wordLength, i) || (u.channels == 2 && at(u.ch[1].wordLength, i)))
            coded = i + 1;
    // Window shapes are written for the subbands of all units, swap and negate flags only for
    // those that reach up to the last coded unit.
    const int subbands = kQuToSubband[q - 1] + 1;
    const int codedSubbands = coded > 0 ? kQuToSubband[coded - 1] + 1 : 0;
    // With no coded unit this whole section is absent, the table bit included.
    if (coded > 0) {
        for (int ch = 0; ch < u.channels; ++ch) {
            w.put(0, 2); // scale indexes of 6 bits
            for (int i = 0; i < coded; ++i) w.put(static_cast<u32>(at(u.ch[ch].scaleIndex, i)), 6);
        }
        w.bit(u.fullTables);
        for (int ch = 0; ch < u.channels; ++ch) {
            const ChannelSpec& c = u.ch[ch];
            w.bit(c.tableSet);
            w.put(0, 2); // code tables as plain bits
            w.bit(0);    // for every coded unit
            for (int i = 0; i < coded; ++i) {
                if (at(c.wordLength, i)) {
                    w.put(static_cast<u32>(at(c.codeTable, i)), 2 + u.fullTables);
                } else if (ch == 1 && at(u.ch[0].wordLength, i)) {
                    w.bit(at(c.cloneBits, i));
                }
            }
        }
    }
    for (int ch = 0; ch < u.channels; ++ch) {
        const ChannelSpec& c = u.ch[ch];
        for (int i = 0; i < coded; ++i) {
            const int wl = at(c.wordLength, i);
            if (wl > 0) writeCoefficients(w, u, c, i, wl, at(c.codeTable, i), rng);
        }
        // Power levels exist only from three coded units up, and their number follows the coded
        // subbands.
        if (coded > 2) {
            for (int g = 0; g < kPowerGroupCount[codedSubbands - 1]; ++g)
                w.put(static_cast<u32>(at(c.powerComp, g)), 4);
        }
    }
    if (u.channels == 2) {
        writeFlags(w, u.swapFlags, codedSubbands);
        writeFlags(w, u.negateFlags, codedSubbands);
    }
    for (int ch = 0; ch < u.channels; ++ch) writeFlags(w, u.ch[ch].windowShape, subbands);
    for (int ch = 0; ch < u.channels; ++ch) writeGain(w, u.ch[ch]);
    writeTones(w, u);
    w.bit(0); // no noise information
}

std::vector<u8> writeFrame(const std::vector<UnitSpec>& units, size_t frameBytes,
                           std::mt19937& rng) {
    BitWriter w;
    w.bit(0);
    for (const UnitSpec& u : units) {
        w.put(u.channels == 2 ? 1 : 0, 2);
        writeUnit(w, u, rng);
    }
    // The marker is left out when fewer than two bits remain. Units that already overrun the frame
    // are reported by bytes().
    if (w.bitCount() + 2 <= frameBytes * 8) w.put(3, 2);
    return w.bytes(frameBytes);
}

UnitSpec randomUnit(std::mt19937& rng, int channels, int quantUnits) {
    auto pick = [&rng](int lo, int hi) {
        return lo + static_cast<int>(rng() % static_cast<u32>(hi - lo + 1));
    };
    UnitSpec u;
    u.channels = channels;
    // A count given by the caller wins; otherwise one draw in ten gives 32 and the rest 1..28, so
    // 29..31 do not occur.
    u.quantUnits = quantUnits > 0 ? quantUnits : pick(0, 9) == 0 ? 32 : pick(1, 28);
    u.muted = pick(0, 15) == 0;
    u.fullTables = pick(0, 1) != 0;
    u.randomSpectrum = true;
    const int subbands = kQuToSubband[u.quantUnits - 1] + 1;
    for (int ch = 0; ch < channels; ++ch) {
        ChannelSpec& c = u.ch[ch];
        c.tableSet = pick(0, 1);
        for (int i = 0; i < u.quantUnits; ++i) {
            c.wordLength.push_back(pick(0, 2) == 0 ? 0 : pick(1, 7));
            // Scale factors near 1 keep the output within a few units.
            c.scaleIndex.push_back(pick(0, 14));
            c.codeTable.push_back(pick(0, u.fullTables ? 7 : 3));
            c.cloneBits.push_back(pick(0, 1));
        }
        for (int& p : c.powerComp) p = pick(0, 3) == 0 ? 15 : pick(0, 14);
        for (int sb = 0; sb < subbands; ++sb)
            c.windowShape.push_back(static_cast<u8>(pick(0, 3) == 0));
        const int gainBands = pick(0, 2) == 0 ? pick(1, subbands) : 0;
        for (int sb = 0; sb < gainBands; ++sb) {
            std::vector<GainPoint> points;
            int location = -1;
            // Stopping at 14 keeps pick from getting the empty range 15..14, and keeps writeGain
            // on its plain five-bit locations.
            for (int i = pick(0, 3); i > 0 && location < 14; --i) {
                location = pick(location + 1, 14);
                points.push_back({pick(4, 8), location});
            }
            c.gain.push_back(points);
        }
    }
    if (channels == 2) {
        for (int sb = 0; sb < subbands; ++sb) {
            u.swapFlags.push_back(static_cast<u8>(pick(0, 3) == 0));
            u.negateFlags.push_back(static_cast<u8>(pick(0, 3) == 0));
        }
    }
    u.tones = pick(0, 2) == 0;
    if (u.tones) {
        const int bands = pick(1, std::min(4, subbands));
        for (int ch = 0; ch < channels; ++ch) {
            for (int b = 0; b < bands; ++b) {
                ToneBandSpec band;
                if (pick(0, 2) == 0) band.start = pick(0, 31);
                if (pick(0, 2) == 0) band.stop = pick(0, 31);
                // Each frequency starts from the one before and stays at 500 or below, so the
                // waves ascend, repeats included, and writeTones sends all of them in ten bits.
                int frequency = pick(0, 200);
                for (int n = pick(0, 3); n > 0; --n) {
                    // A braced list is evaluated left to right, so scale is drawn before phase
                    // whatever the compiler.
                    band.waves.push_back({frequency, pick(0, 24), pick(0, 31)});
                    frequency = pick(frequency, 500);
                }
                u.ch[ch].tones.push_back(band);
            }
        }
        for (int b = 0; b < bands; ++b) u.toneInverted.push_back(static_cast<u8>(pick(0, 1)));
    }
    return u;
}

} // namespace kt3test

/*
 * Turns compact descriptions of prefix codes into lookup tables, computes the windows and
 * transform factors, and holds the shorter constant tables of the format. The codes come from bit
 * strings, from length and value rules, or from counts per length, and each source ends in
 * buildVlcTable, which expands a code into the entries it covers. buildCodeTables places the
 * results by family, and spectrum rows that borrow codes are copied after the rows that own them.
 * codeTables and signalTables each run their build once and hand out references to the result.
 */
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kt2rt::media {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Explicit tables as "code:symbol" bit strings, as the format documents them.
constexpr const char* kExplicitTables[16] = {
    // WL0..WL3
    "0:0 10:1 11:7",
    "0:0 100:1 101:2 110:6 111:7",
    "0:0 100:1 1100:2 11110:3 11111:4 1101:5 1110:6 101:7",
    "0:0 100:1 1100:2 1101:3 11110:4 11111:5 1110:6 101:7",
    // CT0..CT3
    "0:0 10:1 110:2 111:3",
    "00:0 010:1 011:2 100:3 101:4 110:5 1110:6 1111:7",
    "00:0 010:1 011:2 100:3 101:6 110:7 1110:4 1111:5",
    "0:0 100:1 1010:2 1011:3 1100:4 1101:5 1110:6 1111:7",
    // SF0..SF3 are built from their rules below.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // SF4..SF7
    "00:0 010:1 011:13 100:14 101:15 1100:2 1101:12 111000:3 111001:4 111010:5 111011:6 111100:7 "
    "111101:9 111110:10 111111:11",
    "00:0 010:1 011:2 100:14 101:15 1100:3 1101:13 111000:4 111001:5 111010:6 111011:7 111100:9 "
    "111101:10 111110:11 111111:12",
    "0:0 100:1 1100:2 11100:3 1111000:4 1111001:5 1111010:6 1111011:7 1111100:9 1111101:10 1111110:11 "
    "1111111:12 11101:13 1101:14 101:15",
    "00:0 010:1 011:2 1100:3 11100:4 111100:5 1111100:6 1111101:7 1111110:9 1111111:10 111101:11 "
    "11101:12 1101:13 100:14 101:15",
};

// The text before the colon gives both value and length, so leading zeros count: "010:1" becomes
// code 2, length 3, symbol 1. Each entry must contain a colon, since its position bounds the bit
// loop.
std::vector<VlcCode> parseCodes(const char* text) {
    std::vector<VlcCode> codes;
    const std::string s(text);
    size_t at = 0;
    while (at < s.size()) {
        const size_t colon = s.find(':', at);
        size_t end = s.find(' ', colon);
        // The last entry has no space after it. End becomes the string size, so at moves past it
        // and the loop stops.
        if (end == std::string::npos) end = s.size();
        VlcCode c{0, 0, 0};
        for (size_t i = at; i < colon; ++i)
            c.code = static_cast<u16>((c.code << 1) | (s[i] == '1'));
        c.length = static_cast<u8>(colon - at);
        // atoi stops at the space that follows the number, so the symbol need not be cut out
        // first.
        c.symbol = static_cast<s16>(std::atoi(s.c_str() + colon + 1));
        codes.push_back(c);
        at = end + 1;
    }
    return codes;
}

// SF0 and SF1 share their codes: lengths 2, 3, 3, 3, 3, 4, 4, seven 8-bit and fifty 9-bit ones.
std::vector<VlcCode> scaleIndexCodes01(const std::vector<int>& firstSymbols) {
    // The 64 codes fill the code space exactly: in units of 1/512, the lengths 2, 3, 4, 8 and 9
    // take 128 + 256 + 64 + 14 + 50 = 512. A changed length or value would leave a gap or an
    // overlap.
    std::vector<VlcCode> codes;
    const int lengths[] = {2, 3, 3, 3, 3, 4, 4};
    const int values[] = {0, 2, 3, 4, 5, 12, 13};
    size_t next = 0;
    // The lambda reads next by reference, so each loop must advance it once per code. Both callers
    // list 14 symbols; the 15th code then gets symbol 7 and the 64th gets 56, which completes the
    // range 0 to 63.
    auto symbol = [&] {
        return static_cast<s16>(next < firstSymbols.size() ? firstSymbols[next]
                                                           : 7 + (next - firstSymbols.size()));
    };
    for (int i = 0; i < 7; ++i, ++next)
        codes.push_back({static_cast<u8>(lengths[i]), static_cast<u16>(values[i]), symbol()});
    // The last 4-bit code is 13, so the 8-bit codes start at 14 << 4 = 224.
    for (int i = 0; i < 7; ++i, ++next) codes.push_back({8, static_cast<u16>(224 + i), symbol()});
    // Continues after 230: 231 << 1 = 462, and the last code is 511, nine ones.
    for (int i = 0; i < 50; ++i, ++next) codes.push_back({9, static_cast<u16>(462 + i), symbol()});
    return codes;
}

// SF2 and SF3: symbol i has its own length and code; the middle symbols have 9-bit codes.
std::vector<VlcCode> scaleIndexCodes23(const std::vector<int>& lowLengths,
                                       const std::vector<int>& lowCodes, int middleBase,
                                       const std::vector<int>& highLengths,
                                       const std::vector<int>& highCodes) {
    // Symbols near 0 and near 63 get the short codes because the readers add them modulo 64, where
    // 63 acts as -1. The two ends therefore stand for small steps up and down.
    std::vector<VlcCode> codes;
    const int lowCount = static_cast<int>(lowLengths.size());
    const int highStart = 64 - static_cast<int>(highLengths.size());
    for (int i = 0; i < 64; ++i) {
        // Starts as a middle code and is overwritten at either end. With base 453 and five low
        // symbols, symbol 5 gets code 458 and symbol 58 gets 511.
        VlcCode c{9, static_cast<u16>(middleBase + i), static_cast<s16>(i)};
        if (i < lowCount)
            c.length = static_cast<u8>(lowLengths[static_cast<size_t>(i)]),
            c.code = static_cast<u16>(lowCodes[static_cast<size_t>(i)]);
        if (i >= highStart) {
            c.length = static_cast<u8>(highLengths[static_cast<size_t>(i - highStart)]);
            c.code = static_cast<u16>(highCodes[static_cast<size_t>(i - highStart)]);
        }
        codes.push_back(c);
    }
    return codes;
}

// Canonical gain and tone tables: shortest and longest length, counts per length, symbols in code
// order with "a..b" for runs (empty: identity).
struct CanonicalText {
    // These bounds also fix how many entries counts must have: longest - shortest + 1, with a 0
    // for each length in between that has no code.
    int shortest, longest;
    const char* counts;
    const char* symbols;
};
// The symbols of a row must number as many as its counts add up to. For GC6 that is 1 + 0 + 2 + 11
// + 18 = 32: symbol 0 has the one 2-bit code, 1 and 31 have the 4-bit codes, and 2 to 7 with 26 to
// 30 have the 5-bit ones.
constexpr CanonicalText kGainToneTables[18] = {
    {1, 7, "1,1,1,1,1,1,2", ""},                                               // GC0
    {1, 7, "1,1,1,1,1,1,2", "0,1,7,2,6,3,4,5"},                                // GC1
    {1, 7, "1,0,2,2,1,2,8", "7,5,8,6,9,4,10,11,0,1,2,3,12,13,14,15"},          // GC2
    {1, 9, "1,1,1,1,1,0,2,0,8", "15,14,1,13,2,3,12,4..11"},                    // GC3
    {1, 9, "1,0,3,1,1,0,2,0,8", "0,1,14,15,2,13,3,12,4..11"},                  // GC4
    {1, 9, "1,1,1,1,1,0,1,2,8", "0,1,15,14,2,13,3,12,4..11"},                  // GC5
    {2, 6, "1,0,2,11,18", "0,1,31,2..7,26..30,8..25"},                         // GC6
    {2, 8, "1,2,4,4,4,0,16", "1..31"},                                         // GC7
    {4, 6, "3,23,6", "0,28,29,1,2,3,4,11..27,30,31,5..10"},                    // GC8
    {3, 8, "5,3,2,3,2,16", "2,3,4,5,6,1,7..31"},                               // GC9
    {1, 7, "1,0,0,3,2,6,20", "0,1,2,31,3..8,29,30,9..28"},                     // GC10
    {1, 6, "1,0,1,2,4,8", ""},                                                 // TN0
    {1, 7, "1,1,1,1,1,1,2", ""},                                               // TN1
    {1, 6, "1,1,1,1,0,4", "0,1,7,2,3,4,5,6"},                                  // TN2
    {4, 8, "10,8,6,0,8", "8..17,5,6,7,18..22,4,23..27,0,1,2,3,28..31"},        // TN3
    {4, 8, "11,5,6,6,4", "18..28,14..17,29,9..13,30,4..8,31,0..3"},            // TN4
    {2, 8, "1,3,3,1,4,4,16", "0,1,2,31,3,29,30,4,5,6,27,28,7,24,25,26,8..23"}, // TN5
    {1, 11, "1,0,0,2,2,0,9,9,29,104,100",
     "0,1,255,2,254,3..8,251..253,9..12,246..250,13..38,243..245,39..93,194..242,94..193"}, // TN6
};

std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    const std::string s(text);
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(',', at);
        if (end == std::string::npos) end = s.size();
        const std::string item = s.substr(at, end - at);
        const size_t dots = item.find("..");
        if (dots == std::string::npos) {
            out.push_back(std::atoi(item.c_str()));
        } else {
            // atoi stops at the first dot and so yields the start of the run; the second call
            // begins after both dots. Both ends are included: "4..11" appends eight values.
            for (int v = std::atoi(item.c_str()); v <= std::atoi(item.c_str() + dots + 2); ++v)
                out.push_back(v);
        }
        at = end + 1;
    }
    return out;
}

std::array<VlcTable, kVlcTableCount> buildCodeTables() {
    std::array<VlcTable, kVlcTableCount> tables;
    for (int i = 0; i < 16; ++i) {
        // The null entries are SF0 to SF3, whose slots 8 to 11 are filled from the rules below.
        if (!kExplicitTables[i]) continue;
        const std::vector<VlcCode> codes = parseCodes(kExplicitTables[i]);
        tables[static_cast<size_t>(i)] = buildVlcTable(codes.data(), codes.size());
    }
    const std::vector<VlcCode> sf[4] = {
        scaleIndexCodes01({0, 1, 61, 62, 63, 2, 60, 3, 4, 5, 6, 57, 58, 59}),
        scaleIndexCodes01({0, 1, 2, 62, 63, 3, 61, 4, 5, 6, 57, 58, 59, 60}),
        scaleIndexCodes23({1, 3, 5, 5, 7}, {0, 4, 24, 25, 112}, 453, {8, 7, 5, 5, 3},
                          {228, 113, 26, 27, 5}),
        scaleIndexCodes23({2, 3, 3, 5, 5, 7}, {0, 2, 3, 24, 25, 112}, 454, {7, 7, 5, 5, 3, 3},
                          {113, 114, 26, 27, 4, 5}),
    };
    for (int i = 0; i < 4; ++i)
        tables[static_cast<size_t>(kVlcScaleIndex + i)] = buildVlcTable(sf[i].data(), sf[i].size());

    // Position in the shared symbol list. Rows with codes of their own take consecutive stretches
    // of it in row order, so this loop must run upwards and must advance by the exact number of
    // codes in each row.
    size_t symbolAt = 0;
    for (int row = 0; row < 112; ++row) {
        const s16* counts = kSpectrumCodeCounts[row];
        // A negative first count marks a borrowing row. It has no symbols in the list, so symbolAt
        // stays where it is.
        if (counts[0] < 0) continue;
        u8 lengthCounts[12];
        int total = 0;
        // Entry l counts the codes of length l + 1. Counts have to fit in a byte: total adds the
        // full values, and a truncated count would put symbolAt out of step with the codes built.
        for (int l = 0; l < 12; ++l)
            lengthCounts[l] = static_cast<u8>(counts[l]), total += counts[l];
        tables[static_cast<size_t>(kVlcSpectrum + row)] =
            buildCanonicalVlcTable(1, 12, lengthCounts, kSpectrumSymbols + symbolAt);
        symbolAt += static_cast<size_t>(total);
    }
    // A first count of -n names spectrum row n, so -6 copies the table at 16 + 6 = 22. This needs
    // its own pass because the named row may come later than the borrower. Row 0 can't be named
    // this way, as 0 is not negative.
    for (int row = 0; row < 112; ++row) {
        if (kSpectrumCodeCounts[row][0] < 0) {
            tables[static_cast<size_t>(kVlcSpectrum + row)] =
                tables[static_cast<size_t>(kVlcSpectrum - kSpectrumCodeCounts[row][0])];
        }
    }

    // Runs through both families, since the tone tables follow the gain tables directly: i = 11
    // lands on 128 + 11 = 139, which is kVlcTone.
    for (int i = 0; i < 18; ++i) {
        const CanonicalText& t = kGainToneTables[i];
        const std::vector<int> countList = parseList(t.counts);
        const std::vector<int> symbolList = parseList(t.symbols);
        // The builder takes bytes. The largest symbol in the lists is 255, in TN6, so it still
        // fits.
        std::vector<u8> counts(countList.begin(), countList.end());
        std::vector<u8> symbols(symbolList.begin(), symbolList.end());
        tables[static_cast<size_t>(kVlcGain + i)] = buildCanonicalVlcTable(
            t.shortest, t.longest, counts.data(), symbols.empty() ? nullptr : symbols.data());
    }
    return tables;
}

// Several angles are computed in double and narrowed to float before sin or cos, while others stay
// in double until the result. Moving a cast can change the last bits of the table values.
SignalTables buildSignalTables() {
    SignalTables t{};
    // The half-step offset makes the window rise from just above 0 to just below 1: the last angle
    // is 63.5/128 of pi, slightly under a quarter turn.
    for (int i = 0; i < 64; ++i)
        t.sineWindow64[i] = std::sin(static_cast<float>((i + 0.5) * kPi / 128));
    for (int i = 0; i < 128; ++i)
        t.sineWindow128[i] = std::sin(static_cast<float>((i + 0.5) * kPi / 256));
    // One full period in 2048 steps: entry 512 is the peak and entry 1536 the trough.
    for (int i = 0; i < 2048; ++i)
        t.sineTable[i] = static_cast<float>(std::sin(2 * kPi * i / 2048));
    // Periodic form, divided by 256 and not 255: entry 0 is 0, entry 128 is 1, and entry 255 is
    // still slightly above 0.
    for (int i = 0; i < 256; ++i)
        t.hannWindow[i] = static_cast<float>((1 - std::cos(2 * kPi * i / 256)) * 0.5);
    // Four steps double the amplitude: index 3 gives 1, index 7 gives 2 and index 63 gives 2^15.
    for (int i = 0; i < 64; ++i)
        t.toneAmplitude[i] = std::pow(2.0f, static_cast<float>(i - 3) / 4.0f);
    // Each step halves the level: index 0 gives 64, index 6 gives 1 and index 15 gives 1/512.
    for (int i = 0; i < 16; ++i) t.gainLevel[i] = std::ldexp(1.0f, 6 - i);
    // Signed steps are stored with an offset of 15, so index 15 is the neutral factor 1, index 19
    // gives 0.5 and index 11 gives 2.
    for (int i = -15; i <= 15; ++i)
        t.gainStep[i + 15] = std::pow(2.0f, -static_cast<float>(i) / 4.0f);
    // Rotations by an eighth of a step more than i steps of pi/128, in the negative direction.
    for (int i = 0; i < 64; ++i) {
        const float angle = static_cast<float>(-(i + 0.125) * kPi / 128);
        t.imdctTwiddle[i] = {std::cos(angle), std::sin(angle)};
    }
    // Half of the 64th roots of unity, taken clockwise: index 16 is a quarter turn, about (0, -1).
    for (int i = 0; i < 32; ++i) {
        const float angle = static_cast<float>(-2 * kPi * i / 64);
        t.fftRoots[i] = {std::cos(angle), std::sin(angle)};
    }
    // Mirrors the six index bits: 1 becomes 32, and 6 (000110) becomes 24 (011000).
    for (int i = 0; i < 64; ++i) {
        int r = 0;
        for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
        t.bitReverse6[i] = static_cast<u8>(r);
    }
    // Rows run backwards in frequency: row 15 uses the factor 0.5 and row 0 uses 15.5. The scale
    // of 1/1024 is built into the matrix.
    for (int r = 0; r < 16; ++r)
        for (int h = 0; h < 16; ++h)
            t.ipqfMatrix[r][h] =
                static_cast<float>(std::cos((h + 0.5) * (15 - r + 0.5) * kPi / 16) / 1024);
    // The first coefficient set reversed in both tap and position, with the first eight positions
    // negated: [0][0] is -kIpqfCoeffs1[11][15] and [0][8] is +kIpqfCoeffs1[11][7].
    for (int tap = 0; tap < 12; ++tap)
        for (int i = 0; i < 16; ++i)
            t.ipqfCoeffs2[tap][i] = (i < 8 ? -1.0f : 1.0f) * kIpqfCoeffs1[11 - tap][15 - i];
    return t;
}

} // namespace

// A code of length L fills every entry whose top L bits match it. For "0:0 10:1 11:7" maxLength is
// 2: code 0 fills entries 0 and 1, code 10 entry 2, and code 11 entry 3, stored as 0x20007.
VlcTable buildVlcTable(const VlcCode* codes, size_t count) {
    VlcTable table;
    for (size_t i = 0; i < count; ++i)
        table.maxLength = std::max<int>(table.maxLength, codes[i].length);
    table.lookup.assign(size_t{1} << table.maxLength, 0xffffu); // symbol -1, length 0
    std::vector<bool> taken(table.lookup.size(), false);
    for (size_t i = 0; i < count; ++i) {
        const VlcCode& c = codes[i];
        // A zero length means no code. Without this test its spare bits would span the whole table
        // and overwrite every entry.
        if (c.length == 0) continue;
        ++table.codeCount;
        const int spare = table.maxLength - c.length;
        const size_t first = static_cast<size_t>(c.code) << spare;
        // A complete prefix code adds up to exactly 2^maxLength, as 2 + 1 + 1 = 4 does for lengths
        // 1, 2 and 2. A smaller sum means some bit patterns have no code.
        table.kraftSum += u64{1} << spare;
        // The second bound stops a code value too large for its length from writing past the end.
        for (size_t e = first; e < first + (size_t{1} << spare) && e < table.lookup.size(); ++e) {
            // An overlap is counted, not refused, and the later code keeps the entry.
            if (taken[e]) ++table.collisions;
            taken[e] = true;
            // Passing the symbol through u16 first keeps the sign bits of a negative symbol out of
            // the length field.
            table.lookup[e] = static_cast<u16>(c.symbol) | (static_cast<u32>(c.length) << 16);
        }
    }
    return table;
}

// Codes of one length are consecutive numbers. Counts 1, 0, 2 from length 1 give code 0, no 2-bit
// code, then 100 and 101.
VlcTable buildCanonicalVlcTable(int shortest, int longest, const u8* counts, const u8* symbols) {
    std::vector<VlcCode> codes;
    u32 code = 0;
    for (int length = shortest; length <= longest; ++length) {
        for (int i = 0; i < counts[length - shortest]; ++i, ++code) {
            // The number of codes stored so far is also the position of this one, so without a
            // symbol list the codes get 0, 1, 2 and so on.
            const s16 symbol = static_cast<s16>(symbols ? symbols[codes.size()] : codes.size());
            codes.push_back({static_cast<u8>(length), static_cast<u16>(code), symbol});
        }
        // The shift runs for lengths without codes too; skipping it there would give the next
        // length values that collide with shorter codes.
        code <<= 1;
    }
    return buildVlcTable(codes.data(), codes.size());
}

const std::array<VlcTable, kVlcTableCount>& codeTables() {
    static std::once_flag once;
    // Allocated once and not deleted, so the returned reference stays valid through program exit,
    // including the destruction of other statics.
    static std::array<VlcTable, kVlcTableCount>* tables = nullptr;
    std::call_once(once,
                   [] { tables = new std::array<VlcTable, kVlcTableCount>(buildCodeTables()); });
    return *tables;
}

const SignalTables& signalTables() {
    // The language makes initialisation of a local static happen once, and other threads that
    // arrive during the build wait for it.
    static const SignalTables tables = buildSignalTables();
    return tables;
}

// clang-format off
const SpectrumRow kSpectrumRows[112] = {
    {1, 4, 2, true, 0}, {1, 4, 2, false, 1}, {1, 2, 3, true, 2}, {1, 1, 3, false, 3}, {1, 2, 4, true, 4}, {1, 1, 4, false, 5}, {1, 1, 6, true, 6},
    {4, 4, 2, true, 7}, {1, 4, 2, false, 8}, {1, 2, 3, true, 9}, {1, 2, 4, true, 10}, {1, 2, 4, true, 11}, {1, 2, 4, false, 12}, {1, 1, 6, true, 13},
    {1, 4, 2, true, 14}, {1, 2, 3, true, 15}, {1, 2, 3, true, 16}, {1, 1, 3, false, 17}, {1, 1, 3, false, 18}, {1, 2, 4, false, 19}, {1, 1, 6, true, 20},
    {1, 2, 2, true, 21}, {1, 4, 2, false, 22}, {1, 4, 2, false, 23}, {1, 1, 3, false, 24}, {1, 2, 4, true, 25}, {1, 2, 4, false, 26}, {1, 1, 6, true, 27},
    {1, 4, 2, true, 28}, {1, 4, 2, false, 29}, {1, 1, 3, true, 30}, {1, 2, 4, true, 31}, {1, 1, 3, false, 32}, {1, 2, 4, false, 33}, {1, 1, 6, true, 34},
    {1, 4, 2, true, 35}, {1, 2, 3, true, 36}, {1, 1, 3, true, 37}, {1, 2, 4, true, 38}, {1, 1, 3, false, 39}, {1, 1, 5, true, 40}, {1, 1, 6, true, 41},
    {2, 4, 2, true, 42}, {1, 2, 3, true, 43}, {1, 4, 2, false, 44}, {1, 2, 4, true, 45}, {1, 1, 4, true, 46}, {1, 1, 5, true, 47}, {1, 1, 6, true, 48},
    {1, 2, 1, false, 49}, {2, 4, 2, false, 50}, {1, 2, 3, true, 51}, {1, 2, 4, true, 52}, {1, 1, 4, true, 53}, {2, 2, 4, false, 54}, {4, 1, 6, true, 6},
    {4, 4, 2, true, 56}, {1, 4, 2, false, 57}, {4, 2, 3, true, 58}, {1, 2, 4, true, 59}, {1, 2, 4, true, 60}, {1, 1, 4, false, 5}, {1, 1, 6, true, 62},
    {1, 4, 2, true, 14}, {1, 4, 2, false, 64}, {1, 2, 3, true, 9}, {1, 2, 4, true, 66}, {1, 2, 4, true, 11}, {1, 2, 4, false, 68}, {1, 1, 6, true, 6},
    {4, 4, 2, true, 28}, {4, 4, 2, false, 22}, {1, 2, 3, true, 2}, {1, 2, 4, true, 31}, {2, 2, 4, true, 60}, {2, 2, 4, false, 75}, {4, 1, 6, true, 6},
    {1, 4, 2, true, 35}, {1, 4, 2, false, 78}, {1, 4, 2, false, 79}, {2, 2, 4, true, 59}, {1, 2, 4, true, 81}, {1, 2, 4, false, 75}, {1, 1, 6, true, 83},
    {1, 4, 2, true, 84}, {4, 2, 3, true, 85}, {1, 2, 3, true, 86}, {4, 2, 4, true, 66}, {1, 1, 3, false, 32}, {1, 2, 4, false, 12}, {1, 1, 6, true, 90},
    {2, 4, 2, true, 42}, {1, 2, 3, true, 92}, {4, 1, 3, true, 93}, {1, 1, 3, false, 17}, {1, 1, 3, false, 39}, {1, 1, 5, true, 96}, {2, 1, 6, true, 62},
    {1, 4, 2, true, 28}, {1, 4, 2, false, 99}, {1, 1, 3, true, 100}, {1, 1, 3, false, 101}, {4, 2, 4, true, 102}, {1, 2, 4, false, 103}, {1, 1, 6, true, 104},
    {1, 4, 2, true, 105}, {4, 4, 2, false, 78}, {4, 4, 2, false, 107}, {1, 1, 4, true, 108}, {1, 2, 4, true, 109}, {1, 1, 5, true, 47}, {1, 1, 6, true, 111},
};
// clang-format on

const u16 kQuLinePos[33] = {0,   16,  32,   48,   64,   80,   96,   112,  128,  160,  192,
                            224, 256, 288,  320,  352,  384,  448,  512,  576,  640,  704,
                            768, 896, 1024, 1152, 1280, 1408, 1536, 1664, 1792, 1920, 2048};
const u8 kQuToSubband[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,  1,  2,  2,  2,  2,
                             3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Inverse of kQuToSubband: the first unit of each subband. The 17th entry closes the last one, so
// subband s covers the units from [s] up to but not including [s + 1].
const int kSubbandToQu[17] = {0, 8, 12, 16, 18, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Units 0 to 2 form segment 0, which applyShape handles apart; segments 1 to 9 select columns 0 to
// 8 of a shape row.
const u8 kQuToSegment[32] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,
                             5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 9, 9};
// Indexed by subband count minus 1. Each value is one more than kSubbandToPowerGroup at the same
// index, the group of the last subband.
const int kPowerGroupCount[16] = {1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5};
const int kSubbandToPowerGroup[16] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4};
const float kPowerCompLevels[16] = {3.96875f, 3.15625f, 2.5f,     2.0f, 1.59375f, 1.25f,
                                    1.0f,     0.78125f, 0.625f,   0.5f, 0.40625f, 0.3125f,
                                    0.25f,    0.1875f,  0.15625f, 0.0f};
const float kMantissaScale[8] = {0.0f,
                                 0.748016357421875f,
                                 0.448822021484375f,
                                 0.320587158203125f,
                                 0.20400238037109375f,
                                 0.14960479736328125f,
                                 0.07239151000976562f,
                                 0.03561973571777344f};

namespace {
// The three values are about a factor of 2^(1/3) apart, so doubling after every third index
// continues the same even steps.
constexpr float kScaleBase[3] = {0x1.c854p-6f, 0x1.1f78p-5f, 0x1.6a3p-5f};
// Index 7 takes base 7 % 3 = 1 and doubles it 7 / 3 = 2 times. Doubling a float in this range is
// exact, so no rounding error builds up.
constexpr float scaleFactor(int i) {
    float v = kScaleBase[i % 3];
    for (int k = 0; k < i / 3; ++k) v *= 2.0f;
    return v;
}
} // namespace

const float kScaleFactors[64] = {
#define KT2_SF4(i) scaleFactor(i), scaleFactor(i + 1), scaleFactor(i + 2), scaleFactor(i + 3)
    KT2_SF4(0),  KT2_SF4(4),  KT2_SF4(8),  KT2_SF4(12), KT2_SF4(16), KT2_SF4(20),
    KT2_SF4(24), KT2_SF4(28), KT2_SF4(32), KT2_SF4(36), KT2_SF4(40), KT2_SF4(44),
    KT2_SF4(48), KT2_SF4(52), KT2_SF4(56), KT2_SF4(60),
#undef KT2_SF4
};

// Indexed by table set, word length minus 1 and the 2-bit code table. In set 0 with word length 3,
// code table 0 becomes 3. readSpectrum applies it when the unit does not use full tables.
const u8 kCtRestrictedToFull[2][7][4] = {
    {{0, 5, 4, 1},
     {0, 1, 2, 3},
     {3, 0, 4, 2},
     {4, 0, 1, 2},
     {1, 0, 4, 3},
     {3, 0, 2, 1},
     {0, 3, 1, 2}},
    {{4, 0, 1, 2},
     {0, 3, 2, 1},
     {0, 1, 2, 3},
     {0, 1, 2, 4},
     {0, 1, 2, 3},
     {1, 4, 2, 0},
     {0, 1, 2, 3}},
};

// Row weight - 1 is subtracted from the scale indexes at the end of readScaleIndexes.
const s8 kSfWeights[2][32] = {
    {0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,
     8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15},
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4,  5,
     5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
};

// Rows 0 to 2 serve the first channel and rows 3 to 5 the second. Entries left out at the end of a
// row are zero, so the upper units stay as they were read.
const s8 kWlWeights[6][32] = {
    {5, 5, 4, 4, 3, 3, 2, 2, 1, 1},
    {5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1},
    {6, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {5, 5, 4, 4, 3, 3, 2, 2, 1, 1},
    {5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1},
    {6, 5, 5, 5, 5, 5, 5, 5, 3, 3, 3, 3, 2, 2, 1, 1},
};

} // namespace kt2rt::media

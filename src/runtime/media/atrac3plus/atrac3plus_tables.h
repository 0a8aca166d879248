// The ATRAC3plus decoder's tables: 146 variable-length code tables, the constant tables of the
// format and the signal-processing tables computed once at start.
//
// Threads: both builds are once-only initialisations; afterwards everything is read-only and
// shared by every decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

// A prefix code looked up by its next maxLength bits: each entry holds a signed 16-bit symbol in
// bits 0-15 and the code length in bits 16-23.
struct VlcTable {
    int maxLength = 0;
    std::vector<u32> lookup;
    // What the build saw, for the table checks: the codes, the Kraft sum in units of
    // 2^-maxLength, and entries that two codes claimed.
    int codeCount = 0;
    u64 kraftSum = 0;
    int collisions = 0;
};

// One code of an explicitly listed table.
struct VlcCode {
    u8 length; // 0: the entry has no code
    u16 code;
    s16 symbol;
};

VlcTable buildVlcTable(const VlcCode* codes, size_t count);
// Canonical codes: counts[i] codes of length shortest + i, symbols in code order (null: identity).
VlcTable buildCanonicalVlcTable(int shortest, int longest, const u8* counts, const u8* symbols);

// Positions of the table families in the array of 146.
inline constexpr int kVlcWordLength = 0; // WL0..WL3
inline constexpr int kVlcCodeTable = 4;  // CT0..CT3
inline constexpr int kVlcScaleIndex = 8; // SF0..SF7
inline constexpr int kVlcSpectrum = 16;  // SP0..SP111
inline constexpr int kVlcGain = 128;     // GC0..GC10
inline constexpr int kVlcTone = 139;     // TN0..TN6
inline constexpr int kVlcTableCount = 146;

// The 146 code tables, built on first use.
const std::array<VlcTable, kVlcTableCount>& codeTables();

// One spectrum row: how coefficients are grouped and packed into codes, and the row whose codes
// it reads (its own index unless it borrows another row's).
struct SpectrumRow {
    u8 groupSize;
    u8 valuesPerCode;
    u8 bits;
    bool isSigned;
    u8 codeRow;
};
extern const SpectrumRow kSpectrumRows[112];

// Constant tables of the format.
extern const u16 kQuLinePos[33];
extern const u8 kQuToSubband[32];
extern const int kSubbandToQu[17];
extern const u8 kQuToSegment[32];
extern const int kPowerGroupCount[16];
extern const int kSubbandToPowerGroup[16];
extern const float kPowerCompLevels[16];
extern const float kMantissaScale[8];
extern const float kScaleFactors[64];
extern const u8 kCtRestrictedToFull[2][7][4];
extern const s8 kSfWeights[2][32];
extern const s8 kWlWeights[6][32];

// The long standard tables (atrac3plus_table_data.cpp).
extern const s16 kSpectrumCodeCounts[112][12];
extern const u8 kSpectrumSymbols[8366];
extern const s8 kWordLengthShapes[8][16][9];
extern const s8 kScaleIndexShapes[64][9];
extern const float kNoiseTable[1024];
extern const float kIpqfCoeffs1[12][16];

struct Complex {
    float re, im;
};

// Tables computed once at start.
struct SignalTables {
    float sineWindow64[64];
    float sineWindow128[128];
    float sineTable[2048];
    float hannWindow[256];
    float toneAmplitude[64];
    float gainLevel[16];
    float gainStep[31];
    Complex imdctTwiddle[64];
    Complex fftRoots[32];
    u8 bitReverse6[64];
    float ipqfMatrix[16][16];
    float ipqfCoeffs2[12][16];
};

// Built by the first call (the first core's construction).
const SignalTables& signalTables();

} // namespace kt2rt::media

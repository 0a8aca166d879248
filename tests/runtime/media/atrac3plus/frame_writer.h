#pragma once
// A writer of ATRAC3plus frames for the tests: units described by hand (tones of chosen
// frequency, phase and envelope, single spectral lines, gain points) or drawn at random, written
// in the frame syntax with the simplest coding modes and the decoder's own code tables.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt3test {

// Reports a frame that cannot be written as asked: a failed check in the tests
// (frame_writer_gtest.cpp), an exception in the demo disc's tool (demo/disc/frame_writer_fault.cpp).
void frameWriterFault(const std::string& what);

class BitWriter {
public:
    void put(u32 value, int bits);
    void bit(int b) { put(static_cast<u32>(b), 1); }
    // The code of symbol in code table index (of the 146); a fault when it has none.
    void vlc(int table, int symbol);
    size_t bitCount() const { return bits_; }
    // The bits so far padded with zeros to bytes; a fault when they do not fit.
    std::vector<u8> bytes(size_t size) const;

private:
    std::vector<u8> data_;
    size_t bits_ = 0;
};

struct GainPoint {
    int level;    // 0..15 (6 is unity)
    int location; // 0..31, increasing within a band
};

struct ToneWaveSpec {
    int frequency; // 0..1023, ascending within a band
    int scale;     // amplitude index 0..63
    int phase;     // 0..31
};

struct ToneBandSpec {
    int start = -1; // envelope start 0..31, or -1 for none
    int stop = -1;  // envelope stop 0..31, or -1 for none
    std::vector<ToneWaveSpec> waves;
};

struct ChannelSpec {
    std::vector<int> wordLength; // per quantisation unit (missing: 0)
    std::vector<int> scaleIndex;
    std::vector<int> codeTable; // as coded: 0..3 restricted, 0..7 with full tables
    std::vector<int> cloneBits; // channel 1 where it has no coefficients but channel 0 has
    int tableSet = 0;
    std::vector<std::pair<int, int>> lines;   // spectral line, value; every other line is 0
    std::vector<u8> windowShape;              // per subband
    std::vector<std::vector<GainPoint>> gain; // per subband from 0; empty: no gain control
    std::vector<int> powerComp = {15, 15, 15, 15, 15};
    std::vector<ToneBandSpec> tones; // per tone band from 0 (only channel 0's count is coded)
};

struct UnitSpec {
    int channels = 1;
    int quantUnits = 1;
    bool muted = false;
    bool fullTables = false;
    bool randomSpectrum = false; // codes drawn at random instead of from lines
    ChannelSpec ch[2];
    std::vector<u8> swapFlags, negateFlags; // per coded subband
    std::vector<u8> toneInverted;           // per tone band
    bool tones = false;
};

// Writes the unit body (after its type bits).
void writeUnit(BitWriter& w, const UnitSpec& unit, std::mt19937& rng);
// A frame of frameBytes bytes with these units and the end marker.
std::vector<u8> writeFrame(const std::vector<UnitSpec>& units, size_t frameBytes,
                           std::mt19937& rng);
// A random unit whose side information and spectrum keep the output within a few units; with
// quantUnits 0 its count is drawn too.
UnitSpec randomUnit(std::mt19937& rng, int channels, int quantUnits = 0);

} // namespace kt3test

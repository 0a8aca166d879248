#include "atrac3plus_frames.h"

#include <random>

#include "frame_writer.h"
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

namespace kt3test {

using namespace kt2rt::media;

namespace {

UnitSpec lineUnit(int subband, int scale, int value) {
    UnitSpec u;
    u.quantUnits = kSubbandToQu[subband + 1];
    const int q = kSubbandToQu[subband];
    u.ch[0].wordLength.assign(static_cast<size_t>(u.quantUnits), 0);
    u.ch[0].scaleIndex.assign(static_cast<size_t>(u.quantUnits), 0);
    u.ch[0].wordLength[static_cast<size_t>(q)] = 7; // signed 6-bit values, one per code
    u.ch[0].scaleIndex[static_cast<size_t>(q)] = scale;
    u.ch[0].lines = {{kQuLinePos[q] + 5, value}};
    return u;
}

std::vector<u8> frameOf(const UnitSpec& u) {
    std::mt19937 rng(1);
    return writeFrame({u}, kTestFrameBytes, rng);
}

// Unit type, one quantisation unit without coefficients, and no window shapes: what comes next
// is the gain control.
void emptyUnitUpToGain(BitWriter& w) {
    w.bit(0);    // frame start
    w.put(0, 2); // mono unit
    w.put(0, 5); // one quantisation unit
    w.bit(0);    // not muted
    w.put(0, 2); // word lengths of 3 bits
    w.put(0, 3);
    w.bit(0); // window shapes
}

} // namespace

std::vector<u8> toneFrame(int frequency, int scale, int phase) {
    UnitSpec u;
    u.tones = true;
    u.ch[0].tones = {ToneBandSpec{-1, -1, {{frequency, scale, phase}}}};
    return frameOf(u);
}

std::vector<u8> lineFrame(int subband, int scale, int value) {
    return frameOf(lineUnit(subband, scale, value));
}

std::vector<u8> silentFrame(int quantUnits) {
    UnitSpec u;
    u.quantUnits = quantUnits;
    return frameOf(u);
}

std::vector<u8> gainFrame(int subband) {
    UnitSpec u = lineUnit(subband, 40, 20);
    u.ch[0].gain.assign(static_cast<size_t>(subband + 1), {});
    u.ch[0].gain[static_cast<size_t>(subband)] = {{4, 3}, {7, 10}, {6, 20}};
    return frameOf(u);
}

std::vector<DamagedFrame> damagedFrames() {
    std::vector<DamagedFrame> out;
    auto add = [&](const std::string& name, const BitWriter& w) {
        out.push_back({name, 1, w.bytes(kTestFrameBytes)});
    };
    BitWriter w;
    w.put(1, 1);
    add("start bit set", w);
    w = {};
    w.put(0b010, 3);
    add("extension unit", w);
    w = {};
    w.put(0b001, 3);
    add("stereo unit in a mono core", w);
    w = {};
    emptyUnitUpToGain(w);
    w.put(0, 3); // no gain, no tones, no noise
    w.put(0, 2); // a second unit
    add("more units than configured", w);
    w = {};
    w.put(0b000, 3);
    w.put(28, 5); // 29 quantisation units
    add("29 quantisation units", w);
    w = {};
    w.put(0b000, 3);
    w.put(0, 5);
    w.bit(0);
    w.put(3, 2), w.put(1, 2), w.put(0, 2), w.put(0, 2), w.put(7, 3); // mode 3, weight 1: 7 + 5
    add("word length above 7 after weighting", w);
    w = {};
    w.put(0b000, 3);
    w.put(0, 5);
    w.bit(0);
    w.put(1, 2), w.put(0, 2), w.put(1, 2), w.put(5, 5); // mode 1: 5 coded of 1
    add("coded count above the unit count", w);
    w = {};
    w.put(0b000, 3);
    w.put(0, 5);
    w.bit(0);
    w.put(0, 2), w.put(1, 3);                                        // one unit with coefficients
    w.put(1, 2), w.put(0, 2), w.put(2, 5), w.put(0, 3), w.put(0, 6); // scale mode 1: 2 of 1
    add("scale-index count above the coded units", w);
    w = {};
    emptyUnitUpToGain(w);
    w.bit(0);           // no gain
    w.bit(1), w.bit(0); // tones in amplitude mode 0
    add("tone amplitude mode 0", w);
    w = {};
    emptyUnitUpToGain(w);
    w.bit(0);
    w.bit(1), w.bit(1);
    w.vlc(kVlcTone + 0, 3); // four bands
    w.put(0, 8);            // no envelopes
    w.bit(0);               // counts of 4 bits
    for (int b = 0; b < 4; ++b) w.put(15, 4);
    add("more than 48 tone waves", w);
    w = {};
    emptyUnitUpToGain(w);
    w.bit(1), w.put(0, 4), w.bit(0);                    // gain for one subband
    w.put(3, 2), w.put(3, 2), w.put(7, 3), w.put(1, 3); // count 7 + 1
    add("gain point count above 7", w);
    w = {};
    emptyUnitUpToGain(w);
    w.bit(1), w.put(0, 4), w.bit(0);
    w.put(0, 2), w.put(1, 3);                            // one point
    w.put(3, 2), w.put(3, 2), w.put(15, 4), w.put(1, 3); // level 15 + 1
    add("gain level above 15", w);
    w = {};
    emptyUnitUpToGain(w);
    w.bit(1), w.put(0, 4), w.bit(0);
    w.put(0, 2), w.put(2, 3); // two points
    w.put(0, 2), w.put(6, 4), w.put(6, 4);
    w.put(0, 2), w.put(3, 5), w.put(3, 5); // both at location 3
    add("gain locations not increasing", w);
    return out;
}

} // namespace kt3test

/*
 * Runs the reverb network and answers the four guest calls that control it. The calls check their
 * arguments, then store into the one sasCore(): the type call resizes and clears the ring, the
 * parameter call recomputes registers, and the other two only leave values in SasCore. process()
 * calls step() once per pair of frames, and step() reaches the ring through at(), whose taps all
 * move with position. A type other than -1 must be set before step() runs, since it needs a ring
 * with samples in it.
 */
#include "runtime/media/sas_reverb.h"

#include <algorithm>
#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/media/sas_core.h"

namespace kt2rt::media {
namespace {

// The index is the type number the guest passes, and the values follow the order of
// ReverbRegister. workBytes has to cover the furthest tap, or at() would wrap it onto other
// samples: Room's largest offset, 0x04D6, is 1238 × 4 = 4952, inside its 9920 / 2 = 4960 samples.
const SasReverbPreset kPresets[] = {
    {"Room", 9920, {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                    0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                    0x0336, 0x01B7, 0x0335, 0x01B6, 0x0334, 0x01B5, 0x0334, 0x01B5,
                    0x0334, 0x01B5, 0x01B4, 0x0136, 0x00B8, 0x005C}},
    {"Studio Small", 8000, {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                            0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                            0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                            0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026}},
    {"Studio Medium", 18496, {0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                              0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                              0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                              0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080}},
    {"Studio Large", 28640, {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680,
                             0x5680, 0x52C0, 0x0DFB, 0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973,
                             0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0, 0x06EF, 0x03D2,
                             0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA}},
    {"Hall", 44512, {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000,
                     0x6000, 0x5C00, 0x15BA, 0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1,
                     0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1, 0x0A00, 0x06CD,
                     0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A}},
    {"Space", 63168, {0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000,
                      0x6000, 0x5400, 0x1ED6, 0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2,
                      0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D, 0x11F6, 0x0C5D,
                      0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232}},
    {"Echo", 98368, {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100,
                     0x0000, 0x0000, 0x1FFD, 0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000,
                     0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE,
                     0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004}},
    {"Delay", 98368, {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000,
                      0x0000, 0x0000, 0x1FFD, 0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000,
                      0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE,
                      0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004}},
    {"Pipe", 15360, {0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500,
                     0x5F80, 0x54C0, 0x0371, 0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7,
                     0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1, 0x011F, 0x0059,
                     0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014}},
};
constexpr s32 kPresetCount = static_cast<s32>(std::size(kPresets));
// Positions in kPresets; reordering the table means changing these, as applyPreset() overwrites
// registers for both.
constexpr s32 kEcho = 6;
constexpr s32 kDelay = 7;

// (a × c) rounded, in 1.15.
s32 mul(s32 a, s32 c) { return static_cast<s32>((s64{a} * c + 0x4000) >> 15); }
s32 sat(s32 x) { return std::clamp(x, -32768, 32767); }

} // namespace

const char* reverbTypeName(s32 type) {
    if (type == -1) return "Off";
    if (type < 0 || type >= kPresetCount) return "?";
    return kPresets[type].name;
}

void SasReverb::setType(s32 newType) {
    if (newType < -1 || newType >= kPresetCount || newType == type) return;
    type = newType;
    position = 0;
    prevInLeft = prevInRight = 0;
    lastOutLeft = lastOutRight = 0;
    // On an empty ring at() would divide by zero; process() never calls step() for type -1.
    if (type == -1) ring.clear();
    else ring.assign(kPresets[type].workBytes / 2, 0);
    applyPreset();
}

void SasReverb::applyPreset() {
    if (type < 0) return;
    const SasReverbPreset& p = kPresets[type];
    workBytes = p.workBytes;
    // Reloading the preset first keeps repeated calls from building on earlier results. The ring
    // is left alone, so new taps move over samples already there.
    regs = p.regs;
    if (type != kEcho && type != kDelay) return;
    // 16-bit register arithmetic, as the registers are 16 bits wide.
    const u16 d = static_cast<u16>((delay + 1) * 16);
    // The gap between taps sets the echo time, as position moves one sample per step. Delay 127
    // gives d = 2048, so mLSAME = 4096 − 3 = 4093 and mLCOMB1 = 2048 + 9 = 2057: a sample is heard
    // 4 × 2036 = 8144 steps later, about 0.37 s at half of 44100 Hz.
    regs[mLSAME] = static_cast<u16>(2 * d - regs[dAPF1]);
    regs[mRSAME] = static_cast<u16>(d - regs[dAPF2]);
    regs[mLCOMB1] = static_cast<u16>(d + regs[mRCOMB1]);
    regs[dLSAME] = static_cast<u16>(d + regs[dRSAME]);
    regs[mLAPF1] = static_cast<u16>(d + regs[mLAPF2]);
    regs[mRAPF1] = static_cast<u16>(d + (regs[mLAPF2] >> 1));
    // dLSAME now equals mLCOMB1, so this volume sets how much of an echo goes round again.
    // Feedback 64 gives −16384, or −0.5; the largest, 127, gives −32512, still short of −1.
    regs[vWALL] = static_cast<u16>(-(feedback * 256));
}

s16& SasReverb::at(s32 offset, s32 minus) {
    const s32 n = static_cast<s32>(ring.size());
    // A C++ remainder takes the sign of the sum, so a tap that falls before the start of the ring,
    // such as one less its all-pass delay, needs the length added.
    s32 i = static_cast<s32>((s64{position} + 4 * s64{offset} - minus) % n);
    if (i < 0) i += n;
    return ring[static_cast<size_t>(i)];
}

void SasReverb::reflect(ReverbRegister m, ReverbRegister d, s32 in) {
    // position has moved by one since the last step, so one sample back is what this tap wrote
    // then. That makes a one-pole low-pass: prev 1000, input 2000, a silent wall tap and a vIIR of
    // 0x6D80 give 1000 + 855 = 1855.
    const s32 prev = at(reg(m), 1);
    at(reg(m)) =
        static_cast<s16>(sat(prev + mul(mul(at(reg(d)), reg(vWALL)) + in - prev, reg(vIIR))));
}

SasFrame SasReverb::step(s32 inLeft, s32 inRight) {
    reflect(mLSAME, dLSAME, inLeft);
    reflect(mRSAME, dRSAME, inRight);
    reflect(mLDIFF, dRDIFF, inLeft);
    reflect(mRDIFF, dLDIFF, inRight);

    const s32 rc = mul(at(reg(mRCOMB1)), reg(vCOMB1)) + mul(at(reg(mRCOMB2)), reg(vCOMB2)) +
                   mul(at(reg(mRCOMB3)), reg(vCOMB3)) + mul(at(reg(mRCOMB4)), reg(vCOMB4));
    const s32 lc = mul(at(reg(mLCOMB1)), reg(vCOMB1)) + mul(at(reg(mLCOMB2)), reg(vCOMB2)) +
                   mul(at(reg(mLCOMB3)), reg(vCOMB3)) + mul(at(reg(mLCOMB4)), reg(vCOMB4));

    // Each all-pass stores its input minus g × the delayed sample, then passes on g × stored +
    // delayed. With lc = 1000, a = 400 and vAPF1 = 0x5800 (0.6875), l1 is 1000 − 275 = 725 and the
    // second stage receives 498 + 400 = 898.
    const s32 a = at(reg(mLAPF1) - reg(dAPF1));
    const s32 l1 = sat(lc - mul(a, reg(vAPF1)));
    at(reg(mLAPF1)) = static_cast<s16>(l1);
    const s32 b = at(reg(mRAPF1) - reg(dAPF1));
    const s32 r1 = sat(rc - mul(b, reg(vAPF1)));
    at(reg(mRAPF1)) = static_cast<s16>(r1);

    const s32 c = at(reg(mLAPF2) - reg(dAPF2));
    const s32 l2 = sat(mul(l1, reg(vAPF1)) + a - mul(c, reg(vAPF2)));
    at(reg(mLAPF2)) = static_cast<s16>(l2);
    const s32 e = at(reg(mRAPF2) - reg(dAPF2));
    const s32 r2 = sat(mul(r1, reg(vAPF1)) + b - mul(e, reg(vAPF2)));
    at(reg(mRAPF2)) = static_cast<s16>(r2);

    const SasFrame out{sat(mul(l2, reg(vAPF2)) + c), sat(mul(r2, reg(vAPF2)) + e)};
    position = (position + 1) % static_cast<s32>(ring.size());
    return out;
}

void SasReverb::process(const SasFrame* wet, SasFrame* out, s32 frames, s32 volLeft, s32 volRight) {
    if (type == -1) {
        // Off still passes the wet bus on at its volume: 2048 turns 1000 into 500.
        for (s32 i = 0; i < frames; ++i)
            out[i] = {(volLeft * sat(wet[i].left)) >> 12, (volRight * sat(wet[i].right)) >> 12};
        return;
    }
    // Pairs of frames: a [1 2 1] low-pass, decimated to half the rate and scaled by a quarter,
    // goes in; the even frame of each pair is the average of the outputs around it.
    for (s32 j = 0; j + 1 < frames; j += 2) {
        // A steady 1600 gives (1600 + 3200 + 1600) >> 4 = 400. frames has to be even, as an odd
        // last frame would be neither read nor written.
        const s32 inLeft = (prevInLeft + 2 * sat(wet[j].left) + sat(wet[j + 1].left)) >> 4;
        const s32 inRight = (prevInRight + 2 * sat(wet[j].right) + sat(wet[j + 1].right)) >> 4;
        prevInLeft = sat(wet[j + 1].left);
        prevInRight = sat(wet[j + 1].right);
        SasFrame o = step(inLeft, inRight);
        o.left = (o.left * volLeft) >> 12;
        o.right = (o.right * volRight) >> 12;
        // A last output of 100 and a new one of 300 give the pair 200, 300. The history outlives
        // the call, so grains join without a step.
        out[j] = {(lastOutLeft + o.left) >> 1, (lastOutRight + o.right) >> 1};
        out[j + 1] = o;
        lastOutLeft = o.left;
        lastOutRight = o.right;
    }
}

namespace {

void sasRevType(PspContext* c) {
    const s32 type = hleSignedArg(c, 1);
    // As unsigned, −1 becomes 0 and 8 becomes 9, while 9 gives 10 and −2 gives 0xFFFFFFFF, both
    // refused.
    if (static_cast<u32>(type) + 1 > 9) return hleReturn(c, 0x80420020); // -1..8, without overflow
    SasCore& s = sasCore();
    if (type != s.reverbType)
        logMessage(kLogInfo, "SAS", "reverb type %d (%s)", type, reverbTypeName(type));
    s.reverbType = type;
    s.reverb.setType(type);
    hleReturn(c, 0);
}

void sasRevParam(PspContext* c) {
    const u32 delay = hleArg(c, 1);
    const u32 feedback = hleArg(c, 2);
    // Negative arguments fail too, being read as unsigned. Both checks precede the stores, so a
    // refused call leaves the old pair in force.
    if (delay > 127) return hleReturn(c, 0x80420022);
    if (feedback > 127) return hleReturn(c, 0x80420021);
    SasCore& s = sasCore();
    s.reverbDelay = s.reverb.delay = static_cast<s32>(delay);
    s.reverbFeedback = s.reverb.feedback = static_cast<s32>(feedback);
    s.reverb.applyPreset();
    hleReturn(c, 0);
}

void sasRevEvol(PspContext* c) {
    const u32 left = hleArg(c, 1);
    const u32 right = hleArg(c, 2);
    if (left > 4096 || right > 4096) return hleReturn(c, 0x80420023);
    SasCore& s = sasCore();
    s.evolLeft = static_cast<s32>(left);
    s.evolRight = static_cast<s32>(right);
    hleReturn(c, 0);
}

void sasRevVon(PspContext* c) {
    SasCore& s = sasCore();
    s.dryOn = hleArg(c, 1) != 0;
    s.wetOn = hleArg(c, 2) != 0;
    hleReturn(c, 0);
}

const HleFunction kSasReverbRows[] = {
    {0xF983B186, "__sceSasRevVON", sasRevVon},
    {0xD5A229C9, "__sceSasRevEVOL", sasRevEvol},
    {0x33D4AB37, "__sceSasRevType", sasRevType},
    {0x267A6DD2, "__sceSasRevParam", sasRevParam},
};
HleModule sasReverbModule{"sceSasCore", kSasReverbRows, std::size(kSasReverbRows), nullptr};
// Statics of one file are initialised in order of definition, so the module is ready before the
// registration that takes it.
HleRegistration sasReverbRegistration{sasReverbModule};

} // namespace
} // namespace kt2rt::media

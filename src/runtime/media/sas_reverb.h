// The SAS reverb: the PlayStation SPU's reverb network (same-side and cross reflections, four
// comb taps, two all-pass stages) over a ring of 16-bit samples, run at half the output rate on
// the wet bus and scaled by the wet output volumes. Nine presets give its registers and the size
// of its work area.
//
// Threads: emulation thread only (it lives inside the synthesiser's core).
#pragma once

#include <array>
#include <vector>

#include "psp_recomp.h"
#include "runtime/media/sas_voice.h"

namespace kt2rt::media {

inline constexpr int kReverbRegisters = 30;

// Register order: the SPU reverb registers without the two input volumes. v* are volumes (1.15),
// m* and d* ring offsets in units of four samples.
enum ReverbRegister : int {
    dAPF1,
    dAPF2,
    vIIR,
    vCOMB1,
    vCOMB2,
    vCOMB3,
    vCOMB4,
    vWALL,
    vAPF1,
    vAPF2,
    mLSAME,
    mRSAME,
    mLCOMB1,
    mRCOMB1,
    mLCOMB2,
    mRCOMB2,
    dLSAME,
    dRSAME,
    mLDIFF,
    mRDIFF,
    mLCOMB3,
    mRCOMB3,
    mLCOMB4,
    mRCOMB4,
    dLDIFF,
    dRDIFF,
    mLAPF1,
    mRAPF1,
    mLAPF2,
    mRAPF2,
};

struct SasReverbPreset {
    const char* name;
    u32 workBytes;
    std::array<u16, kReverbRegisters> regs;
};

// The name of a type: a preset's, "Off" for -1, "?" outside -1..8.
const char* reverbTypeName(s32 type);

class SasReverb {
public:
    // A new preset clears the ring and the filter history; the current one again changes nothing.
    void setType(s32 newType);
    // Loads the preset's registers; the echo and delay presets take delay and feedback into them.
    void applyPreset();
    // frames interleaved wet frames through the network into out, each side scaled by its
    // volume (4096 = unity).
    void process(const SasFrame* wet, SasFrame* out, s32 frames, s32 volLeft, s32 volRight);
    SasFrame step(s32 inLeft, s32 inRight);

    s32 type = -1;
    s32 delay = 0;
    s32 feedback = 0;
    u32 workBytes = 0;
    std::array<u16, kReverbRegisters> regs{};
    std::vector<s16> ring;
    s32 position = 0;
    s32 prevInLeft = 0;
    s32 prevInRight = 0;
    s32 lastOutLeft = 0;
    s32 lastOutRight = 0;

private:
    s16& at(s32 offset, s32 minus = 0);
    s32 reg(ReverbRegister r) const { return static_cast<s16>(regs[r]); }
    void reflect(ReverbRegister m, ReverbRegister d, s32 in);
};

} // namespace kt2rt::media

// The display library (sceDisplay) and the vblank tick that paces the whole frame. Each tick,
// every 16683 us on the scheduler's fiber: latch the pending framebuffer, pump the window's
// events, put one controller sample into the ring, present a frame, wake the threads waiting for
// vblank and raise the vblank interrupt.
//
// Threads: emulation thread only (the tick and the library calls).
#pragma once

#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt {

inline constexpr u64 kVblankPeriodUs = 16683;
// sceDisplayIsVblank says yes for this long after a tick.
inline constexpr u64 kVblankLengthUs = 730;
inline constexpr u32 kVblankInterrupt = 30;

struct DisplayFramebuffer {
    u32 address = 0;
    u32 stride = 512;
    u32 format = 3;
    bool operator==(const DisplayFramebuffer&) const = default;
};

struct DisplayState {
    u32 mode = 0;
    u32 width = 480;
    u32 height = 272;
    DisplayFramebuffer current;
    DisplayFramebuffer pending;
    bool hasPending = false;
    u32 vcount = 0;
    u64 lastTick = 0;
    u32 lastLoggedAddress = 0xFFFFFFFF;
    u32 fpsLastAddress = 0;
    u32 fpsChanges = 0;
    u64 fpsWindowStart = 0;
    bool fpsStarted = false;
};

// KT2_POKE: "address:expected:new" in hexadecimal, separated by commas; at every tick a word that
// holds the expected value is replaced.
struct Poke {
    u32 address;
    u32 expected;
    u32 value;
    bool operator==(const Poke&) const = default;
};

// Centres the controller ring and registers the vblank tick; boot calls it last, before the
// first guest thread.
void displayInit();

// The timer's tick, on the scheduler with no current thread.
void vblankTick(u64 nowUs);

// Vblanks since displayInit.
u32 vblankCount();

// The KT2_FPS_STATS count of vblank waits by thread and caller.
void countVblankWait(PspContext* c);

std::vector<Poke> parsePokes(const std::string& text);

const DisplayState& displayState();

// A fresh display state, and the clock IsVblank and the frame-rate count read (null: nowMicros).
void resetDisplayForTesting(u64 (*clock)());

} // namespace kt2rt

#pragma once
// The GE self test: with KT2_GE_SELFTEST naming a folder, renderer start-up draws four fixed
// display lists through the ordinary GE path (queue, interpreter, draw path, render targets,
// vertices, curved surfaces, transfers, palettes and textures) and writes each picture as
// "selftest_<scene>.png" there, for a person to hold against the expected pictures. The guest
// memory and VRAM it uses hold what they held before once it returns. Emulation thread only,
// before the game's first thread.

#include "psp_recomp.h"

namespace kt2rt::gpu {

inline constexpr u32 kSelfTestListAddress = 0x08200000;

// The whole test; returns at once when KT2_GE_SELFTEST is unset.
void runSelfTest();

// Writes the display list of scene 1..4 and its data into guest memory, the list at
// kSelfTestListAddress; returns the number of command words.
u32 buildSelfTestScene(int scene);

} // namespace kt2rt::gpu

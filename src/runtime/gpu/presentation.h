// Once per vblank the frame the game shows is put on the window. The source is the render target
// the GE drew at the latched framebuffer address (sampled directly, never copied on the CPU), or,
// without one, that framebuffer's guest pixels converted at PSP resolution. The picture is
// optionally smoothed with FXAA, placed by the Aspect setting and filtered by TextureFilter, then
// come the frame hook, the overlays and the end of the frame.
// Emulation thread only, with the main OpenGL context current.
#pragma once

#include "psp_recomp.h"

namespace kt2rt::gpu {

inline constexpr int kPspWidth = 480;
inline constexpr int kPspHeight = 272;

// The per-vblank renderer step: deferred GE handler calls, the frame counter, the present (its
// time counted in the statistics), the GE generation.
void vblankFrame();

// The framebuffer presented from now on (format masked with 3).
void latchFramebuffer(u32 address, u32 stride, u32 format);

// One present: the game picture into the frame target, the frame hook, the overlays, endFrame,
// then evicts old render targets. Without a window only the frame hook runs.
void presentFramebuffer(u32 address, u32 stride, u32 format);

// The game picture alone, into the frame target (which it returns) at the window's size.
u32 drawGamePicture(u32 address, u32 stride, u32 format);

// Builds "blit" and "fxaa" and takes the render scale from the settings; false when "blit" does
// not link. An "fxaa" that does not build leaves FXAA off, with one log line.
bool initPresentPrograms();

// Deletes the programs and scratch textures (the context must still be current).
void releasePresentPrograms();

// Rebuilds "fxaa" from another fragment shader, as initPresentPrograms would.
void rebuildFxaaForTesting(const char* fragmentSource);

// FXAA passes drawn so far (an unchanged render-target frame is shown from the last one).
u64 fxaaPassCount();

struct PictureRect {
    int x, y, w, h;
    bool operator==(const PictureRect&) const = default;
};

// Where the 480 x 272 picture goes in a window: Aspect 0 keeps 16:9, 2 scales by whole numbers,
// anything else stretches.
PictureRect placePicture(int aspect, int winW, int winH);

} // namespace kt2rt::gpu

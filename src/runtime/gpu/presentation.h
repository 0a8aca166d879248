// Once per vblank the frame the game shows is put on the window: the latched framebuffer's guest
// pixels, converted on the CPU (until the GE renderer draws render targets), placed by the Aspect
// setting and filtered by TextureFilter, then the frame hook, the overlays and the end of the
// frame. Emulation thread only, with the main OpenGL context current.
#pragma once

#include "psp_recomp.h"

namespace kt2rt::gpu {

inline constexpr int kPspWidth = 480;
inline constexpr int kPspHeight = 272;

// The per-vblank renderer step: deferred GE handler calls, the frame counter, the present.
void vblankFrame();

// The framebuffer presented from now on (format masked with 3).
void latchFramebuffer(u32 address, u32 stride, u32 format);

// Steps of one present: the game picture into the frame target, the frame hook, the overlays,
// endFrame. Nothing is drawn before the window exists.
void presentFramebuffer(u32 address, u32 stride, u32 format);

// The game picture alone, into the frame target (which it returns) at the window's size.
u32 drawGamePicture(u32 address, u32 stride, u32 format);

// Called after the game picture and before the overlays: scripted input first.
void frameHook(int winW, int winH);

// Builds the presentation programs; false when "blit" does not link.
bool initPresentPrograms();

struct PictureRect {
    int x, y, w, h;
    bool operator==(const PictureRect&) const = default;
};

// Where the 480 x 272 picture goes in a window: Aspect 0 keeps 16:9, 2 scales by whole numbers,
// anything else stretches.
PictureRect placePicture(int aspect, int winW, int winH);

// rows rows of 480 PSP pixels (format 0 5650, 1 5551, 2 4444, 3 8888; stride in pixels) into
// RGBA bytes with opaque alpha, 480 pixels a row.
void convertGuestPixels(const u8* source, u32 format, u32 stride, int rows, u32* out);

} // namespace kt2rt::gpu

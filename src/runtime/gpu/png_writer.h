#pragma once
// The one PNG encoder of the renderer: frame dumps, texture dumps and self-test images. Any
// thread; it keeps no state.

#include "psp_recomp.h"

namespace kt2rt::gpu {

// Writes width x height RGBA8 pixels (red in the low byte, rows top to bottom) as an 8-bit RGBA
// PNG that replaces the file as a whole. flipVertically stores the last input row first (GL
// readbacks run bottom to top); without keepAlpha every pixel is written opaque. False, leaving
// any earlier file untouched, when the size is not positive or encoding or writing fails.
bool writePng(const char* path, const u32* rgba, int width, int height, bool flipVertically,
              bool keepAlpha);

} // namespace kt2rt::gpu

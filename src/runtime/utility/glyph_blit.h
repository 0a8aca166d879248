#pragma once
// Drawing a host glyph into the game's glyph image. The record the game passes:
//
//   glyph image := u32 pixelFormat   0 4-bit low nibble first, 1 4-bit high nibble first,
//                                    2 8-bit, 3 24-bit, 4 32-bit; others draw nothing
//                  s32 xPos          pen x, 26.6 fixed point
//                  s32 yPos          the glyph's top row, 26.6 fixed point
//                  u16 bufferWidth   u16 bufferHeight   u16 bytesPerLine   u16 unused
//                  u32 buffer        guest address of the pixels
//
// The glyph is moved right by the pen's fraction with linear weights and added to what the buffer
// holds, saturating. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::utility {

struct HostGlyph;

inline constexpr u32 kGlyphImageSize = 24;

struct GlyphImage {
    u32 pixelFormat = 0;
    s32 xPos = 0;
    s32 yPos = 0;
    u16 bufferWidth = 0;
    u16 bufferHeight = 0;
    u16 bytesPerLine = 0;
    u32 buffer = 0;
};

// The record at an address the caller has checked.
GlyphImage readGlyphImage(u32 address);

// Draws glyph into the image at imageAddress inside the clip rectangle (a negative x or y counts
// as 0, a negative width or height as no limit). Only pixels inside the buffer's width, height
// and bytes per line, on valid guest memory, are touched. Nothing without a glyph with ink, or
// when the record is not valid guest memory.
void blitGlyph(u32 imageAddress, const HostGlyph* glyph, s32 clipX, s32 clipY, s32 clipWidth,
               s32 clipHeight);

} // namespace kt2rt::utility

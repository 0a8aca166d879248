/*
 * Adds one host glyph to a pixel buffer in guest memory, placed by the image record the game
 * filled in. The horizontal fraction of the position is spread over neighbouring columns, and each
 * pixel must pass the clip rectangle, the buffer size, the line length and the guest range before
 * it is touched. Pixels are added to and never cleared, so overlapping glyphs build up.
 */
#include "runtime/utility/glyph_blit.h"

#include <algorithm>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/host_fonts.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

constexpr s64 kNoClipLimit = 8192;

// Bytes of one pixel per format; 0 for the two nibble formats.
constexpr u32 kPixelBytes[] = {0, 0, 1, 3, 4};

// Adds k to the pixel's bytes, or to its nibble for the 4-bit formats.
void addToPixel(u8* p, u32 format, s64 x, u32 k) {
    if (format <= 1) {
        // Format 0 keeps even columns in the low nibble, format 1 in the high one: x = 5 is the
        // high nibble in format 0.
        const bool low = (x % 2 == 0) == (format == 0);
        const u32 shift = low ? 0 : 4;
        const u32 nibble = std::min<u32>(((*p >> shift) & 0xF) + k, 15);
        *p = static_cast<u8>((*p & ~(0xF << shift)) | (nibble << shift));
        return;
    }
    for (u32 i = 0; i < kPixelBytes[format]; ++i)
        p[i] = static_cast<u8>(std::min<u32>(p[i] + k, 255));
}

} // namespace

GlyphImage readGlyphImage(u32 address) {
    GlyphImage image;
    image.pixelFormat = readGuestWord(address);
    image.xPos = static_cast<s32>(readGuestWord(address + 4));
    image.yPos = static_cast<s32>(readGuestWord(address + 8));
    image.bufferWidth = readGuestHalf(address + 12);
    image.bufferHeight = readGuestHalf(address + 14);
    image.bytesPerLine = readGuestHalf(address + 16);
    image.buffer = readGuestWord(address + 20);
    return image;
}

void blitGlyph(u32 imageAddress, const HostGlyph* glyph, s32 clipX, s32 clipY, s32 clipWidth,
               s32 clipHeight) {
    if (glyph == nullptr || glyph->width <= 0 || glyph->height <= 0) return;
    if (!isValidGuestRange(imageAddress, kGlyphImageSize)) return;
    const GlyphImage image = readGlyphImage(imageAddress);
    if (image.pixelFormat > 4) return;

    const s64 left = std::max<s64>(clipX, 0);
    const s64 top = std::max<s64>(clipY, 0);
    // A negative clip size means 8192 pixels from the clip's edge; a size of 0 draws nothing.
    const s64 right = left + (clipWidth < 0 ? kNoClipLimit : clipWidth);
    const s64 bottom = top + (clipHeight < 0 ? kNoClipLimit : clipHeight);
    // The shift rounds down, so an xPos of -32 gives column -1 with a fraction of 32. The vertical
    // fraction is dropped.
    const s64 x0 = image.xPos >> 6;
    const s64 y0 = image.yPos >> 6;
    const u32 frac = static_cast<u32>(image.xPos) & 63;
    // With a fraction, the last column spills into one more, so the loop asks the glyph for
    // columns -1 and width too.
    const s32 columns = glyph->width + (frac != 0 ? 1 : 0);
    const u32 scale = image.pixelFormat <= 1 ? 1 : 17; // coverage 15 reaches 255
    const u32 pixelBytes = kPixelBytes[image.pixelFormat];
    const u64 base = image.buffer & kGuestAddressMask;

    for (s32 j = 0; j < glyph->height; ++j) {
        const s64 y = y0 + j;
        if (y < top || y >= bottom || y < 0 || y >= image.bufferHeight) continue;
        for (s32 k = 0; k < columns; ++k) {
            const s64 x = x0 + k;
            if (x < left || x >= right || x < 0 || x >= image.bufferWidth) continue;
            const u32 here = glyph->at(k, j);
            const u32 before = glyph->at(k - 1, j);
            // One share rounds up and the other down, so solid ink stays full: at fraction 16 and
            // coverage 15 in an 8-bit format, 192 + 63 = 255.
            const u32 add =
                (((64 - frac) * here * scale + 63) >> 6) + ((frac * before * scale) >> 6);
            if (add == 0) continue;
            // Within the line, so a short bytes-per-line never spills into the next row or past
            // the buffer's end.
            const u64 offset =
                pixelBytes == 0 ? static_cast<u64>(x) / 2 : static_cast<u64>(x) * pixelBytes;
            const u64 size = pixelBytes == 0 ? 1 : pixelBytes;
            if (offset + size > image.bytesPerLine) continue;
            const u64 first = base + static_cast<u64>(y) * image.bytesPerLine + offset;
            // The 64-bit sum cannot wrap round to a low address. Checking each pixel lets the part
            // of a glyph that lies in guest memory still be drawn.
            if (first > kGuestAddressMask ||
                !isValidGuestRange(static_cast<u32>(first), static_cast<u32>(size)))
                continue;
            addToPixel(guestPointer(static_cast<u32>(first)), image.pixelFormat, x, add);
        }
    }
}

} // namespace kt2rt::utility

#pragma once
// One font of the host's font system at one pixel size, the way a GDI font looks from the font
// library: asked for by family, weight and slant, measured with text metrics, and rasterised one
// character at a time into grey levels 0 to 64. On Linux it is FreeType with fontconfig choosing
// the file; the Windows fonts the PSP fonts are drawn with are mapped to Debian's families.
// Emulation thread only.

#include <memory>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

// The text metrics of a face: rows above and below the baseline and their sum, and the number of
// Unicode characters the face has glyphs for.
struct HostFaceMetrics {
    s32 ascent = 0;
    s32 descent = 0;
    s32 cellHeight = 0;
    u32 glyphCount = 0;
};

// One rasterised character: the black box, the pen-relative origin of its top-left pixel (top
// counts up from the baseline), the pen advance in whole pixels and width * height grey levels,
// 0 to 64, top row first. A blank character has a 0 x 0 box and no levels.
struct HostGlyphBitmap {
    s32 width = 0;
    s32 height = 0;
    s32 left = 0;
    s32 top = 0;
    s32 advance = 0;
    std::vector<u8> levels;
};

class HostFontFace {
public:
    ~HostFontFace();
    HostFontFace(const HostFontFace&) = delete;
    HostFontFace& operator=(const HostFontFace&) = delete;

    // The host's best font for the family at an em height of pixelHeight pixels, weight 100 to
    // 900 (400 regular, 700 bold) and slant; like GDI it answers with whatever face comes
    // closest, so compare faceName with the family asked for. Null when the host has no font.
    static std::unique_ptr<HostFontFace> create(const std::string& family, s32 pixelHeight,
                                                s32 weight, bool italic);

    // The family the host really gave.
    const std::string& faceName() const;
    HostFaceMetrics metrics() const;
    // False when the face has no glyph of its own for the character.
    bool hasGlyph(u32 code) const;
    // False when the character cannot be rasterised (no glyph, or the rasteriser fails).
    bool rasterize(u32 code, HostGlyphBitmap& out);

private:
    struct Impl;
    explicit HostFontFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The name under which the host's font system knows a family: on Linux the Debian family that
// stands in for a Windows font; other names as they are.
std::string hostFamilyName(const std::string& family);

} // namespace kt2rt::utility

#pragma once
// The PSP's built-in fonts drawn with the host's fonts. For each pair of font index and pixel
// height one host font is opened from a short list of families that suits the PSP font's
// language and family, measured over the Latin-1 characters, and its glyphs are rendered on
// demand into 4-bit coverage bitmaps that the glyph blit draws into the game's buffers.
//
// Fonts and glyphs are made on first use and kept until the process ends (failures too), so the
// host's font system is asked only on a cache miss. Emulation thread only.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "psp_recomp.h"
#include "runtime/utility/psp_font_table.h"

namespace kt2rt::utility {

class HostFontFace;

// One rendered character: the bitmap size, the pen-relative position of its top-left pixel (top
// counts up from the baseline), the pen advance in pixels and width * height coverage values,
// 0 to 15, top row first.
struct HostGlyph {
    s32 width = 0;
    s32 height = 0;
    s32 left = 0;
    s32 top = 0;
    s32 advance = 0;
    std::vector<u8> coverage;

    // The coverage at column k, row j; 0 outside the bitmap.
    u8 at(s32 k, s32 j) const {
        if (k < 0 || j < 0 || k >= width || j >= height) return 0;
        return coverage[static_cast<size_t>(j) * static_cast<size_t>(width) +
                        static_cast<size_t>(k)];
    }
};

// The font's text metrics, and the extremes of its glyphs over the measured characters (all 0
// when none was measured).
struct HostFontMetrics {
    s32 ascent = 0;
    s32 descent = 0;
    s32 cellHeight = 0;
    s32 maxWidth = 0;
    s32 maxHeight = 0;
    s32 maxLeft = 0;
    s32 maxTop = 0;     // rows above the baseline
    s32 minCenterX = 0; // smallest width / 2 + left of a glyph with ink
    s32 maxAdvance = 0;
    s32 maxBelow = 0;   // rows below the baseline
    u32 glyphCount = 0; // characters the font has glyphs for
};

class HostFont {
public:
    HostFont();
    ~HostFont();
    HostFont(const HostFont&) = delete;
    HostFont& operator=(const HostFont&) = delete;

    // Takes the first family the host has under its own name, else whatever the host gives for
    // the last one, at a character height of pixelHeight; then measures it. False when no font
    // could be made at all.
    bool open(const std::vector<std::string>& families, s32 pixelHeight, s32 weight, bool italic);

    // The glyph of a character, rendered on first use; null when the font has none.
    const HostGlyph* glyph(u32 code);

    const HostFontMetrics& metrics() const { return metrics_; }
    const std::string& faceName() const { return faceName_; }

private:
    bool renderGlyph(u32 code, HostGlyph& glyph);

    std::unique_ptr<HostFontFace> face_;
    HostFontMetrics metrics_;
    std::string faceName_;
    std::unordered_map<u32, std::unique_ptr<HostGlyph>> glyphs_; // null: no glyph
};

// The host families for a built-in font, most wanted first.
std::vector<std::string> hostFontFamilies(const PspFontEntry& entry);

// The host font of built-in font fontIndex (0 to 17) at a dpi; null when none could be made.
HostFont* hostFontFor(s32 fontIndex, float dpi);

// For tests: forget every host font, and make the host's font system answer with no fonts.
void resetHostFontsForTesting();
void setHostFontsUnavailableForTesting(bool unavailable);

} // namespace kt2rt::utility

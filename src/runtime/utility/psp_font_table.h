#pragma once
// The eighteen fonts a PSP offers, as the font library answers about them: the system has none
// of the PSP's font files, so these rows are all it knows of them, and their glyphs come from the
// host's fonts. A row's index is the font index the game and the host-font cache use.

#include <array>

#include "psp_recomp.h"

namespace kt2rt::utility {

inline constexpr u16 kFontFamilySansSerif = 1;
inline constexpr u16 kFontFamilySerif = 2;

inline constexpr u16 kFontStyleRegular = 1;
inline constexpr u16 kFontStyleItalic = 2;
inline constexpr u16 kFontStyleBold = 5;
inline constexpr u16 kFontStyleBoldItalic = 6;
inline constexpr u16 kFontStyleDemiBold = 103;

inline constexpr u16 kFontLanguageJapanese = 1;
inline constexpr u16 kFontLanguageLatin = 2;
inline constexpr u16 kFontLanguageKorean = 3;

struct PspFontEntry {
    const char* fileName;
    const char* fontName;
    u16 family;
    u16 style;
    u16 language;
    u16 country;
    u32 size; // nominal size in 1/64 point
    u32 fileSize;
    u32 workSize;
    u32 reserved;
};

inline constexpr u32 kPspFontCount = 18;

const std::array<PspFontEntry, kPspFontCount>& pspFontTable();

} // namespace kt2rt::utility

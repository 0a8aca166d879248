#pragma once
// The font style record, the guest form of one built-in font that the font library writes in its
// library block and font lists and reads in the two find calls:
//
//   font style := f32 hSize  f32 vSize       points
//                 f32 hDpi   f32 vDpi
//                 f32 weight
//                 u16 family  u16 style  u16 styleVariant  u16 language  u16 region  u16 country
//                 char fontName[64]  char fileName[64]    NUL-terminated
//                 u32 attributes  u32 expiry
//
// 168 bytes. In a request a zero number or an empty name means "any". Emulation thread only.

#include <string>

#include "psp_recomp.h"
#include "runtime/utility/psp_font_table.h"

namespace kt2rt::utility {

inline constexpr u32 kFontStyleSize = 168;

struct FontStyle {
    float hSize = 0;
    float vSize = 0;
    float hDpi = 0;
    float vDpi = 0;
    u16 family = 0;
    u16 style = 0;
    u16 language = 0;
    u16 country = 0;
    std::string fontName;
    std::string fileName;
};

// Writes the whole record of entry at an address the caller has checked: its size in points,
// 128 dpi and its numbers and names, everything else 0.
void writeFontStyle(u32 address, const PspFontEntry& entry);

// The fields a request is matched on, from an address the caller has checked.
FontStyle readFontStyle(u32 address);

} // namespace kt2rt::utility

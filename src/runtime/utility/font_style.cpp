/*
 * Converts between a built-in font's table entry and the 168-byte style record in guest memory.
 * The write and read sides use the same fixed offsets, so a layout change must be made in both.
 * Neither checks the address; that is left to the caller.
 */
#include "runtime/utility/font_style.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

constexpr u32 kNameWidth = 64;
constexpr float kLibraryDpi = 128.0f;

float readFloat(u32 address) {
    float v;
    std::memcpy(&v, guestPointer(address), 4);
    return v;
}

void writeFloat(u32 address, float v) { std::memcpy(guestPointer(address), &v, 4); }

// At most 63 characters and a NUL.
void writeName(u32 address, const char* name) {
    const size_t length = std::min<size_t>(std::strlen(name), kNameWidth - 1);
    writeGuestText(address, std::string(name, length), kNameWidth);
}

} // namespace

void writeFontStyle(u32 address, const PspFontEntry& entry) {
    // Clearing first gives the fields not written below, such as weight, region and expiry, their
    // 0.
    std::memset(guestPointer(address), 0, kFontStyleSize);
    // The table keeps sizes in 64ths of a point: 640 becomes 10.0.
    const float points = static_cast<float>(entry.size) / 64.0f;
    writeFloat(address + 0, points);
    writeFloat(address + 4, points);
    writeFloat(address + 8, kLibraryDpi);
    writeFloat(address + 12, kLibraryDpi);
    writeGuestHalf(address + 20, entry.family);
    writeGuestHalf(address + 22, entry.style);
    writeGuestHalf(address + 26, entry.language);
    writeGuestHalf(address + 30, entry.country);
    writeName(address + 32, entry.fontName);
    writeName(address + 96, entry.fileName);
}

FontStyle readFontStyle(u32 address) {
    FontStyle s;
    s.hSize = readFloat(address + 0);
    s.vSize = readFloat(address + 4);
    s.hDpi = readFloat(address + 8);
    s.vDpi = readFloat(address + 12);
    s.family = readGuestHalf(address + 20);
    s.style = readGuestHalf(address + 22);
    s.language = readGuestHalf(address + 26);
    s.country = readGuestHalf(address + 30);
    // A name that cannot be read becomes empty, which in a request matches any font.
    s.fontName = readGuestString(address + 32, kNameWidth).value_or("");
    s.fileName = readGuestString(address + 96, kNameWidth).value_or("");
    return s;
}

} // namespace kt2rt::utility

// The font self test draws its sample line the way a game does: font metrics first, then for
// each character its metrics, a glyph image record placed on the baseline and the glyph drawn
// into one shared buffer.
//
//   scratch (16 KiB of user memory) := +0 font info (264) +512 char info (60)
//                                      +768 glyph image (24) +1024 pixels (320 x 24 at most)
//   picture := "P5 320 24 255\n" then 24 rows of 320 grey bytes, top row first

#include "runtime/utility/font_self_test.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/env_string.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/self_test_toolkit.h"

namespace kt2rt::utility {
namespace {

constexpr const char* kModule = "sceLibFont";
constexpr u32 kNidGetFontInfo = 0x0da7535e;
constexpr u32 kNidGetCharInfo = 0xdcc80c2f;
constexpr u32 kNidGetCharGlyphImage = 0x980f4895;

constexpr u32 kScratchSize = 0x4000;
constexpr u32 kFontInfo = 0;
constexpr u32 kCharInfo = 512;
constexpr u32 kGlyphImage = 768;
constexpr u32 kPixels = 1024;

constexpr u32 kWidth = 320;
constexpr u32 kHeight = 24;
constexpr s32 kPenStart = 2 * 64; // 26.6 fixed point
constexpr u32 kInkWanted = 200;
constexpr int kMaxRuns = 2;
constexpr std::string_view kSample = "Kestrada II - Troop 5: gjpq";

struct PixelFormat {
    u32 code;
    u32 bytesPerLine;
    const char* suffix;
};
constexpr PixelFormat kFormats[] = {
    {2, kWidth, "_8bpp.pgm"},     // a byte per pixel
    {0, kWidth / 2, "_4bpp.pgm"}, // two pixels a byte, the left one in the low nibble
};

int gRuns = 0;

s32 readSigned(u32 address) { return static_cast<s32>(readGuestWord(address)); }

// Draws the sample line into the zeroed pixel buffer, the pen moving by each glyph's advance; a
// character the library refuses is skipped where it stands.
void drawSample(const PspContext* c, u32 font, u32 scratch, const PixelFormat& format,
                s32 baselineRow, s32 cell) {
    std::fill_n(guestPointer(scratch + kPixels), kWidth * kHeight, u8{0});
    const u32 info = scratch + kCharInfo;
    const u32 image = scratch + kGlyphImage;
    s32 pen = kPenStart;
    for (const char ch : kSample) {
        const u32 code = static_cast<unsigned char>(ch);
        if (callHle(c, kModule, kNidGetCharInfo, {font, code, info}) != 0) continue;
        const s32 left = readSigned(info + 8);
        const s32 top = readSigned(info + 12);
        writeGuestWord(image + 0, format.code);
        writeGuestWord(image + 4, static_cast<u32>(pen + left * 64));
        writeGuestWord(image + 8, static_cast<u32>((baselineRow - top) * 64));
        writeGuestHalf(image + 12, static_cast<u16>(kWidth));
        writeGuestHalf(image + 14, static_cast<u16>(std::min<s32>(cell, kHeight)));
        writeGuestHalf(image + 16, static_cast<u16>(format.bytesPerLine));
        writeGuestHalf(image + 18, 0);
        writeGuestWord(image + 20, scratch + kPixels);
        callHle(c, kModule, kNidGetCharGlyphImage, {font, code, image});
        pen += readSigned(info + 48);
    }
}

// The buffer as 8-bit grey, a 4-bit value v becoming v * 17.
std::vector<u8> toGrey(u32 pixels, const PixelFormat& format) {
    const u8* buffer = guestPointer(pixels);
    std::vector<u8> grey(kWidth * kHeight);
    for (u32 row = 0; row < kHeight; ++row) {
        for (u32 x = 0; x < kWidth; ++x) {
            u8 v = 0;
            if (format.code == 2) {
                v = buffer[row * format.bytesPerLine + x];
            } else {
                const u8 pair = buffer[row * format.bytesPerLine + x / 2];
                v = static_cast<u8>(((x & 1) ? pair >> 4 : pair & 15) * 17);
            }
            grey[row * kWidth + x] = v;
        }
    }
    return grey;
}

void writePicture(const std::filesystem::path& path, const std::vector<u8>& grey) {
    const std::string header =
        "P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    std::vector<u8> file(header.begin(), header.end());
    file.insert(file.end(), grey.begin(), grey.end());
    if (!writeFileAtomic(path, file.data(), file.size())) {
        logMessage(kLogWarning, "TEST", "font self test: %s could not be written",
                   pathToUtf8(path).c_str());
    }
}

} // namespace

void fontSelfTest(const PspContext* context, u32 fontHandle) {
    if (gRuns >= kMaxRuns || getEnvString("KT2_UTIL_SELFTEST").empty()) return;
    u32 scratch = 0;
    const u32 uid = kernel::allocMemory(kScratchSize, static_cast<s32>(kernel::AllocType::High), 0,
                                        "font selftest", &scratch);
    if (uid == 0) return;

    const u32 infoResult =
        callHle(context, kModule, kNidGetFontInfo, {fontHandle, scratch + kFontInfo});
    recordCheck("sceFontGetFontInfo", infoResult == 0, infoResult, 0);
    const s32 baseY = readSigned(scratch + kFontInfo + 20);
    const s32 descender = readSigned(scratch + kFontInfo + 12);
    const s32 cell = readGuestHalf(scratch + kFontInfo + 82) + 1;
    const s32 baselineRow = ((baseY + descender + 32) >> 6) + 2;

    const std::filesystem::path folder = runtimePaths().logPath.parent_path();
    for (const PixelFormat& format : kFormats) {
        drawSample(context, fontHandle, scratch, format, baselineRow, cell);
        const std::vector<u8> grey = toGrey(scratch + kPixels, format);
        const std::filesystem::path path =
            folder / ("font_selftest_" + std::to_string(gRuns) + format.suffix);
        writePicture(path, grey);
        const u32 inked =
            static_cast<u32>(std::count_if(grey.begin(), grey.end(), [](u8 v) { return v != 0; }));
        recordCheck("font rendered ink", inked > kInkWanted, inked, kInkWanted);
        logMessage(kLogInfo, "TEST",
                   "font self test: cell %d px, baseline row %d, %d inked pixels -> %s", cell,
                   baselineRow, static_cast<int>(inked), pathToUtf8(path).c_str());
    }

    ++gRuns;
    kernel::freeMemory(uid);
    logMessage(kLogInfo, "TEST", "sceLibFont self test: %d passed, %d failed (cumulative)",
               static_cast<int>(selfTestPassed()), static_cast<int>(selfTestFailed()));
}

void resetFontSelfTestForTesting() { gRuns = 0; }

} // namespace kt2rt::utility

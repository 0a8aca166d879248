/*
 * Turns the front of a PSMF movie file, already in memory, into a plain struct without touching
 * guest state. The output is cleared and then filled in stages, each entered only when the buffer
 * reaches far enough, so a short buffer leaves a partly filled header.
 */
#include "runtime/media/psmf_header.h"

namespace kt2rt::media {
namespace {

u64 readBe(const u8* p, int bytes) {
    u64 value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

u32 readLe32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

s32 versionIndexOf(const u8* text) {
    static const char* const kVersions[] = {"0012", "0013", "0014", "0015"};
    for (s32 i = 0; i < 4; ++i) {
        bool same = true;
        for (int c = 0; c < 4; ++c) same = same && text[c] == u8(kVersions[i][c]);
        if (same) return i;
    }
    return -1;
}

constexpr std::size_t kFixedBytes = 16;
constexpr std::size_t kPtsEnd = 96;
constexpr std::size_t kEntryTable = 130;
constexpr std::size_t kEntryBytes = 16;

} // namespace

bool parsePsmfHeader(const u8* buffer, std::size_t length, PsmfHeader& out) {
    out = PsmfHeader{};
    if (buffer == nullptr || length < kFixedBytes) return false;
    out.magic = readLe32(buffer);
    out.version = readLe32(buffer + 4);
    out.versionIndex = versionIndexOf(buffer + 4);
    out.dataOffset = u32(readBe(buffer + 8, 4));
    out.dataSize = u32(readBe(buffer + 12, 4));
    if (length >= kPtsEnd) {
        // Six bytes give at most 48 bits, so the signed value can't turn negative.
        out.firstPts = s64(readBe(buffer + 84, 6));
        out.lastPts = s64(readBe(buffer + 90, 6));
    }
    if (length >= kEntryTable) {
        const std::size_t count = std::size_t(readBe(buffer + 128, 2));
        // The count comes from the file, so the length also bounds the loop: with 162 bytes,
        // entries end at 146 and 162 and a third is not read.
        for (std::size_t i = 0; i < count && kEntryTable + kEntryBytes * (i + 1) <= length; ++i) {
            const u8* entry = buffer + kEntryTable + kEntryBytes * i;
            out.streamIds.push_back(u32(entry[0]) | u32(entry[1]) << 8);
            // A width still at zero means no video size was taken yet, so later video entries
            // can't replace the first; a width byte of 30 gives 480.
            if ((entry[0] >> 4) == 0xE && out.width == 0) {
                out.width = entry[12] * 16;
                out.height = entry[13] * 16;
            }
        }
    }
    return out.magic == kPsmfMagic;
}

} // namespace kt2rt::media

/*
 * Walks the chunks of a RIFF/WAVE header in order and fills an AtracRiffHeader with the codec,
 * channels, sample counts, loop and place of the audio data. The fmt, fact and smpl chunks go to a
 * reader each, which returns 0 or the error code that ends the parse. ParseState carries what was
 * seen from chunk to chunk, so that data is accepted only after fmt and the offset corrections run
 * once, when data is reached. Whatever follows the data header is not read.
 */
#include "runtime/media/atrac_riff.h"

#include <cstring>

namespace kt2rt::media {
namespace {

// The WAVEFORMATEXTENSIBLE sub-format of ATRAC3plus.
constexpr u8 kAtrac3PlusGuid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                    0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};
constexpr u16 kTagExtensible = 0xFFFE;
constexpr u16 kTagAtrac3 = 0x0270;
// A long fact counts the encoder's delay in its offset; the decoder's own delay differs by this.
constexpr u32 kLongFactShift = 184;

u16 read16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 read32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
bool isId(const u8* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

struct ParseState {
    bool haveFmt = false;
    bool haveLoop = false;
    bool longFact = false;
};

u32 readFmt(const u8* d, u64 size, AtracRiffHeader& h, ParseState& st) {
    if (st.haveFmt || size < 32) return kAtracErrorBadHeader;
    const u16 tag = read16(d);
    const u16 channels = read16(d + 2);
    if (channels != 1 && channels != 2) return kAtracErrorBadHeader;
    if (read32(d + 4) != 44100) return kAtracErrorBadHeader;
    const u16 blockAlign = read16(d + 12);
    if (blockAlign == 0) return kAtracErrorBadHeader;
    if (tag == kTagExtensible) {
        if (size < 52 || std::memcmp(d + 24, kAtrac3PlusGuid, 16) != 0) return kAtracErrorBadHeader;
        // Bits 2 to 4 of this byte must repeat the channel count: 0x08 gives 2.
        if (((d[42] >> 2) & 7) != channels) return kAtracErrorBadHeader;
        h.codec = 0x1000;
    } else if (tag == kTagAtrac3) {
        h.codec = 0x1001;
    } else {
        return kAtracErrorBadHeader;
    }
    h.channels = channels;
    h.blockAlign = blockAlign;
    h.extraData.assign(d + 16, d + size);
    st.haveFmt = true;
    return 0;
}

u32 readFact(const u8* d, u64 size, AtracRiffHeader& h, ParseState& st) {
    if (size < 4) return kAtracErrorBadHeader;
    h.factEndSamples = read32(d);
    // An 8-byte chunk has the offset in its second word, a longer one in its third. With other
    // sizes the offset stays 0 and finishAtData fills it in.
    if (size == 8) h.sampleOffset = static_cast<s32>(read32(d + 4));
    if (size >= 12) {
        h.sampleOffset = static_cast<s32>(read32(d + 8));
        st.longFact = true;
    }
    return 0;
}

u32 readSmpl(const u8* d, u64 size, AtracRiffHeader& h, ParseState& st) {
    // The first loop wins; later smpl chunks are skipped, not refused.
    if (st.haveLoop) return 0;
    if (size < 32) return kAtracErrorBadHeader;
    // With a zero here there is no loop to read, so a 32-byte chunk is enough.
    if (read32(d + 28) == 0) return 0;
    if (size < 52) return kAtracErrorShortHeader;
    h.loopStart = static_cast<s32>(read32(d + 44));
    h.loopEnd = static_cast<s32>(read32(d + 48));
    if (h.loopEnd <= h.loopStart) return kAtracErrorBadLayout;
    st.haveLoop = h.hasLoop = true;
    return 0;
}

// Sample numbers wrap around in 32 bits, as the file's fields do.
s32 shifted(s32 v) { return static_cast<s32>(static_cast<u32>(v) - kLongFactShift); }

void finishAtData(AtracRiffHeader& h, const ParseState& st) {
    // The default goes in before the shift, so a long fact with offset 0 and codec 0x1000 ends at
    // 2048 - 184 = 1864.
    if (h.sampleOffset == 0) h.sampleOffset = h.codec == 0x1001 ? 1024 : 2048;
    if (st.longFact && h.codec == 0x1000) {
        h.sampleOffset = shifted(h.sampleOffset);
        if (st.haveLoop) {
            h.loopStart = shifted(h.loopStart);
            h.loopEnd = shifted(h.loopEnd);
        }
    }
}

} // namespace

u32 parseAtracRiff(const u8* bytes, size_t length, AtracRiffHeader& h) {
    h = AtracRiffHeader{};
    if (length < 12) return kAtracErrorShortHeader;
    if (!isId(bytes, "RIFF") || !isId(bytes + 8, "WAVE")) return kAtracErrorBadHeader;
    if (length < 20) return kAtracErrorShortHeader;
    ParseState st;
    u64 off = 12;
    while (off + 8 <= length) {
        const u8* chunk = bytes + off;
        const u32 size = read32(chunk + 4);
        if (isId(chunk, "data")) {
            if (!st.haveFmt) return kAtracErrorBadHeader;
            h.dataOffset = static_cast<u32>(off + 8);
            // The stated size is not compared with length, so a buffer holding just the start of
            // the data still parses.
            h.dataSize = size;
            finishAtData(h, st);
            return 0;
        }
        // Chunks are padded to even sizes: 5 becomes 6. The sum is made in 64 bits, where a huge
        // size cannot wrap past the length check.
        const u64 padded = (static_cast<u64>(size) + 1) & ~static_cast<u64>(1);
        if (off + 8 + padded > length) return kAtracErrorShortHeader;
        const u8* d = chunk + 8;
        u32 result = 0;
        if (isId(chunk, "fmt ")) result = readFmt(d, padded, h, st);
        else if (isId(chunk, "fact")) result = readFact(d, padded, h, st);
        else if (isId(chunk, "smpl")) result = readSmpl(d, padded, h, st);
        if (result != 0) return result;
        off += 8 + padded;
    }
    return kAtracErrorShortHeader;
}

} // namespace kt2rt::media

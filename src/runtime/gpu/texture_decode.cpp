/*
 * Turns a texture's guest bytes into 32-bit texels with red in the lowest byte. The GE registers
 * are copied once, and textureLevel derives from them the address and sizes that hashing and
 * decoding share. decodeTexture first makes sure that enough bytes, real or zero, lie behind its
 * pointer, then undoes swizzling, then goes by format to the block decoder or the row decoder.
 * Intermediate data lives in shared scratch buffers, so one decode must end before another starts,
 * and a returned scratch pointer holds just until the next use.
 */
#include "runtime/gpu/texture_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/texture_hash.h"

namespace kt2rt::gpu {

namespace {

// Texel bits and minimum buffer width (texels) by format.
struct FormatInfo {
    int bits;
    // Each minimum equals 16 bytes: 32 texels of 4 bits, 16 of 8, 8 of 16 or 4 of 32.
    int minBufferWidth;
};
// clang-format off
constexpr FormatInfo kFormats[kTextureFormatCount] = {
    {16, 8}, {16, 8}, {16, 8}, {32, 4},  // RGB565, RGBA5551, RGBA4444, RGBA8888
    {4, 32}, {8, 16}, {16, 8}, {32, 4},  // CLUT4, CLUT8, CLUT16, CLUT32
    {4, 32}, {8, 16}, {8, 16},           // DXT1, DXT3, DXT5
};
// clang-format on

constexpr bool isDxt(u32 format) { return format >= 8 && format <= 10; }

// Process-wide scratch, only grown: the padded copy of a level, its unswizzled copy and the
// widened palette.
std::vector<u8> paddedScratch;
std::vector<u8> unswizzledScratch;
std::vector<u32> paletteScratch;

// Growing may move the buffer, so pointers taken earlier are void afterwards. The old contents are
// kept, which decodeTexture relies on when it adds a tail.
u8* grow(std::vector<u8>& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Assembled from single bytes, so the address needs no alignment.
u16 read16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 read32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }
// Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and 16
// becomes 132. A plain shift would stop at 248.
constexpr u32 widen5(u32 x) { return (x << 3) | (x >> 2); }
constexpr u32 widen6(u32 x) { return (x << 2) | (x >> 4); }

// Red is in the low bits, so 0xf800 is opaque blue.
constexpr u32 from565(u32 t) {
    return rgba(widen5(t & 0x1f), widen6((t >> 5) & 0x3f), widen5((t >> 11) & 0x1f), 255);
}
constexpr u32 from5551(u32 t) {
    return rgba(widen5(t & 0x1f), widen5((t >> 5) & 0x1f), widen5((t >> 10) & 0x1f),
                (t & 0x8000) ? 255 : 0);
}
constexpr u32 from4444(u32 t) {
    // Multiplying by 17 repeats the four bits: 0xa becomes 0xaa, and 0xf becomes 0xff.
    return rgba((t & 0xf) * 17, ((t >> 4) & 0xf) * 17, ((t >> 8) & 0xf) * 17,
                ((t >> 12) & 0xf) * 17);
}

// Widens one 16-bit or 32-bit texel of direct-colour format 0-3 (also the palette formats).
u32 widenTexel(u32 format, u32 t) {
    switch (format) {
    case 0:
        return from565(t);
    case 1:
        return from5551(t);
    case 2:
        return from4444(t);
    default:
        return t;
    }
}

#if defined(__SSE2__)
// Eight 16-bit texels of format 0-2 at once; the same results as the scalar converters.
void convert16x8(u32 format, const u8* src, u32* dst) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i r, g, b, a;
    if (format == 0) {
        const __m128i r5 = _mm_and_si128(t, _mm_set1_epi16(0x1f));
        const __m128i g6 = _mm_and_si128(_mm_srli_epi16(t, 5), _mm_set1_epi16(0x3f));
        // The shift brings in zeros and leaves five bits, so no mask is needed.
        const __m128i b5 = _mm_srli_epi16(t, 11);
        r = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
        g = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
        b = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
        a = _mm_set1_epi16(255);
    } else if (format == 1) {
        const __m128i m5 = _mm_set1_epi16(0x1f);
        const __m128i r5 = _mm_and_si128(t, m5);
        const __m128i g5 = _mm_and_si128(_mm_srli_epi16(t, 5), m5);
        const __m128i b5 = _mm_and_si128(_mm_srli_epi16(t, 10), m5);
        r = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
        g = _mm_or_si128(_mm_slli_epi16(g5, 3), _mm_srli_epi16(g5, 2));
        b = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
        // The arithmetic shift copies bit 15 over the whole lane, giving 0xffff or 0, and the mask
        // turns that into 255 or 0.
        a = _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(255));
    } else {
        const __m128i m4 = _mm_set1_epi16(0xf);
        const __m128i r4 = _mm_and_si128(t, m4);
        const __m128i g4 = _mm_and_si128(_mm_srli_epi16(t, 4), m4);
        const __m128i b4 = _mm_and_si128(_mm_srli_epi16(t, 8), m4);
        const __m128i a4 = _mm_srli_epi16(t, 12);
        r = _mm_or_si128(_mm_slli_epi16(r4, 4), r4);
        g = _mm_or_si128(_mm_slli_epi16(g4, 4), g4);
        b = _mm_or_si128(_mm_slli_epi16(b4, 4), b4);
        a = _mm_or_si128(_mm_slli_epi16(a4, 4), a4);
    }
    // Each lane holds one byte value; pack to R G B A bytes per texel.
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i ba = _mm_or_si128(b, _mm_slli_epi16(a, 8));
    // Interleaving the lanes puts each rg below its ba, the same layout rgba builds. The low half
    // yields texels 0 to 3, the high half 4 to 7.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(rg, ba));
}
#endif

void convertRow16(u32 format, const u8* src, int width, u32* dst) {
    int x = 0;
#if defined(__SSE2__)
    // Stops before a group that would run past the row: a width of 20 gives two groups, and the
    // scalar loop does the last four texels. Without SSE2 the scalar loop starts at 0 and does the
    // whole row.
    for (; x + 8 <= width; x += 8) convert16x8(format, src + 2 * x, dst + x);
#endif
    for (; x < width; ++x) dst[x] = widenTexel(format, read16(src + 2 * x));
}

u32 paletteFormat(const PaletteSource& p) { return p.clutRegister & 3; }

// Entry number of texel value t under the CLUT register's shift, mask and start.
u32 paletteIndex(u32 clutRegister, u32 t) {
    // With shift 4, mask 0xf and start 2, texel 0x35 gives 3 | 32 = 35. The start is ORed in, not
    // added, so bits it shares with the masked value do not carry. The largest result is 255 for
    // 32-bit entries and 511 for 16-bit ones, which keeps it inside the widened palette.
    const u32 shift = (clutRegister >> 2) & 0x1f;
    const u32 mask = (clutRegister >> 8) & 0xff;
    const u32 start = (clutRegister >> 16) & 0x1f;
    if ((clutRegister & 3) == 3) return (((t >> shift) & mask) | ((start & 0xf) * 16)) & 0xff;
    return ((t >> shift) & mask) | (start * 16);
}

u32 paletteEntry(const PaletteSource& p, u32 entry) {
    const u32 format = paletteFormat(p);
    const size_t size = format == 3 ? 4 : 2;
    const size_t offset = static_cast<size_t>(entry) * size;
    // An entry beyond the loaded palette reads as a zero texel instead of foreign memory. After
    // widening that is opaque black for format 0 and transparent black for the rest.
    if (!p.bytes || offset + size > p.length) return widenTexel(format, 0);
    return widenTexel(format, size == 4 ? read32(p.bytes + offset) : read16(p.bytes + offset));
}

// All entries a palette can address (512 of 2 bytes or 256 of 4), widened once per decode.
const u32* widenWholePalette(const PaletteSource& p) {
    const u32 count = paletteFormat(p) == 3 ? 256 : 512;
    // Shares its scratch with buildPalette, so either call overwrites the other's table.
    if (paletteScratch.size() < 512) paletteScratch.resize(512);
    for (u32 e = 0; e < count; ++e) paletteScratch[e] = paletteEntry(p, e);
    return paletteScratch.data();
}

// Bytes the decode of a level reads from its start: the level's byte size, plus the extra rows
// the unswizzle reads and the tail of the last row when width exceeds the buffer width.
u64 bytesRead(u32 format, int bufferWidth, int width, int height, bool swizzled) {
    // Needs a height of at least 1, because the row counts below subtract one; decodeTexture
    // rejects smaller ones. For 8-bit texels, a buffer width of 16 and height 4, the size is 64
    // bytes. Swizzled, the rows round up to 8 and 128 bytes are read. Unswizzled with width 32,
    // the last row ends at 3 * 16 + 32 = 80.
    const u64 size = textureByteSize(format, bufferWidth, height);
    u64 need = size;
    if (isDxt(format)) {
        const u64 blockBytes = format == 8 ? 8 : 16;
        const u64 perRow = (static_cast<u64>(bufferWidth) + 3) / 4;
        const u64 rows = (static_cast<u64>(height) + 3) / 4;
        // Counts whole blocks before the last row, then the blocks the width covers in it. A
        // format 8 level 8 wide and 4 high with buffer width 4 has a size of 8 bytes but reads two
        // blocks, 16 bytes.
        const u64 lastRow = (rows - 1) * perRow + (static_cast<u64>(width) + 3) / 4;
        return std::max<u64>(need, lastRow * blockBytes);
    }
    const u64 bits = static_cast<u64>(kFormats[format].bits);
    const u64 rowBytes = static_cast<u64>(bufferWidth) * bits / 8;
    if (swizzled && rowBytes >= 16)
        need = std::max<u64>(need, rowBytes * ((static_cast<u64>(height) + 7) & ~u64{7}));
    const u64 lastRow =
        (static_cast<u64>(height) - 1) * rowBytes + (static_cast<u64>(width) * bits + 7) / 8;
    return std::max<u64>(need, lastRow);
}

void decodeRows(u32 format, const u8* data, size_t rowBytes, int width, int height,
                const PaletteSource& palette, u32* out) {
    const u32* pal = nullptr;
    // A 4-bit or 8-bit texel has few values, so shift, mask and start are applied to the table
    // once and the raw texel indexes it. For formats 6 and 7 a table per texel value would be too
    // large; there the whole palette is widened and paletteIndex runs for each texel.
    if (format == 4) pal = buildPalette(palette, 16);
    if (format == 5) pal = buildPalette(palette, 256);
    if (format == 6 || format == 7) pal = widenWholePalette(palette);
    for (int y = 0; y < height; ++y) {
        // The source advances by the buffer width, the output by the texture width, so the result
        // is tightly packed. If the width exceeds the buffer width, a row reads on into the next
        // one.
        const u8* row = data + static_cast<size_t>(y) * rowBytes;
        u32* dst = out + static_cast<size_t>(y) * static_cast<size_t>(width);
        switch (format) {
        case 0:
        case 1:
        case 2:
            convertRow16(format, row, width, dst);
            break;
        case 3:
            std::memcpy(dst, row, static_cast<size_t>(width) * 4);
            break;
        case 4:
            // The low four bits hold the left texel of each pair.
            for (int x = 0; x < width; ++x) dst[x] = pal[(row[x >> 1] >> ((x & 1) * 4)) & 0xf];
            break;
        case 5:
            for (int x = 0; x < width; ++x) dst[x] = pal[row[x]];
            break;
        case 6:
            for (int x = 0; x < width; ++x)
                dst[x] = pal[paletteIndex(palette.clutRegister, read16(row + 2 * x))];
            break;
        case 7:
            for (int x = 0; x < width; ++x)
                dst[x] = pal[paletteIndex(palette.clutRegister, read32(row + 4 * x))];
            break;
        default:
            break;
        }
    }
}

} // namespace

TextureRegisters textureRegisters(const GeState& state) {
    TextureRegisters regs;
    // Relies on the address, buffer width and size commands each having consecutive numbers for
    // the levels.
    for (u8 i = 0; i < kMaxTextureLevels; ++i) {
        regs.tbp[i] = state.argument(static_cast<u8>(kCmdTextureAddress0 + i));
        regs.tbw[i] = state.argument(static_cast<u8>(kCmdTextureBufferWidth0 + i));
        regs.tsize[i] = state.argument(static_cast<u8>(kCmdTextureSize0 + i));
    }
    regs.tmode = state.argument(kCmdTextureMode);
    regs.tpf = state.argument(kCmdTextureFormat);
    regs.clut = state.argument(kCmdClutFormat);
    regs.tflt = state.argument(kCmdTextureFilter);
    return regs;
}

PaletteSource paletteSource(const GeState& state) {
    // The bytes are referenced, not copied, so the state's palette must not change before the
    // decode is done. The length is capped because paletteEntry takes it as its bound.
    return {state.argument(kCmdClutFormat), state.clut,
            std::min<size_t>(state.clutBytes, kClutCapacity)};
}

// Unlike an index into kFormats, this accepts a format beyond the table and falls back to 16 bits.
int texelBits(u32 format) {
    switch (format) {
    case 3:
    case 7:
        return 32;
    case 4:
    case 8:
        return 4;
    case 5:
    case 9:
    case 10:
        return 8;
    default:
        return 16;
    }
}

// Rounds formats 0 to 7 down to a whole number of 16-byte units; block formats keep their value.
// For format 5, 20 becomes 16, and 10 rounds to 0 and is then raised to the minimum of 16. The
// result is thus never 0, which would give a level no bytes.
int textureBufferWidth(u32 format, u32 tbw) {
    const int minimum = format < kTextureFormatCount ? kFormats[format].minBufferWidth : 8;
    int width = static_cast<int>(tbw & 0x7ff);
    if (format < 8) width -= width % minimum;
    return width == 0 ? minimum : width;
}

// Negative sizes count as 0. Block formats round both sides up to whole blocks, so even a 1 by 1
// level takes 8 or 16 bytes. The product is formed in 64 bits and cut to 32 at the end.
u32 textureByteSize(u32 format, int bufferWidth, int height) {
    const u64 bw = static_cast<u64>(std::max(bufferWidth, 0));
    const u64 h = static_cast<u64>(std::max(height, 0));
    if (isDxt(format))
        return static_cast<u32>(((bw + 3) / 4) * ((h + 3) / 4) * (format == 8 ? 8 : 16));
    return static_cast<u32>(bw * static_cast<u64>(texelBits(format)) * h / 8);
}

TextureLevel textureLevel(const TextureRegisters& regs, int level) {
    const int i = std::clamp(level, 0, kMaxTextureLevels - 1);
    const u32 format = regs.tpf & 0xf;
    TextureLevel out;
    // Bits 16 to 19 of the buffer width register supply address bits 24 to 27, and the low four
    // address bits are dropped. With tbw 0x080200 and tbp 0x123456 the address is 0x08123450.
    out.address = ((regs.tbw[i] & 0xf0000) << 8) | (regs.tbp[i] & 0xfffff0);
    // Sizes are stored as exponents and capped at 9, that is 512 texels. Every level is halved
    // from level 0 and stops at 1: 64 by 16 gives 2 by 1 at level 5. The address and buffer width
    // come from the level's own registers.
    const int width0 = 1 << std::min<u32>(regs.tsize[0] & 0xf, 9);
    const int height0 = 1 << std::min<u32>((regs.tsize[0] >> 8) & 0xf, 9);
    out.width = std::max(width0 >> i, 1);
    out.height = std::max(height0 >> i, 1);
    out.bufferWidth = textureBufferWidth(format, regs.tbw[i]);
    out.byteSize = textureByteSize(format, out.bufferWidth, out.height);
    return out;
}

int textureLevelCount(const TextureRegisters& regs) {
    const u32 highest = (regs.tmode >> 16) & 7;
    // Filter values below 4 use no smaller levels, so their registers are not looked at.
    if ((regs.tflt & 7) < 4 || highest == 0) return 1;
    int count = 1;
    for (u32 i = 1; i <= highest; ++i) {
        const TextureLevel level = textureLevel(regs, static_cast<int>(i));
        const int w = 1 << std::min<u32>(regs.tsize[i] & 0xf, 9);
        const int h = 1 << std::min<u32>((regs.tsize[i] >> 8) & 0xf, 9);
        // The chain ends at the first level that does not fit. After 64 by 64 and 32 by 32, a
        // level declared 8 by 8 where 16 by 16 is due leaves a count of 2, even if later ones
        // would fit.
        if (w != level.width || h != level.height || level.address == 0) break;
        ++count;
    }
    return count;
}

u64 textureContentHash(const TextureRegisters& regs, int levelCount) {
    u64 h = 0;
    for (int i = 0; i < std::clamp(levelCount, 0, kMaxTextureLevels); ++i) {
        const TextureLevel level = textureLevel(regs, i);
        // The length is clamped so that a level running over the end of its memory region is
        // hashed up to that end. Multiplying by 31 makes the order of the levels count.
        h = h * 31 +
            hashBytes(guestPointer(level.address), clampGuestLength(level.address, level.byteSize));
    }
    return h;
}

// Swizzled data stores blocks of 16 bytes by 8 rows one after another, 128 bytes each. With rows
// of 64 bytes, source byte 16 belongs to row 1, column 0, and source byte 128 to row 0, column 16.
// The source must hold the height rounded up to 8 rows, and rowBytes must be a multiple of 16 or
// the end of each row stays unwritten.
const u8* unswizzle(const u8* data, size_t rowBytes, int height) {
    const size_t rows = (static_cast<size_t>(std::max(height, 0)) + 7) & ~size_t{7};
    u8* out = grow(unswizzledScratch, rowBytes * rows);
    const size_t blocksPerBand = rowBytes / 16;
    const u8* src = data;
    for (size_t band = 0; band < rows / 8; ++band) {
        for (size_t block = 0; block < blocksPerBand; ++block) {
            for (size_t k = 0; k < 8; ++k, src += 16) {
                std::memcpy(out + (band * 8 + k) * rowBytes + block * 16, src, 16);
            }
        }
    }
    return out;
}

// Slot i receives the entry that texel value i selects, so callers index with the raw texel. With
// shift 0, mask 0xff and start 1, slots 0 to 15 hold entries 16 to 31.
const u32* buildPalette(const PaletteSource& palette, int count) {
    if (paletteScratch.size() < 512) paletteScratch.resize(512);
    for (int i = 0; i < count && i < 512; ++i) {
        paletteScratch[static_cast<size_t>(i)] =
            paletteEntry(palette, paletteIndex(palette.clutRegister, static_cast<u32>(i)));
    }
    return paletteScratch.data();
}

// Each block begins with four bytes of 2-bit indices, one byte per row, followed by the two end
// colours; formats 9 and 10 add eight alpha bytes. Rows of blocks are spaced by the buffer width,
// while the output is packed to width.
void decodeDxt(u32 format, const u8* bytes, int bufferWidth, int width, int height, u32* out) {
    const size_t blockBytes = format == 8 ? 8 : 16;
    const int perRow = (std::max(bufferWidth, 0) + 3) / 4;
    for (int by = 0; by < (height + 3) / 4; ++by) {
        for (int bx = 0; bx < (width + 3) / 4; ++bx) {
            const u8* block = bytes + (static_cast<size_t>(by) * static_cast<size_t>(perRow) +
                                       static_cast<size_t>(bx)) *
                                          blockBytes;
            const u8* colour = block;
            const u32 c0 = read16(colour + 4);
            const u32 c1 = read16(colour + 6);
            u32 r[4], g[4], b[4], a[4];
            // Red is in the high bits here, the reverse of from565, and the low bits are left at
            // zero: 0xffff gives 248, 252, 248.
            r[0] = (c0 >> 8) & 0xf8, g[0] = (c0 >> 3) & 0xfc, b[0] = (c0 & 0x1f) << 3;
            r[1] = (c1 >> 8) & 0xf8, g[1] = (c1 >> 3) & 0xfc, b[1] = (c1 & 0x1f) << 3;
            a[0] = a[1] = a[2] = a[3] = 255;
            // Format 8 alone picks its mode by comparing the end colours. If the first is greater,
            // two colours are mixed at thirds: 248 and 0 give 165 and 82. Otherwise index 2 is the
            // average and index 3 transparent black. Formats 9 and 10 use thirds in either case.
            if (c0 > c1 || format != 8) {
                r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3,
                b[2] = (2 * b[0] + b[1]) / 3;
                r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3,
                b[3] = (b[0] + 2 * b[1]) / 3;
            } else {
                r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
                r[3] = g[3] = b[3] = a[3] = 0;
            }
            u32 alpha5[8] = {};
            if (format == 10) {
                const u32 a0 = block[14];
                const u32 a1 = block[15];
                alpha5[0] = a0;
                alpha5[1] = a1;
                if (a0 > a1) {
                    for (u32 i = 2; i < 8; ++i) {
                        // Works in 1/256 steps with weights that sum to 7. For ends 255 and 0,
                        // entry 2 is 55954 + 31, shifted down to 218.
                        alpha5[i] = (256 * (8 - i) * a0 / 7 + 256 * (i - 1) * a1 / 7 + 31) >> 8;
                    }
                } else {
                    for (u32 i = 2; i < 6; ++i) {
                        // Four mixed values with weights that sum to 5, which leaves entries 6 and
                        // 7 for exact 0 and 255. Ends 0 and 255 give 51 for entry 2.
                        alpha5[i] = (256 * (6 - i) * a0 / 5 + 256 * (i - 1) * a1 / 5 + 31) >> 8;
                    }
                    alpha5[6] = 0;
                    alpha5[7] = 255;
                }
            }
            // Sixteen indices of 3 bits make 48 bits, joined from six bytes; the two bytes behind
            // them are the end values. The last texel's index starts at bit 12 * 3 + 3 * 3 = 45.
            const u64 alphaBits = format == 10 ? static_cast<u64>(read32(block + 8)) |
                                                     (static_cast<u64>(read16(block + 12)) << 32)
                                               : 0;
            for (int y = 0; y < 4; ++y) {
                const int oy = by * 4 + y;
                // Cuts off the part of a block outside the level: a 2 by 2 level writes four
                // texels of its block, and the rest would land outside out.
                if (oy >= height) break;
                for (int x = 0; x < 4; ++x) {
                    const int ox = bx * 4 + x;
                    if (ox >= width) break;
                    const u32 index = (colour[y] >> (2 * x)) & 3;
                    u32 alpha = a[index];
                    // Sixteen bits per row, four per texel. The scale is 16, so the highest alpha
                    // is 240.
                    if (format == 9) alpha = ((read16(block + 8 + 2 * y) >> (4 * x)) & 0xf) * 16;
                    if (format == 10) alpha = alpha5[(alphaBits >> (12 * y + 3 * x)) & 7];
                    out[static_cast<size_t>(oy) * static_cast<size_t>(width) +
                        static_cast<size_t>(ox)] = rgba(r[index], g[index], b[index], alpha);
                }
            }
        }
    }
}

void decodeTexture(u32 format, u32 address, int bufferWidth, int width, int height, bool swizzled,
                   const PaletteSource& palette, u32* out) {
    // Leaves out untouched for these inputs.
    if (!out || width <= 0 || height <= 0 || format >= kTextureFormatCount) return;
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    bufferWidth = std::max(bufferWidth, 0);
    const u64 size = textureByteSize(format, bufferWidth, height);
    const u64 span = bytesRead(format, bufferWidth, width, height, swizzled);
    // Every read stays inside the copied bytes or the zeros behind them, never past the region.
    const u32 available =
        clampGuestLength(address, static_cast<u32>(std::min<u64>(span, 0xffffffffu)));
    // The span can be larger than the level, so availability is measured against the level's own
    // size here and against the span further down.
    const u32 levelBytes = static_cast<u32>(std::min<u64>(available, size));
    // With no readable bytes the result stays transparent black. With some, the decode below
    // overwrites the cleared texels.
    if (levelBytes < size) {
        std::memset(out, 0, texels * 4);
        if (levelBytes == 0) return;
    }
    const u8* data = guestPointer(address);
    if (available < span) {
        // The missing bytes become zeros that go through the normal decode, so in format 0 they
        // come out as opaque black.
        u8* copy = grow(paddedScratch, static_cast<size_t>(span));
        std::memcpy(copy, data, available);
        std::memset(copy + available, 0, static_cast<size_t>(span) - available);
        data = copy;
    }
    // Block formats leave here and ignore the swizzle flag.
    if (isDxt(format)) {
        decodeDxt(format, data, bufferWidth, width, height, out);
        return;
    }
    const size_t rowBytes =
        static_cast<size_t>(bufferWidth) * static_cast<size_t>(texelBits(format)) / 8;
    // A swizzle block is 16 bytes wide, so narrower rows are read as they are.
    if (swizzled && rowBytes >= 16) {
        const size_t rows = (static_cast<size_t>(height) + 7) & ~size_t{7};
        // Room behind the unswizzled rows for the last row's tail when width exceeds the buffer.
        const size_t tail = static_cast<size_t>(span - std::min<u64>(span, rowBytes * rows));
        const u8* unswizzled = unswizzle(data, rowBytes, height);
        if (tail > 0) {
            // Growing may move the buffer and void the pointer unswizzle returned, so it is taken
            // again.
            u8* grown = grow(unswizzledScratch, rowBytes * rows + tail);
            std::memset(grown + rowBytes * rows, 0, tail);
            unswizzled = grown;
        }
        data = unswizzled;
    }
    decodeRows(format, data, rowBytes, width, height, palette, out);
}

} // namespace kt2rt::gpu

// Texture decoding: the GE's eleven texel formats, read from guest memory, turned into RGBA8.
//
// A texture level is bufferWidth texels per stored row (width may be larger or smaller), height
// rows, optionally swizzled in blocks of 16 bytes x 8 rows. Formats 0-3 are direct colour, 4-7
// index a palette (the CLUT loaded by LOAD_CLUT), 8-10 are DXT1/3/5 blocks of 4 x 4 texels.
// Decoded texels are 32-bit words whose bytes in memory are R, G, B, A, row after row.
//
// Threads: emulation thread only; the scratch buffers are process-wide and only grow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psp_recomp.h"

namespace kt2rt::gpu {

// The texture words of the GE register file (24-bit arguments), as the interpreter holds them.
struct TextureRegisters {
    u32 tbp[8] = {};   // 0xA0-0xA7: address bits 0-23 of levels 0-7
    u32 tbw[8] = {};   // 0xA8-0xAF: buffer width in bits 0-10, address bits 24-27 in 16-19
    u32 tsize[8] = {}; // 0xB8-0xBF: log2 width in bits 0-3, log2 height in bits 8-11
    u32 tmode = 0;     // 0xC2: bit 0 swizzled, bits 16-18 highest mipmap level
    u32 tpf = 0;       // 0xC3: format in bits 0-3
    u32 clut = 0;      // 0xC5: palette format, shift, mask and start
    u32 tflt = 0;      // 0xC6: bits 0-2 minification filter
};

// The loaded palette: the CLUT register and the bytes LOAD_CLUT copied (entries past length read
// as zero).
struct PaletteSource {
    u32 clutRegister = 0;
    const u8* bytes = nullptr;
    size_t length = 0;
};

inline constexpr u32 kTextureFormatCount = 11;
inline constexpr int kMaxTextureLevels = 8;

// Where one mipmap level lies and how big it is.
struct TextureLevel {
    u32 address = 0;
    int width = 1;
    int height = 1;
    int bufferWidth = 0; // after rounding to the format's minimum
    u32 byteSize = 0;
};

struct GeState;

// The texture registers and the loaded palette of the GE state.
TextureRegisters textureRegisters(const GeState& state);
PaletteSource paletteSource(const GeState& state);

// Bits per texel of a format (4 for CLUT4 and DXT1, 8 for CLUT8, DXT3 and DXT5).
int texelBits(u32 format);

// The buffer width of a TBW word for a format: rounded down to the format's minimum for formats
// 0-7, the minimum when that gives 0.
int textureBufferWidth(u32 format, u32 tbw);

// Byte size of a level of the given buffer width and height.
u32 textureByteSize(u32 format, int bufferWidth, int height);

// Geometry of level i (0-7) of the current texture; format from TPF.
TextureLevel textureLevel(const TextureRegisters& regs, int level);

// Levels to upload: 1 unless the minification filter mipmaps and TMODE names a highest level;
// then the levels whose sizes halve from level 0 and whose address is not 0.
int textureLevelCount(const TextureRegisters& regs);

// Combined hash of the guest bytes of the first levelCount levels (h = h x 31 + level hash), each
// level cut at the end of its memory region.
u64 textureContentHash(const TextureRegisters& regs, int levelCount);

// Decodes one level into out[width x height]. Never fails: bytes outside guest memory decode as
// zero, and nothing is written past out for any argument values.
void decodeTexture(u32 format, u32 address, int bufferWidth, int width, int height, bool swizzled,
                   const PaletteSource& palette, u32* out);

// The unswizzled copy of height rows of rowBytes bytes; rows rounded up to a multiple of 8, so
// data must hold rowBytes x that many rows. The result stays valid until the next call.
const u8* unswizzle(const u8* data, size_t rowBytes, int height);

// The first count (16 or 256) palette entries for CLUT4 and CLUT8, widened to RGBA8. Valid until
// the next decode.
const u32* buildPalette(const PaletteSource& palette, int count);

// DXT1 (8), DXT3 (9) or DXT5 (10) blocks of a level into out[width x height].
void decodeDxt(u32 format, const u8* bytes, int bufferWidth, int width, int height, u32* out);

} // namespace kt2rt::gpu

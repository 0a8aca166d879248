#pragma once
// The GE's two copies out of guest memory: the block transfer TRXKICK (0xEA), a rectangle of
// pixels from one guest buffer to another, and LOAD_CLUT (0xC4), a palette into the GE state's
// CLUT buffer. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::gpu {

// What the transfer registers XBP1/XBW1, XBP2/XBW2, TRXSPOS, TRXDPOS, TRXSIZE and TRXKICK say.
struct BlockTransferRegion {
    u32 srcAddress, srcStride, srcX, srcY;
    u32 dstAddress, dstStride, dstX, dstY;
    u32 width, height, bytesPerPixel;
};
BlockTransferRegion blockTransferRegion();

// Bytes a CLOAD argument loads: 2048 for 0x40 in bits 0-6, else 32 per block of bits 0-5.
u32 clutLoadLength(u32 cload);
// The palette address of CBP and CBW.
u32 clutLoadAddress();

// TRXKICK: the copy in guest memory, kept consistent with render targets at either end, then
// the textures over the written span are checked again.
void blockTransfer();

// LOAD_CLUT: copies the palette into the CLUT buffer (zeros where it lies outside guest memory)
// and notes its length and hash; a length of 0 changes nothing. A palette on a drawn render
// target is read back into VRAM first.
void loadClut();

} // namespace kt2rt::gpu

// Block transfers and CLUT loads from the GE registers.

#include "runtime/gpu/ge_transfer.h"

#include <cstring>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/gpu/texture_hash.h"
#include "runtime/gpu/vertex_format.h"

namespace kt2rt::gpu {
namespace {

constexpr u32 kClutLoadLimit = 2048;

// A stride field above 1024 pixels counts as 0.
u32 transferStride(u32 word) {
    // The mask leaves multiples of 8: 0x205 gives 512, 0x400 stays 1024, and 0x408 becomes 0.
    const u32 stride = word & 0x7F8;
    return stride > 0x400 ? 0 : stride;
}

} // namespace

BlockTransferRegion blockTransferRegion() {
    const u32* r = geState().registers;
    BlockTransferRegion t;
    // Bits 16-23 of the width register become address bits 24-31, and the low four address bits
    // are dropped: 0x040200 with 0x123456 gives 0x04123450.
    t.srcAddress =
        (r[kCmdTransferSourceWidth] & 0xFF0000) << 8 | (r[kCmdTransferSource] & 0xFFFFF0);
    t.srcStride = transferStride(r[kCmdTransferSourceWidth]);
    t.dstAddress = (r[kCmdTransferDestWidth] & 0xFF0000) << 8 | (r[kCmdTransferDest] & 0xFFFFF0);
    t.dstStride = transferStride(r[kCmdTransferDestWidth]);
    t.srcX = r[kCmdTransferSourcePos] & 0x3FF;
    t.srcY = (r[kCmdTransferSourcePos] >> 10) & 0x3FF;
    t.dstX = r[kCmdTransferDestPos] & 0x3FF;
    t.dstY = (r[kCmdTransferDestPos] >> 10) & 0x3FF;
    // The size fields hold one less than the size, so 0 means 1 and 0x3FF means 1024. Width and
    // height are thus at least 1, which blockTransfer's height - 1 relies on.
    t.width = (r[kCmdTransferSize] & 0x3FF) + 1;
    t.height = ((r[kCmdTransferSize] >> 10) & 0x3FF) + 1;
    t.bytesPerPixel = (r[kCmdTransferStart] & 1) ? 4 : 2;
    return t;
}

u32 clutLoadLength(u32 cload) {
    // 0x40 needs its own case because its low six bits are 0, which would load nothing. Other
    // values reach at most 63 * 32 = 2016 bytes.
    return (cload & 0x7F) == 0x40 ? kClutLoadLimit : (cload & 0x3F) * 32;
}

u32 clutLoadAddress() {
    const u32* r = geState().registers;
    return (r[kCmdClutAddressHigh] & 0xF0000) << 8 | (r[kCmdClutAddress] & 0xFFFFF0);
}

void blockTransfer() {
    const BlockTransferRegion t = blockTransferRegion();
    ++gpuStats.xfers;
    // Primitives still in the batch must be drawn before the copy, or it would miss what they put
    // into a target.
    drawBackend().flushBatch();
    copyBlockWithTargets(t.srcAddress, t.srcStride, t.srcX, t.srcY, t.dstAddress, t.dstStride,
                         t.dstX, t.dstY, t.width, t.height, t.bytesPerPixel);
    // From the first to the last byte written, whether or not every row could be copied.
    const u32 first = t.dstAddress + (t.dstY * t.dstStride + t.dstX) * t.bytesPerPixel;
    // The last row counts with its width, not its stride: stride 512, height 2, width 16 at 4
    // bytes give (512 + 16) * 4 = 2112.
    const u32 length = (t.dstStride * (t.height - 1) + t.width) * t.bytesPerPixel;
    invalidateTextures(first, length);
    geState().dirty |= kDirtyTexture;
}

void loadClut() {
    GeState& s = geState();
    const u32 length = clutLoadLength(s.registers[kCmdClutLoad]);
    if (length == 0) return;
    const u32 address = clutLoadAddress();
    // Width 0 and format 255 match a target of any stride and pixel size.
    int x = 0, y = 0;
    if (RenderTarget* target = findTargetForTexture(address, 0, 255, &x, &y)) {
        // Flushing first lets the readback include batched primitives. The whole target is read
        // back, so x and y are not needed.
        drawBackend().flushBatch();
        readbackRenderTarget(*target, 0, 0, target->width, target->height);
    }
    static std::vector<u8> scratch;
    const u8* bytes = guestBytes(address, length, scratch);
    // Bytes of the CLUT buffer past length keep what an earlier load left there; the hash below
    // leaves them out.
    if (bytes == nullptr) std::memset(s.clut, 0, length);
    else std::memcpy(s.clut, bytes, length);
    s.clutBytes = length;
    s.clutHash = hashBytes(s.clut, length);
    s.dirty |= kDirtyTexture;
}

} // namespace kt2rt::gpu

// CLUT lengths, addresses and hashes, and the block-transfer registers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw_registers.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/gpu/ge_transfer.h"
#include "runtime/gpu/texture_hash.h"

namespace {

namespace g = kt2rt::gpu;
using kt2test::setGeRegister;

// The register file is global, so each test starts from default draw registers. Clearing dirty
// comes last, so that bits seen later were set by the test's own steps.
class Transfers : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, which would otherwise access memory
        // that was never reserved.
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        kt2test::setDrawRegisters({});
        g::geState().dirty = 0;
    }

    // A palette of bytes 1, 2, 3 ... at address, and CBP/CBW pointing at it.
    static void putPalette(u32 address, u32 length) {
        // The values wrap at 256, so byte 255 holds 0 and byte 256 holds 1 again.
        for (u32 i = 0; i < length; ++i) kt2rt::guestPointer(address + i)[0] = u8(i + 1);
        // The address is split over two registers: 0x08812340 puts 0x812340 in 0xB0 and its bits
        // 24 to 27, as 0x80000, in 0xB1. The low four bits are lost, so address must be a multiple
        // of 16.
        setGeRegister(0xB0, address & 0xFFFFF0);
        setGeRegister(0xB1, (address >> 8) & 0xF0000);
    }
};

TEST_F(Transfers, ClutLengths) {
    struct Case {
        u32 cload, length;
    };
    // The low six bits count blocks of 32 bytes, so 0x3F gives 63 x 32 = 2016 and 0x41 gives 32.
    // Only when they are zero does bit 0x40 matter: set, it means 2048 bytes; clear, as in 0x80,
    // nothing.
    for (Case c : {Case{0x40, 2048}, Case{0x3F, 2016}, Case{0x80, 0}, Case{0xC0, 2048},
                   Case{0x02, 64}, Case{0x20, 1024}, Case{0x00, 0}, Case{0x41, 32}})
        EXPECT_EQ(g::clutLoadLength(c.cload), c.length) << std::hex << c.cload;
}

TEST_F(Transfers, ClutLoadsHashesAndKeepsOnLengthZero) {
    const u32 address = 0x08812340;
    putPalette(address, 2048);
    EXPECT_EQ(g::clutLoadAddress(), address);
    setGeRegister(0xC4, 0x02);
    g::loadClut();
    g::GeState& s = g::geState();
    EXPECT_EQ(s.clutBytes, 64u);
    EXPECT_EQ(s.clut[0], 1);
    EXPECT_EQ(s.clut[63], 64);
    EXPECT_EQ(s.clut[64], 0); // only the loaded bytes are copied
    EXPECT_EQ(s.clutHash, g::hashBytes(kt2rt::guestPointer(address), 64));
    EXPECT_TRUE(s.dirty & g::kDirtyTexture);

    // CLOAD 0x80 loads nothing and changes nothing.
    const u64 hash = s.clutHash;
    // Cleared so that a bit left by the first load cannot be mistaken for one set by the empty
    // load.
    s.dirty = 0;
    setGeRegister(0xC4, 0x80);
    g::loadClut();
    EXPECT_EQ(s.clutBytes, 64u);
    EXPECT_EQ(s.clutHash, hash);
    EXPECT_EQ(s.dirty, 0u);

    setGeRegister(0xC4, 0x40);
    g::loadClut();
    EXPECT_EQ(s.clutBytes, 2048u);
    EXPECT_EQ(s.clut[2047], u8(2048));
    EXPECT_NE(s.clutHash, hash);
}

TEST_F(Transfers, ClutOutsideOrPastTheEndOfMemoryReadsZeros) {
    g::GeState& s = g::geState();
    // The filler tells zeros written by the load from bytes it never touched, such as byte 128
    // below.
    std::memset(s.clut, 0xAA, sizeof s.clut);
    // 0x0B000000 lies in no region: the whole load is zeros.
    setGeRegister(0xB0, 0);
    setGeRegister(0xB1, 0xB0000);
    EXPECT_EQ(g::clutLoadAddress(), 0x0B000000u);
    // 4 blocks of 32 bytes make the 128 checked below.
    setGeRegister(0xC4, 0x04);
    g::loadClut();
    const std::vector<u8> zeros(128, 0);
    EXPECT_EQ(std::memcmp(s.clut, zeros.data(), 128), 0);
    EXPECT_EQ(s.clut[128], 0xAA);
    // The hash is taken over the zeros that stand in for the absent memory, just as if they had
    // been read.
    EXPECT_EQ(s.clutHash, g::hashBytes(zeros.data(), 128));

    // 32 bytes before the end of RAM: those come in, the other 96 are zeros.
    putPalette(0x0A000000 - 32, 32);
    // CLOAD still holds 0x04, so this asks for 128 bytes from 0x09FFFFE0, of which 32 lie below
    // the end of RAM at 0x0A000000.
    g::loadClut();
    EXPECT_EQ(s.clut[31], 32);
    EXPECT_EQ(std::memcmp(s.clut + 32, zeros.data(), 96), 0);
}

TEST_F(Transfers, BlockTransferRegisters) {
    setGeRegister(0xB2, 0x10000F); // low bits under 16 are dropped
    // One register carries two values: 0x04 in bits 16 to 23 is the top byte of the address, and
    // 0x200 in the low bits is the stride of 512 pixels.
    setGeRegister(0xB3, 0x040200);
    setGeRegister(0xB4, 0x123450);
    setGeRegister(0xB5, 0x0407F8); // 2040 pixels counts as 0
    // Positions and sizes pack x in the low ten bits and y in the next ten.
    setGeRegister(0xEB, 10 | 20 << 10);
    setGeRegister(0xEC, 300 | 10 << 10);
    // Sizes are stored less one, so 63 and 31 mean 64 x 32, and a zero register, tried below,
    // still means one pixel.
    setGeRegister(0xEE, 63 | 31 << 10);
    setGeRegister(0xEA, 1);
    g::BlockTransferRegion t = g::blockTransferRegion();
    EXPECT_EQ(t.srcAddress, 0x04100000u);
    EXPECT_EQ(t.srcStride, 512u);
    EXPECT_EQ(t.dstAddress, 0x04123450u);
    EXPECT_EQ(t.dstStride, 0u);
    EXPECT_EQ(t.srcX, 10u);
    EXPECT_EQ(t.srcY, 20u);
    EXPECT_EQ(t.dstX, 300u);
    EXPECT_EQ(t.dstY, 10u);
    EXPECT_EQ(t.width, 64u);
    EXPECT_EQ(t.height, 32u);
    EXPECT_EQ(t.bytesPerPixel, 4u);

    setGeRegister(0xB5, 0x000400); // 1024 stays
    setGeRegister(0xEE, 0);
    setGeRegister(0xEA, 0);
    t = g::blockTransferRegion();
    EXPECT_EQ(t.dstStride, 1024u);
    EXPECT_EQ(t.width, 1u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_EQ(t.bytesPerPixel, 2u);
}

// A 32-bit 4 x 4 texture at address, looked up once so that the cache holds it checked.
void cacheTexture(u32 address) {
    setGeRegister(0xA0, address & 0xFFFFF0);
    // The low bits give a buffer width of 4 pixels. With sides of 1 << 2 and four bytes a pixel,
    // the texture covers 64 bytes.
    setGeRegister(0xA8, ((address >> 8) & 0xF0000) | 4);
    setGeRegister(0xB8, 2 | 2 << 8);
    setGeRegister(0xC3, 3);
    g::TextureBinding binding;
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(g::lookupTexture(binding));
}

// Whether the cached texture at address will be hashed again at its next lookup.
bool mustRecheck(u32 address) {
    // Only the address is set again. The key is built from the whole register state, so size and
    // format must still be what cacheTexture left there.
    setGeRegister(0xA0, address & 0xFFFFF0);
    setGeRegister(0xA8, ((address >> 8) & 0xF0000) | 4);
    const g::TexCacheEntry* e = g::findTextureEntry(g::textureKey(g::geState()));
    EXPECT_NE(e, nullptr);
    // A token of 0 marks the entry for checking. EXPECT_NE does not stop the function, hence the
    // null test; a missing entry fails the test and also returns false.
    return e && e->checkToken == 0;
}

TEST_F(Transfers, BlockTransfersWithoutTargetsCopyGuestMemory) {
    struct Case {
        const char* name;
        u32 srcStride, srcPos, dstStride, dstPos, size, kick;
        u32 bytesPerRow, rows;
    };
    const u32 a = 0x08800000, b = 0x08900000;
    const Case cases[] = {
        {"one 16-bit pixel", 64, 0, 64, 0, 0, 0, 2, 1},
        {"one 32-bit pixel", 64, 0, 64, 0, 0, 1, 4, 1},
        {"8 x 3 32-bit pixels between offsets", 64, 2 | 1 << 10, 128, 5 | 4 << 10, 7 | 2 << 10, 1,
         32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 0x10000; ++i) {
            kt2rt::guestPointer(a + i)[0] = u8(i * 7 + 1);
            // The zeroed destination lets the check after each row notice a copy that runs too
            // far.
            kt2rt::guestPointer(b + i)[0] = 0;
        }
        setGeRegister(0xB2, a & 0xFFFFF0);
        setGeRegister(0xB3, ((a >> 8) & 0xFF0000) | c.srcStride);
        setGeRegister(0xB4, b & 0xFFFFF0);
        setGeRegister(0xB5, ((b >> 8) & 0xFF0000) | c.dstStride);
        setGeRegister(0xEB, c.srcPos);
        setGeRegister(0xEC, c.dstPos);
        setGeRegister(0xEE, c.size);
        setGeRegister(0xEA, c.kick);
        // The counter goes up once for each transfer, not for each row: the three-row case also
        // expects 1.
        kt2rt::gpu::gpuStats.xfers = 0;
        g::geState().dirty = 0;
        g::blockTransfer();

        const g::BlockTransferRegion t = g::blockTransferRegion();
        // In the last case the first row goes from byte (1 x 64 + 2) x 4 = 264 of a to byte (4 x
        // 128 + 5) x 4 = 2068 of b.
        for (u32 r = 0; r < c.rows; ++r) {
            const u8* from =
                kt2rt::guestPointer(a + ((t.srcY + r) * c.srcStride + t.srcX) * t.bytesPerPixel);
            const u8* to =
                kt2rt::guestPointer(b + ((t.dstY + r) * c.dstStride + t.dstX) * t.bytesPerPixel);
            EXPECT_EQ(std::memcmp(from, to, c.bytesPerRow), 0) << r;
            EXPECT_EQ(to[c.bytesPerRow], 0) << r; // nothing beyond the rectangle
        }
        EXPECT_EQ(kt2rt::gpu::gpuStats.xfers, 1u);
        EXPECT_TRUE(g::geState().dirty & g::kDirtyTexture);
    }
}

// A row is copied only when it lies whole in one region at both ends: one that starts in the last
// bytes of the scratchpad, RAM or VRAM would run past it.
TEST_F(Transfers, BlockTransferRowsMustLieWholeInGuestMemory) {
    struct Case {
        const char* name;
        u32 src, dst;
        bool copied;
    };
    // The failing addresses lie 128 bytes before the end of their region, so half of the 256-byte
    // row would fit. That half must not be copied either.
    const Case cases[] = {
        {"inside RAM", 0x08800000, 0x08900000, true},
        {"destination runs past RAM", 0x08800000, 0x09FFFF80, false},
        {"destination runs past VRAM", 0x08800000, 0x047FFF80, false},
        {"source runs past the scratchpad", 0x00013F80, 0x08900000, false},
        {"source runs past RAM", 0x09FFFF80, 0x08900000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 256; ++i) {
            kt2rt::guestPointer(c.src + i)[0] = u8(i + 1);
            kt2rt::guestPointer(c.dst + i)[0] = 0xEE;
        }
        // One row of 64 32-bit pixels: 256 bytes.
        setGeRegister(0xB2, c.src & 0xFFFFF0);
        setGeRegister(0xB3, ((c.src >> 8) & 0xFF0000) | 64);
        setGeRegister(0xB4, c.dst & 0xFFFFF0);
        setGeRegister(0xB5, ((c.dst >> 8) & 0xFF0000) | 64);
        setGeRegister(0xEB, 0);
        setGeRegister(0xEC, 0);
        setGeRegister(0xEE, 63);
        setGeRegister(0xEA, 1);
        g::blockTransfer();
        for (u32 i = 0; i < 256; ++i) {
            // ASSERT ends the test at the first wrong byte instead of reporting up to 256 of them.
            ASSERT_EQ(kt2rt::guestPointer(c.dst + i)[0], c.copied ? u8(i + 1) : 0xEE) << i;
        }
    }
}

TEST_F(Transfers, BlockTransfersInvalidateTheTexturesTheyWrite) {
    // 8 x 2 32-bit pixels at (4, 0) of a 64-wide buffer write bytes 16 .. 303 of it.
    const u32 b = 0x08900000;
    // The cache outlives a test, so it is emptied here and again at the end, which keeps these
    // entries from other tests.
    g::clearTextureCache();
    g::geGeneration = 5;
    // Each texture covers 64 bytes. The first ends at b - 1, short of the span, and the one at b +
    // 288 shares just bytes 288 to 303 with it.
    const u32 textures[] = {b - 64, b, b + 288, b + 304};
    for (u32 address : textures) cacheTexture(address);
    setGeRegister(0xB2, 0x800000);
    setGeRegister(0xB3, 0x080000 | 64);
    setGeRegister(0xB4, b & 0xFFFFF0);
    setGeRegister(0xB5, ((b >> 8) & 0xFF0000) | 64);
    setGeRegister(0xEB, 0);
    setGeRegister(0xEC, 4);
    setGeRegister(0xEE, 7 | 1 << 10);
    setGeRegister(0xEA, 1);
    g::blockTransfer();
    EXPECT_FALSE(mustRecheck(b - 64)) << "ends before the span";
    EXPECT_TRUE(mustRecheck(b)) << "holds the first bytes written";
    EXPECT_TRUE(mustRecheck(b + 288)) << "holds the last bytes written";
    EXPECT_FALSE(mustRecheck(b + 304)) << "starts after the span";

    // Rows outside guest memory are skipped, and the span is invalidated all the same.
    for (u32 address : textures) cacheTexture(address);
    // The source is now 0x0B000000, which lies in no region, while the destination registers keep
    // their values. The textures were looked up again first, so a mark found below comes from this
    // second transfer.
    setGeRegister(0xB2, 0);
    setGeRegister(0xB3, 0x0B0000 | 64);
    setGeRegister(0xEB, 0);
    g::blockTransfer();
    EXPECT_TRUE(mustRecheck(b));
    g::clearTextureCache();
}

} // namespace

// Block transfers and CLUT loads from the GE registers against render targets on a GL context:
// a drawn source is read back before the copy, a destination target shows the copied pixels, and
// a palette drawn by the GPU reaches the CLUT buffer with its hash.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/gpu/display/gl_fixture.h"
#include "runtime/gpu/ge_transfer.h"
#include "runtime/gpu/texture_hash.h"

namespace {

using namespace kt2rt::gpu;
using kt2test::GlTest;

class TransfersWithTargets : public GlTest {
protected:
    static void setRegister(u8 command, u32 argument) {
        geState().registers[command] = u32(command) << 24 | (argument & 0xFFFFFF);
    }
    // A 32-bit transfer of w x h pixels from (sx, sy) of src to (dx, dy) of dst.
    static void transfer(u32 src, u32 srcStride, u32 sx, u32 sy, u32 dst, u32 dstStride, u32 dx,
                         u32 dy, u32 w, u32 h) {
        setRegister(0xB2, src & 0xFFFFF0);
        setRegister(0xB3, ((src >> 8) & 0xFF0000) | srcStride);
        setRegister(0xB4, dst & 0xFFFFF0);
        setRegister(0xB5, ((dst >> 8) & 0xFF0000) | dstStride);
        setRegister(0xEB, sx | sy << 10);
        setRegister(0xEC, dx | dy << 10);
        setRegister(0xEE, (w - 1) | (h - 1) << 10);
        setRegister(0xEA, 1);
        blockTransfer();
    }
};

TEST_F(TransfersWithTargets, DrawnSourcesAreReadBackAndDestinationsShowTheCopy) {
    setFramebuffer(0, 512, 3);
    RenderTarget* screen = bindRenderTarget();
    ASSERT_NE(screen, nullptr);
    fillTarget(*screen, 0xFF0000FF);

    // From the drawn target into RAM: VRAM under it is still zero, the copy is red.
    u8* ram = kt2rt::guestPointer(0x08800000);
    std::memset(ram, 0, 64 * 4);
    transfer(0x04000000, 512, 10, 10, 0x08800000, 64, 0, 0, 8, 2);
    EXPECT_EQ(ram[0], 0xFF);
    EXPECT_EQ(ram[3], 0xFF);
    EXPECT_EQ(ram[(64 + 7) * 4], 0xFF);
    EXPECT_EQ(ram[8 * 4], 0); // past the copied width

    // From RAM into the target: the GPU picture changes where the rectangle lands.
    for (int i = 0; i < 4; ++i) std::memcpy(ram + 4 * i, "\x10\x20\x30\xFF", 4);
    transfer(0x08800000, 64, 0, 0, 0x04000000, 512, 100, 20, 4, 1);
    EXPECT_EQ(targetPixel(*screen, 100, 20), 0xFF302010u);
    EXPECT_EQ(targetPixel(*screen, 103, 20), 0xFF302010u);
    EXPECT_EQ(targetPixel(*screen, 104, 20), 0xFF0000FFu);
    EXPECT_EQ(gpuStats.xfers, 2u);
}

TEST_F(TransfersWithTargets, ClutLoadsReadADrawnPaletteBack) {
    setFramebuffer(0x40000, 64, 3);
    RenderTarget* palette = bindRenderTarget();
    ASSERT_NE(palette, nullptr);
    fillTarget(*palette, 0x80402010);
    setFramebuffer(0, 512, 3);
    bindRenderTarget();

    setRegister(0xB0, 0x040000);
    setRegister(0xB1, 0x040000);
    ASSERT_EQ(clutLoadAddress(), 0x04040000u);
    setRegister(0xC4, 0x02);
    loadClut();
    GeState& s = geState();
    const std::vector<u32> expected(16, 0x80402010);
    EXPECT_EQ(std::memcmp(s.clut, expected.data(), 64), 0);
    EXPECT_EQ(s.clutHash, hashBytes(reinterpret_cast<const u8*>(expected.data()), 64));
    EXPECT_EQ(vram(0x40000)[0], 0x10); // the whole target was written back into VRAM
}

} // namespace

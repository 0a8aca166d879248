/*
 * Runs the texture cache without GL: a recording uploader counts what would be sent, and a fake
 * set of render targets answers for VRAM. Each test writes guest memory and GE registers, calls
 * lookupTexture and compares uploads, cache entries and the returned binding. The cache,
 * registers, frame counter, generation, statistics and settings are process-wide, so the fixture
 * resets them before each of its tests. A lookup rereads texture bytes only after geGeneration has
 * moved or a write has invalidated the entry, so tests must do one or the other for a change to be
 * seen.
 */
#include "runtime/gpu/texture_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/host/settings.h"

namespace {

using namespace kt2rt::gpu;

constexpr u32 kTex = 0x08800000;
constexpr u32 kVram = 0x04000000;

// One uploaded mip level, with the size after any upscaling.
struct Upload {
    u32 texture;
    int level, width, height;
};

// Keeps the order and size of uploads but drops the pixels. uploadLevel is not told the texture,
// so beginUpload has to come first to set current.
class RecordingUploader : public TextureUploader {
public:
    // Names start at 1, which leaves 0 to mean no texture, as in GL.
    u32 createTexture() override { return ++names; }
    void beginUpload(u32 texture) override { current = texture; }
    void uploadLevel(int level, int width, int height, const u32*) override {
        uploads.push_back({current, level, width, height});
    }
    void endUpload(int) override {}
    void deleteTexture(u32 texture) override { deleted.push_back(texture); }

    u32 names = 0, current = 0;
    std::vector<Upload> uploads;
    std::vector<u32> deleted;
};

// Gives the same answer for whatever address is asked, so any rule about addresses that a test
// observes must come from the cache itself.
class FakeTargets : public TextureTargets {
public:
    bool find(u32 address, int, u32, TargetTexture& out) override {
        (void)address;
        out = target;
        return present;
    }
    // Far above the names that the uploader hands out in these tests, so a binding of 77 can only
    // come from here.
    u32 sample(void*) override { return 77; }
    // Counts calls without touching guest memory; the decode that follows reads whatever bytes are
    // there.
    void readBack(void*) override { ++readBacks; }

    bool present = true;
    TargetTexture target;
    int readBacks = 0;
};

// Registers keep the command in the top byte, as in a display list word, and 24 bits of argument
// below it.
void setReg(u8 command, u32 argument) {
    geState().registers[command] = u32{command} << 24 | (argument & 0xFFFFFF);
}

class TextureCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        resetGeState();
        // Emptied before gl is installed, so that entries left by an earlier test are not recorded
        // as deletions in this one.
        clearTextureCache();
        setTextureUploader(&gl);
        setTextureTargets(nullptr);
        frameCounter = 0;
        // Any value but 0 will do: a checkToken of 0 marks an entry whose bytes must be read
        // again.
        geGeneration = 7;
        gpuStats = {};
        kt2rt::host::settings().TextureUpscale = 1;
        setTexture(kTex, 3, 8, 3, 3);
        fill(kTex, 8 * 8 * 4, 0x11);
    }
    void TearDown() override {
        // Clearing comes first because it deletes textures through the uploader, which is a member
        // of this fixture and must not be used after it is gone.
        clearTextureCache();
        setTextureUploader(nullptr);
        setTextureTargets(nullptr);
    }

    // Level 0 at address, format, buffer width, log2 width and height.
    static void setTexture(u32 address, u32 format, u32 bufferWidth, u32 lw, u32 lh) {
        // The address is split over two registers: the low 24 bits here, and bits 24 to 27 moved
        // to bits 16 to 19 beside the buffer width. 0x08800000 gives 0x800000 and 0x80000.
        setReg(0xA0, address & 0xFFFFF0);
        setReg(0xA8, (address >> 8 & 0xF0000) | bufferWidth);
        setReg(0xB8, lw | lh << 8);
        setReg(0xC3, format);
    }
    static void fill(u32 address, u32 length, u8 value) {
        std::memset(kt2rt::guestPointer(address), value, length);
    }

    bool lookup() { return lookupTexture(binding); }
    size_t uploads() const { return gl.uploads.size(); }

    RecordingUploader gl;
    TextureBinding binding;
};

// Follows one entry through its states. A lookup stamps it with the current generation; a later
// one with the same stamp skips the hash; an invalidation or a new generation forces the hash, and
// only a different hash leads to an upload.
TEST_F(TextureCache, HashesOncePerGenerationAndUploadsOnlyChangedBytes) {
    ASSERT_TRUE(lookup());
    ASSERT_TRUE(lookup());
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(binding.texture, 1u);
    EXPECT_EQ(binding.width, 8);
    EXPECT_EQ(gpuStats.tex, 2u);
    EXPECT_EQ(textureCacheSize(), 1u);

    // Within one generation the bytes are not looked at again...
    fill(kTex, 4, 0x22);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(uploads(), 1u);
    // ...unless a write into the texture invalidated it.
    invalidateTextures(kTex + 4 * 63, 4);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(uploads(), 2u);

    // Identical bytes rewritten in a new generation: same hash, no upload.
    fill(kTex, 4, 0x22);
    ++geGeneration;
    ASSERT_TRUE(lookup());
    EXPECT_EQ(uploads(), 2u);
    fill(kTex, 4, 0x33);
    ++geGeneration;
    ASSERT_TRUE(lookup());
    EXPECT_EQ(uploads(), 3u);
    EXPECT_EQ(gpuStats.uploads, 3u);
    EXPECT_EQ(binding.texture, 1u); // the entry keeps its GL texture
}

TEST_F(TextureCache, InvalidationCoversEveryMipLevel) {
    constexpr u32 kLevel1 = 0x08900000;
    setReg(0xC6, 4);       // mipmapping minification
    setReg(0xC2, 1 << 16); // highest level 1
    setReg(0xA1, kLevel1 & 0xFFFFF0);
    setReg(0xA9, (kLevel1 >> 8 & 0xF0000) | 4);
    // 4 x 4 texels of 4 bytes make 64 bytes, so level 1 ends just before kLevel1 + 64.
    setReg(0xB9, 2 | 2 << 8); // TSIZE1: 4 x 4
    ASSERT_TRUE(lookup());
    ASSERT_EQ(gl.uploads.size(), 2u);
    EXPECT_EQ(binding.levels, 2);

    struct Case {
        u32 address, length;
        bool checked;
    } cases[] = {
        {kLevel1 + 4 * 4 * 4, 16, false}, // just past level 1
        {kLevel1 - 4, 4, false},          // just before it
        {kLevel1 + 60, 1, true},          // its last byte
        {kTex + 255, 1, true},            // level 0's last byte
    };
    for (const Case& c : cases) {
        // Stamps the entry again before each case, so a token of 0 afterwards can only come from
        // the invalidation under test.
        ASSERT_TRUE(lookup());
        const TexCacheEntry* e = findTextureEntry(textureKey(geState()));
        ASSERT_NE(e, nullptr);
        invalidateTextures(c.address, c.length);
        EXPECT_EQ(e->checkToken == 0, c.checked) << std::hex << c.address;
        // An invalidated texture is read at its next use; same bytes, so no upload.
        ASSERT_TRUE(lookup());
        // The same pointer is read after the lookup, which shows that the entry was refreshed in
        // place and not replaced.
        EXPECT_EQ(e->checkToken, geGeneration);
    }
    fill(kLevel1, 4, 0x44);
    invalidateTextures(kLevel1, 4);
    ASSERT_TRUE(lookup());
    // Uploads are recorded per level: changing level 1 alone sends both levels again, 2 + 2.
    EXPECT_EQ(gl.uploads.size(), 4u);
}

TEST_F(TextureCache, PaletteSelectsTheEntryOfClutTexturesOnly) {
    geState().clutHash = 1;
    ASSERT_TRUE(lookup());
    geState().clutHash = 2;
    ASSERT_TRUE(lookup());
    EXPECT_EQ(textureCacheSize(), 1u); // direct colour ignores the palette

    setTexture(kTex, 5, 16, 3, 3);
    ASSERT_TRUE(lookup());
    const u32 first = binding.texture;
    geState().clutHash = 3;
    ASSERT_TRUE(lookup());
    EXPECT_NE(binding.texture, first);
    // One direct texture plus the CLUT texture under palette hashes 2 and 3. Returning to hash 2
    // finds its entry again without an upload.
    EXPECT_EQ(textureCacheSize(), 3u);
    geState().clutHash = 2;
    ASSERT_TRUE(lookup());
    EXPECT_EQ(binding.texture, first);
    EXPECT_EQ(uploads(), 3u);
}

// The inverse of an odd number modulo 2^64.
u64 inverse(u64 a) {
    // Newton's iteration. An odd a satisfies a x a = 1 modulo 8, so x = a starts with 3 correct
    // bits, and each step doubles them: 6, 12, 24, 48, 96. An even number has no inverse and gives
    // a meaningless result.
    u64 x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}

// The key mixes the palette part in as clutKey x kMix, XORed onto the rest. As kMix is odd, the
// product can be undone, so the test can solve for a palette hash that hits any wanted key.
TEST_F(TextureCache, KeyCollisionNeverShowsTheOtherTexture) {
    constexpr u64 kMix = 0x9e3779b97f4a7c15ull;
    const u64 direct = textureKey(geState());
    // A CLUT8 texture elsewhere whose palette hash makes its key equal the direct one's.
    setTexture(kTex + 0x1000, 5, 16, 3, 3);
    geState().clutHash = 0;
    // With clutHash at 0, XORing the palette term back out leaves the part of the key that depends
    // on the other registers.
    const u64 base = textureKey(geState()) ^ (textureClutKey(geState()) * kMix);
    // clutKey is clutHash XORed with the 0xC5 argument shifted up by 40, so that argument is
    // cancelled here.
    geState().clutHash = ((direct ^ base) * inverse(kMix)) ^ (u64{geState().argument(0xC5)} << 40);
    // Guards the arithmetic above: if textureKey is ever computed differently, the test stops here
    // instead of passing without a collision.
    ASSERT_EQ(textureKey(geState()), direct);

    ASSERT_TRUE(lookup());
    setTexture(kTex, 3, 8, 3, 3);
    ASSERT_TRUE(lookup()); // same key, same generation: must not take the CLUT texture
    EXPECT_EQ(uploads(), 2u);
    const TexCacheEntry* e = findTextureEntry(direct);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->address, kTex);
    EXPECT_EQ(e->format, 3u);
    EXPECT_EQ(e->clutKey, 0u);
}

// Neither the bytes nor the generation change within the loop, so a new upload can only be due to
// the new factor.
TEST_F(TextureCache, UpscaleSettingIsClampedAndAppliedToLevels) {
    struct Case {
        int setting, width;
    } cases[] = {{0, 8}, {1, 8}, {2, 16}, {4, 32}, {7, 32}};
    for (const Case& c : cases) {
        kt2rt::host::settings().TextureUpscale = c.setting;
        ASSERT_TRUE(lookup());
        EXPECT_EQ(gl.uploads.back().width, c.width) << c.setting;
    }
    EXPECT_EQ(uploads(), 3u); // 0 and 1 are both off, 7 is 4
    // The largest upscaled size: 512 x 512.
    kt2rt::host::settings().TextureUpscale = 4;
    setTexture(kTex, 3, 512, 9, 9);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(gl.uploads.back().width, 2048);
    EXPECT_EQ(gl.uploads.back().height, 2048);
}

TEST_F(TextureCache, ThreeChangesWithinTheWindowMakeATextureVolatile) {
    kt2rt::host::settings().TextureUpscale = 2;
    struct Step {
        u64 frame;
        int width;
        bool isVolatile;
    } steps[] = {
        {0, 16, false},   // first decode
        {10, 16, false},  // change 1
        {200, 16, false}, // 190 frames later: count restarts at 1
        {250, 16, false}, // 2
        {300, 8, true},   // 3 within 120 frames each: volatile, not upscaled
        {5000, 8, true},  // for good
    };
    // Each step writes a value not used before, so the hash differs every time and all six steps
    // upload.
    u8 value = 1;
    for (const Step& s : steps) {
        frameCounter = s.frame;
        fill(kTex, 4, value++);
        ++geGeneration;
        ASSERT_TRUE(lookup());
        EXPECT_EQ(gl.uploads.back().width, s.width) << s.frame;
        EXPECT_EQ(findTextureEntry(textureKey(geState()))->isVolatile, s.isVolatile) << s.frame;
    }
    EXPECT_EQ(uploads(), 6u);
}

// The entry was last used at frame 100. Frames 960 and 1024 are multiples of 64, but the entry is
// 860 frames old at the first and 924 at the second; at 1001 it is 901 frames old, but no pass is
// due.
TEST_F(TextureCache, EvictionDropsEntriesUnusedFor900FramesEvery64) {
    frameCounter = 100;
    ASSERT_TRUE(lookup());
    frameCounter = 960; // a pass, but only 860 frames
    evictTextures();
    EXPECT_EQ(textureCacheSize(), 1u);
    frameCounter = 1001; // old enough but not a pass frame
    evictTextures();
    EXPECT_EQ(textureCacheSize(), 1u);
    frameCounter = 1024;
    evictTextures();
    EXPECT_EQ(textureCacheSize(), 0u);
    EXPECT_EQ(gl.deleted, std::vector<u32>{1});
}

TEST_F(TextureCache, ClearDeletesEveryTexture) {
    ASSERT_TRUE(lookup());
    setTexture(kTex + 0x1000, 3, 8, 3, 3);
    ASSERT_TRUE(lookup());
    clearTextureCache();
    EXPECT_EQ(textureCacheSize(), 0u);
    EXPECT_EQ(gl.deleted.size(), 2u);
}

// The upscale suffix appears for 4 and is left out for 1. A plain TEST needs a suite name of its
// own, since googletest does not let it share one with a fixture.
TEST(TextureDumps, FileNamesTellAddressFormatSizeFrameAndUpscale) {
    frameCounter = 1234;
    EXPECT_EQ(textureDumpName(0x08800000, 5, 64, 32, 1), "tex_08800000_f5_64x32_1234.png");
    EXPECT_EQ(textureDumpName(0x04088000, 3, 16, 8, 4), "tex_04088000_f3_16x8_1234_x4.png");
}

TEST_F(TextureCache, FormatAboveTenBindsNothing) {
    setTexture(kTex, 11, 8, 3, 3);
    // Cleared so that the check for 0 below sees what the failed lookup left behind.
    binding = {};
    EXPECT_FALSE(lookup());
    EXPECT_EQ(binding.texture, 0u);
    EXPECT_EQ(textureCacheSize(), 0u);
    EXPECT_EQ(gpuStats.tex, 0u);
}

TEST_F(TextureCache, DrawnRenderTargetsAreSampledOrReadBack) {
    FakeTargets targets;
    // The target is 512 x 272 and the texture starts at pixel (64, 16) in it. With a 128 x 64
    // texture the scale is 128/512 and 64/272, and the offset 64/512 and 16/272.
    targets.target = {&targets, true, 512, 272, 64, 16, 0};
    setTextureTargets(&targets);

    // Direct colour: the target's image with the texture's part of it.
    setTexture(kVram + 0x100, 3, 512, 7, 6);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(binding.texture, 77u);
    EXPECT_TRUE(binding.isRenderTarget);
    EXPECT_TRUE(binding.rtAlphaOne);
    EXPECT_FLOAT_EQ(binding.scaleU, 128.0f / 512.0f);
    EXPECT_FLOAT_EQ(binding.scaleV, 64.0f / 272.0f);
    EXPECT_FLOAT_EQ(binding.offsetU, 64.0f / 512.0f);
    EXPECT_FLOAT_EQ(binding.offsetV, 16.0f / 272.0f);
    // A sampled target bypasses the cache, yet still counts as a texture use.
    EXPECT_EQ(textureCacheSize(), 0u);
    EXPECT_EQ(gpuStats.tex, 1u);

    // Palette indices: the target is read back and its bytes decoded.
    binding = {};
    setTexture(kVram + 0x100, 5, 512, 7, 6);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(targets.readBacks, 1);
    EXPECT_FALSE(binding.isRenderTarget);
    EXPECT_EQ(uploads(), 1u);

    // A target with nothing drawn, or an address outside VRAM, is an ordinary texture.
    targets.target.drawn = false;
    setTexture(kVram + 0x100, 3, 512, 7, 6);
    ASSERT_TRUE(lookup());
    EXPECT_FALSE(binding.isRenderTarget);
    targets.target.drawn = true;
    // The fake would still report a drawn target here, so it is the cache that rules out addresses
    // outside VRAM.
    setTexture(kTex, 3, 8, 3, 3);
    ASSERT_TRUE(lookup());
    EXPECT_FALSE(binding.isRenderTarget);
    EXPECT_EQ(targets.readBacks, 1);
}

} // namespace

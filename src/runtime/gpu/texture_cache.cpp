// The texture cache's tables and its OpenGL uploader.

#include "runtime/gpu/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/core/env_string.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_hash.h"
#include "runtime/gpu/texture_upscaler.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"

namespace kt2rt::gpu {

namespace {

constexpr u64 kVolatileWindow = 120; // frames within which three changes make a texture volatile
constexpr int kVolatileChanges = 3;
constexpr u64 kEvictAge = 900;
constexpr u64 kEvictPeriod = 64;
// Inclusive: a texture of exactly 512 by 512 texels is still upscaled.
constexpr int kMaxUpscaledTexels = 512 * 512;

// lookupTexture holds a reference to an entry while it decodes. References into an unordered_map
// survive a rehash but not an erase, so nothing called during an upload may evict or clear.
std::unordered_map<u64, TexCacheEntry> cache;
TextureUploader* uploader = nullptr;
TextureTargets* targets = nullptr;
// Scratch for one level at a time. Both buffers grow but do not shrink, and the next level
// overwrites them.
std::vector<u32> decoded;
std::vector<u32> upscaled;

bool inVram(u32 address) {
    // Dropping the top four bits makes the uncached alias match too: 0x44110000 is tested as
    // 0x04110000. The range is 8 MiB, four times the size of the video memory.
    const u32 a = address & 0x0fffffff;
    return a >= 0x04000000 && a < 0x04800000;
}

// The entry describes exactly this texture: a key collision must not show another one.
bool sameTexture(const TexCacheEntry& e, const TextureLevel& level0, u32 format, int levels,
                 u64 clutKey) {
    // A newly inserted entry cannot match: its width is 0, while textureLevel gives at least 1.
    return e.address == level0.address && e.format == format && e.width == level0.width &&
           e.height == level0.height && e.bufferWidth == level0.bufferWidth && e.levels == levels &&
           e.clutKey == clutKey;
}

// Sets just the name and the level count. The render target flag, scales and offsets stay as the
// caller passed them, so a binding has to be reset before it is reused after a render target hit.
void bindEntry(TextureBinding& binding, const TexCacheEntry& e) {
    binding.texture = e.texture;
    binding.levels = e.levels;
    ++gpuStats.tex;
}

// KT2_DUMP_TEX, read at the first decode: the folder decoded textures are written to.
const std::string& textureDumpFolder() {
    static const std::string folder = getEnvString("KT2_DUMP_TEX");
    return folder;
}

void dumpTexture(const std::string& folder, const std::string& name, const u32* texels, int w,
                 int h) {
    const std::string path = pathToUtf8(pathFromUtf8(folder) / name);
    // A failed write is logged by the writer; the upload goes on.
    writePng(path.c_str(), texels, w, h, false, true);
}

// Expects the entry's format, size, level count and volatile flag to be set already. The hash is
// built exactly as in textureContentHash; if the two formulas drifted apart, the next check would
// take an unchanged texture for a changed one and upload it again.
void upload(TexCacheEntry& e, const TextureRegisters& regs, const PaletteSource& palette,
            bool swizzled, int upscale) {
    if (uploader) {
        if (e.texture == 0) e.texture = uploader->createTexture();
        uploader->beginUpload(e.texture);
    }
    // A volatile texture is uploaded at its own size to save the upscaling work. Its entry still
    // records the requested factor, so the comparison in lookupTexture does not see a difference.
    const bool scale = upscale > 1 && !e.isVolatile && e.width * e.height <= kMaxUpscaledTexels;
    u64 hash = 0;
    for (int i = 0; i < e.levels; ++i) {
        const TextureLevel level = textureLevel(regs, i);
        const u32 length = clampGuestLength(level.address, level.byteSize);
        hash = hash * 31 + hashBytes(guestPointer(level.address), length);
        // Kept for invalidateTextures, which compares guest writes against these ranges.
        e.levelAddress[i] = level.address;
        e.levelBytes[i] = level.byteSize;
        if (i == 0) e.level0Bytes = level.byteSize;
        const size_t texels = static_cast<size_t>(level.width) * level.height;
        // Level 0 is the largest, so the smaller levels after it fit without another resize.
        if (decoded.size() < texels) decoded.resize(texels);
        decodeTexture(e.format, level.address, level.bufferWidth, level.width, level.height,
                      swizzled, palette, decoded.data());
        const std::string& dumps = textureDumpFolder();
        if (i == 0 && !dumps.empty())
            dumpTexture(dumps, textureDumpName(e.address, e.format, level.width, level.height, 0),
                        decoded.data(), level.width, level.height);
        const u32* pixels = decoded.data();
        int w = level.width, h = level.height;
        if (scale) {
            // The factor applies to both axes: 512 by 512 texels at factor 4 need 16 times the
            // room, 4194304 texels or 16 MiB.
            const size_t big = texels * static_cast<size_t>(upscale * upscale);
            if (upscaled.size() < big) upscaled.resize(big);
            upscaleTexture(decoded.data(), level.width, level.height, upscale, upscaled.data());
            pixels = upscaled.data();
            w *= upscale;
            h *= upscale;
            if (!dumps.empty())
                dumpTexture(
                    dumps, textureDumpName(e.address, e.format, level.width, level.height, upscale),
                    pixels, w, h);
        }
        if (uploader) uploader->uploadLevel(i, w, h, pixels);
    }
    if (uploader) uploader->endUpload(e.levels);
    e.contentHash = hash;
    // The bytes were hashed just now, so lookups in this generation skip the check unless
    // invalidateTextures resets the token.
    e.checkToken = geGeneration;
    ++gpuStats.uploads;
}

} // namespace

void setTextureUploader(TextureUploader* u) { uploader = u; }
void setTextureTargets(TextureTargets* t) { targets = t; }

std::string textureDumpName(u32 address, u32 format, int width, int height, int upscale) {
    char name[96];
    if (upscale > 1) {
        std::snprintf(name, sizeof name, "tex_%08x_f%u_%dx%d_%llu_x%d.png", address, format, width,
                      height, static_cast<unsigned long long>(frameCounter), upscale);
    } else {
        std::snprintf(name, sizeof name, "tex_%08x_f%u_%dx%d_%llu.png", address, format, width,
                      height, static_cast<unsigned long long>(frameCounter));
    }
    return name;
}

u64 textureClutKey(const GeState& state) {
    const u32 format = state.argument(kCmdTextureFormat) & 0xf;
    // Formats 4 to 7 are the palette formats. Returning 0 for the others keeps a palette change
    // from creating new entries for textures that do not use one.
    if (format < 4 || format > 7) return 0;
    return (static_cast<u64>(state.argument(kCmdClutFormat)) << 40) ^ state.clutHash;
}

// Shifts and XORs the fields together; << binds tighter than ^ here. The fields overlap: 24 bits
// of size go into 12 freed bits, and a level count of 8 needs four bits where three are freed.
// Different textures can therefore share a key, which sameTexture detects. Multiplying by an odd
// constant spreads the palette part without merging two different palette keys.
u64 textureKey(const GeState& state) {
    const TextureRegisters regs = textureRegisters(state);
    const TextureLevel level0 = textureLevel(regs, 0);
    u64 key = level0.address;
    key = key << 4 ^ (regs.tpf & 0xf);
    key = key << 1 ^ (regs.tmode & 1);
    key = key << 3 ^ static_cast<u64>(textureLevelCount(regs));
    key = key << 12 ^ (regs.tsize[0] & 0xffffff);
    key = key << 12 ^ (textureClutKey(state) * 0x9e3779b97f4a7c15ull) ^
          static_cast<u64>(level0.bufferWidth);
    return key;
}

// Tries the cheapest source first: a drawn render target, an entry already checked in this
// generation, an entry whose bytes hash the same, and last a fresh decode and upload.
bool lookupTexture(TextureBinding& binding) {
    const GeState& state = geState();
    const TextureRegisters regs = textureRegisters(state);
    const u32 format = regs.tpf & 0xf;
    if (format >= kTextureFormatCount) return false;
    const TextureLevel level0 = textureLevel(regs, 0);
    binding.width = level0.width;
    binding.height = level0.height;

    TargetTexture target;
    if (targets && inVram(level0.address) &&
        targets->find(level0.address, level0.bufferWidth, format, target) && target.drawn) {
        if (format <= 3) {
            const float tw = static_cast<float>(std::max(target.targetWidth, 1));
            const float th = static_cast<float>(std::max(target.targetHeight, 1));
            binding.texture = targets->sample(target.target);
            binding.isRenderTarget = true;
            binding.rtAlphaOne = target.pixelFormat == 0;
            // These map the texture's 0 to 1 range onto its part of the target. A texture 64
            // texels wide at x 128 in a target 512 wide gets scaleU 0.125 and offsetU 0.25.
            binding.scaleU = static_cast<float>(level0.width) / tw;
            binding.scaleV = static_cast<float>(level0.height) / th;
            binding.offsetU = static_cast<float>(target.x) / tw;
            binding.offsetV = static_cast<float>(target.y) / th;
            binding.levels = 1;
            ++gpuStats.tex;
            return true;
        }
        // Palette and block formats read what was drawn as bytes.
        targets->readBack(target.target);
    }

    const int levels = textureLevelCount(regs);
    const u64 clutKey = textureClutKey(state);
    // Inserts a default entry when the key is new; the sameTexture test below then treats it like
    // a collision.
    TexCacheEntry& e = cache[textureKey(state)];
    const int upscale = std::clamp(host::settings().TextureUpscale, 1, 4);
    if (!sameTexture(e, level0, format, levels, clutKey)) {
        // A new entry, or another texture under the same key: its history is not this one's.
        e.contentHash = 0;
        e.changeCount = 0;
        e.changeFrame = 0;
        e.isVolatile = false;
        // The factor in use is at least 1, so 0 forces the upload path. The GL name is kept, and
        // the new image is loaded into it.
        e.upscale = 0;
    }
    if (e.upscale == upscale) {
        if (e.checkToken == geGeneration) {
            e.lastUsedFrame = frameCounter;
            bindEntry(binding, e);
            return true;
        }
        const u64 hash = textureContentHash(regs, levels);
        // Stored even when the hash turns out equal, so the bytes are hashed once per generation
        // however many draws use the texture.
        e.checkToken = geGeneration;
        if (hash == e.contentHash) {
            e.lastUsedFrame = frameCounter;
            bindEntry(binding, e);
            return true;
        }
        e.contentHash = hash;
    }

    e.lastUsedFrame = frameCounter;
    // Draws batched so far may still sample the image that is about to be replaced.
    drawBackend().flushBatch();
    e.address = level0.address;
    e.format = format;
    e.width = level0.width;
    e.height = level0.height;
    e.bufferWidth = level0.bufferWidth;
    e.levels = levels;
    e.upscale = upscale;
    e.level0Bytes = 0;
    // A hash of 0 marks a first decode, which is not counted as a change. The window runs from the
    // previous change, not from the first: changes at frames 1000, 1100 and 1200 are 100 frames
    // apart and count 1, 2 and 3, so the third makes the texture volatile. This comes before
    // upload, which therefore already skips upscaling for that third change.
    if (e.contentHash != 0) {
        if (frameCounter - e.changeFrame >= kVolatileWindow) {
            e.changeCount = 1;
        } else if (++e.changeCount >= kVolatileChanges) {
            e.isVolatile = true;
        }
        e.changeFrame = frameCounter;
    }
    upload(e, regs, paletteSource(state), (regs.tmode & 1) != 0, upscale);
    e.clutKey = clutKey;
    bindEntry(binding, e);
    return true;
}

// Compares half-open ranges in 64 bits, so an end beyond 32 bits does not wrap. For a level of
// 0x100 bytes at 0x08001000, a write to 0x080010ff hits and one to 0x08001100 does not. A hit
// costs a new hash; the decode follows only if the bytes differ.
void invalidateTextures(u32 address, u32 length) {
    const u64 s = address & 0x0fffffff;
    for (auto& [key, e] : cache) {
        for (int i = 0; i < std::clamp(e.levels, 0, kMaxTextureLevels); ++i) {
            const u64 a = e.levelAddress[i] & 0x0fffffff;
            if (a < s + length && s < a + e.levelBytes[i]) {
                e.checkToken = 0;
                break;
            }
        }
    }
}

// An entry last used in frame 100 is old enough from frame 1001 on and goes in frame 1024, the
// next multiple of 64.
void evictTextures() {
    if (frameCounter % kEvictPeriod != 0) return;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.lastUsedFrame + kEvictAge < frameCounter) {
            if (it->second.texture != 0 && uploader) uploader->deleteTexture(it->second.texture);
            // erase returns the next iterator; the erased one can no longer be advanced.
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

// Needs the uploader still installed: once it is null, the entries go but their GL textures are
// not deleted.
void clearTextureCache() {
    for (auto& [key, e] : cache)
        if (e.texture != 0 && uploader) uploader->deleteTexture(e.texture);
    cache.clear();
}

// Uses find rather than [], so asking for an unknown key adds no entry. The pointer is good until
// the entry is evicted or the cache cleared.
const TexCacheEntry* findTextureEntry(u64 key) {
    auto it = cache.find(key);
    return it == cache.end() ? nullptr : &it->second;
}

size_t textureCacheSize() { return cache.size(); }

namespace {

class GlTextureUploader : public TextureUploader {
public:
    u32 createTexture() override {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }
    void beginUpload(u32 texture) override {
        resetDrawShadow(); // the draw path's texture is no longer the bound one
        glBindTexture(GL_TEXTURE_2D, texture);
        // The texels are tightly packed 32-bit values. A row length left over from other GL code
        // would make GL step through them wrongly and skew the image.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    void uploadLevel(int level, int width, int height, const u32* texels) override {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels);
    }
    void endUpload(int levels) override {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        // With one level the maximum becomes 0. Under GL's default of 1000, a mipmapping filter
        // would find levels missing and treat the texture as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    }
    void deleteTexture(u32 texture) override {
        resetDrawShadow(); // deleting the bound texture unbinds it, and GL hands its name out again
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
};

class GlTextureTargets : public TextureTargets {
public:
    // Fills out on success alone; the pointer stored there is what sample and readBack cast back
    // to a RenderTarget.
    bool find(u32 address, int bufferWidth, u32 format, TargetTexture& out) override {
        int x = 0, y = 0;
        RenderTarget* t =
            findTargetForTexture(address, static_cast<u32>(bufferWidth), format, &x, &y);
        if (t == nullptr) return false;
        out.target = t;
        out.drawn = t->drawn;
        out.targetWidth = t->width;
        out.targetHeight = t->height;
        out.x = x;
        out.y = y;
        out.pixelFormat = t->format;
        return true;
    }
    u32 sample(void* target) override {
        return sampleTargetTexture(*static_cast<RenderTarget*>(target));
    }
    void readBack(void* target) override {
        RenderTarget& t = *static_cast<RenderTarget*>(target);
        readbackRenderTarget(t, 0, 0, t.width, t.height);
    }
};

} // namespace

TextureUploader& glTextureUploader() {
    static GlTextureUploader instance;
    return instance;
}

TextureTargets& glTextureTargets() {
    static GlTextureTargets instance;
    return instance;
}

} // namespace kt2rt::gpu

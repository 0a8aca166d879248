#pragma once
// The texture cache: one GL texture per distinct texture description, keyed by 64 bits of the
// texture registers and the palette. A texture's guest bytes are hashed again at most once per
// GE generation and decoded and uploaded only when that hash changed; textures lying on a drawn
// render target are sampled from the target instead. OpenGL and the render targets sit behind
// the two small interfaces below, so the cache tables work without a GL context.
// Emulation thread only.

#include <string>

#include "psp_recomp.h"
#include "runtime/gpu/texture_decode.h"

namespace kt2rt::gpu {

// The one current texture for drawing.
struct TextureBinding {
    u32 texture = 0; // GL texture name to sample; 0 = none
    s32 width = 1, height = 1;
    bool isRenderTarget = false;
    bool rtAlphaOne = false;              // the target is RGB565: its alpha reads as 1
    float scaleU = 1.0f, scaleV = 1.0f;   // texture size / target size
    float offsetU = 0.0f, offsetV = 0.0f; // texel offset in the target / target size
    s32 levels = 1;
};

struct TexCacheEntry {
    u32 address = 0;
    u32 format = 0;
    s32 width = 0, height = 0;
    s32 bufferWidth = 0;
    s32 levels = 0;
    s32 upscale = 0;
    u64 contentHash = 0; // 0 = never decoded
    u64 clutKey = 0;
    u32 checkToken = 0; // geGeneration at the last hash check; 0 = must be checked
    u64 lastUsedFrame = 0;
    u32 level0Bytes = 0;
    u32 texture = 0;
    s32 changeCount = 0;
    u64 changeFrame = 0;
    bool isVolatile = false;
    // Where every uploaded level lies, so a write into any of them forces a check.
    u32 levelAddress[kMaxTextureLevels] = {};
    u32 levelBytes[kMaxTextureLevels] = {};
};

// What the cache asks of OpenGL.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    virtual u32 createTexture() = 0;
    // Binds texture for the levels that follow.
    virtual void beginUpload(u32 texture) = 0;
    virtual void uploadLevel(int level, int width, int height, const u32* texels) = 0;
    // Sets the level range; GL state changed behind the draw path.
    virtual void endUpload(int levels) = 0;
    virtual void deleteTexture(u32 texture) = 0;
};

// A render target under a VRAM texture.
struct TargetTexture {
    void* target = nullptr; // the render target, for sample and readBack
    bool drawn = false;     // it holds drawn content
    s32 targetWidth = 1, targetHeight = 1;
    s32 x = 0, y = 0; // texel offset of the texture address inside it
    u32 pixelFormat = 0;
};

class TextureTargets {
public:
    virtual ~TextureTargets() = default;
    // The target under a texture at address of bufferWidth and format; false when none.
    virtual bool find(u32 address, int bufferWidth, u32 format, TargetTexture& out) = 0;
    // A GL texture holding the target's current image.
    virtual u32 sample(void* target) = 0;
    // Writes the target's image back into VRAM.
    virtual void readBack(void* target) = 0;
};

// Installs the GL side and the render targets (not owned); null for none. Without an uploader
// textures get no GL names; without targets no texture lies on one.
void setTextureUploader(TextureUploader* uploader);
void setTextureTargets(TextureTargets* targets);
// The OpenGL uploader and the render targets of the renderer.
TextureUploader& glTextureUploader();
TextureTargets& glTextureTargets();

// The file name a decoded texture is dumped under (KT2_DUMP_TEX): level-0 address, format, the
// level's unscaled size, the frame, and the upscale factor when it was upscaled.
std::string textureDumpName(u32 address, u32 format, int width, int height, int upscale);

// Key of the current texture, and its palette part (0 for direct-colour formats).
u64 textureClutKey(const GeState& state);
u64 textureKey(const GeState& state);

// Binds the texture of the current texture registers into binding. False only for a format above
// 10; binding keeps what it held then.
bool lookupTexture(TextureBinding& binding);
// Marks every entry with a level overlapping [address, address + length) to be checked again.
void invalidateTextures(u32 address, u32 length);
// Every 64 frames, drops the entries unused for more than 900 frames.
void evictTextures();
// Deletes every GL texture and entry.
void clearTextureCache();

// The entry under key, or null; and the number of entries.
const TexCacheEntry* findTextureEntry(u64 key);
size_t textureCacheSize();

} // namespace kt2rt::gpu

#pragma once
// Render targets: the GL framebuffers that stand for the PSP framebuffers the game draws into.
//
// One target per VRAM offset and stride (8888 apart from the 16-bit formats, which share one),
// drawn at the render scale (InternalScale) and optionally multisampled. A target and its VRAM
// image are kept consistent both ways: VRAM that the CPU changed is uploaded when the target
// becomes current (noticed by a hash, never by a compare), pixels are read back when a transfer
// or texture needs them in guest memory, and transfers between targets are mirrored on the GPU.
// Every function that binds another framebuffer rebinds the current target's draw FBO and
// viewport before it returns.
//
// Emulation thread only, with the main GL context current.

#include <memory>
#include <vector>

#include "psp_recomp.h"
#include "runtime/host/gl_functions.h"

namespace kt2rt::gpu {

inline constexpr u32 kVramBase = 0x04000000;
inline constexpr u32 kTargetEvictFrames = 600;

struct RenderTarget {
    u32 vramOffset = 0; // register 0x9C & 0x1FFFF0
    u32 stride = 0;     // pixels, register 0x9D & 0x7FC
    u32 format = 0;     // 0 565, 1 5551, 2 4444, 3 8888
    int width = 0;      // PSP pixels: min(stride, 1024)
    int height = 0;     // PSP pixels, grows on demand
    int scale = 1;      // render scale of the GL objects
    int samples = 0;    // MSAA samples of the GL objects, 0 = none
    GLuint fbo = 0;     // single-sample framebuffer with colorTexture
    GLuint colorTexture = 0;
    GLuint depthStencil = 0; // without MSAA only
    GLuint msaaFbo = 0, msaaColor = 0, msaaDepthStencil = 0;
    bool needsResolve = false; // the multisampled buffers hold drawing not yet in colorTexture
    u64 lastDrawnFrame = 0;
    u64 createdFrame = 0;
    u64 vramHash = 0;   // hash of the VRAM image when target and VRAM last agreed
    bool drawn = false; // drawn into by the GPU since the VRAM image was last uploaded
    u32 depthAddress = 0;
    // Changes whenever the target's pixels may have changed (a draw, an upload, a copy, a
    // rebuild); never the same for two different pictures of any targets.
    u64 contentVersion = 0;

    u32 bpp() const { return format == 3 ? 4 : 2; }
    GLuint drawFbo() const { return samples > 0 ? msaaFbo : fbo; }
    u32 imageAddress() const { return kVramBase + vramOffset; }
    u32 imageBytes() const { return bpp() * stride * static_cast<u32>(height); }
};

// What the texture cache supplies once it exists; each may be left null until then.
struct RenderTargetHooks {
    void (*invalidateTextures)(u32 address, u32 length) = nullptr; // guest bytes changed
    void (*clearTextureCache)() = nullptr; // textures taken from targets are stale
};
RenderTargetHooks& renderTargetHooks();

// Picks, creates, replaces or grows the target for the current framebuffer registers and binds
// its draw FBO; null when the framebuffer width is 0.
RenderTarget* bindRenderTarget();
RenderTarget* currentRenderTarget();
int renderScale();
int renderSamples();

// Applies the InternalScale and MSAA settings; rebuilds every target when either changed.
void applyRenderScale();

// The first target with that offset and stride whose 8888-ness matches the format's.
RenderTarget* findRenderTarget(u32 vramOffset, u32 stride, u32 format);

// Writes a rectangle (PSP pixels) of the target into its VRAM image.
void readbackRenderTarget(RenderTarget& t, int x, int y, int w, int h);

// Draws the target's VRAM image into it.
void uploadVramToTarget(RenderTarget& t);

// The guest-memory copy of a block transfer, mirrored on the GPU; true when either rectangle
// lies in a target.
bool copyBlockWithTargets(u32 srcAddr, u32 srcStride, u32 srcX, u32 srcY, u32 dstAddr,
                          u32 dstStride, u32 dstX, u32 dstY, u32 width, u32 height, u32 bpp);

// The most recently drawn target whose image holds the texture address, with the texel position
// of the address in it.
RenderTarget* findTargetForTexture(u32 address, u32 bufferWidth, u32 textureFormat, int* outX,
                                   int* outY);

// A texture holding the target's current image (a copy when the target is current).
GLuint sampleTargetTexture(RenderTarget& t);

void resolveRenderTarget(RenderTarget& t);
GLuint copyTargetTexture(RenderTarget& t);
void resizeRenderTarget(RenderTarget& t, int height, int scale, int samples);
void createTargetObjects(RenderTarget& t);
void destroyTargetObjects(RenderTarget& t);
void createColorTexture(GLuint* texture, int w, int h, GLenum filter);

// rows rows of width guest pixels (rows stride pixels apart) into RGBA8, red in the low byte;
// dst holds width pixels a row.
void convertGuestPixels(const u8* src, u32 stride, u32 format, int width, int rows, u32* dst);

// Draws a texture rectangle into a target rectangle (PSP pixels).
void drawTextureToTarget(RenderTarget& t, GLuint texture, float uStart, float vStart, float uSize,
                         float vSize, int x, int y, int w, int h, GLenum filter);

// Marks a target drawn by the GPU in this frame: its picture changed.
void noteTargetDrawn(RenderTarget& t);
// The same for the current target; the draw path calls it after each batch.
void markCurrentTargetDrawn();

// Destroys the targets other than the current one that were neither drawn nor created in the
// last 600 frames; run at every present.
void evictRenderTargets();

// Rebinds the current target's draw FBO and viewport, or framebuffer 0 without one.
void rebindCurrentTarget();

// Destroys one target (the current one too: then none is bound).
void destroyRenderTarget(RenderTarget* t);

// The targets in creation order.
const std::vector<std::unique_ptr<RenderTarget>>& renderTargets();

// Destroys every target and the scratch objects and forgets the scale; tests start from here.
void resetRenderTargetsForTesting();

} // namespace kt2rt::gpu

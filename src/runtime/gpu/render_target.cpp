/*
 * Turns the framebuffer registers into a bound GL framebuffer and moves pixels between it and
 * guest memory. bindRenderTarget is the way in for drawing: it applies the settings, finds or
 * builds a target, and uploads its VRAM image if the bytes changed. Drawing is then recorded
 * through noteTargetDrawn, whose flags decide whether the GPU picture or VRAM counts as newer.
 * Whoever reads a target has to flush the pending batch, then resolve the multisampled buffer, and
 * only then use colorTexture. The functions share one Targets object with the target list, the
 * current target, the applied scale and the scratch buffers, so results left in scratch objects
 * last only until their next use.
 */
#include "runtime/gpu/render_target.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/blit_program.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/texture_hash.h"
#include "runtime/host/settings.h"

namespace kt2rt::gpu {
namespace {

// The range spans 8 MB while offsets are masked to 2 MB, so 0x04200010 passes inVram and lands on
// offset 0x10.
constexpr u32 kVramEnd = 0x04800000;
constexpr int kMaxTargetWidth = 1024;
constexpr int kMaxTargetHeight = 512;
constexpr int kPspHeight = 272;

// A texture with an FBO on it, grown or resized on demand.
struct ScratchTarget {
    GLuint texture = 0;
    GLuint fbo = 0;
    int w = 0;
    int h = 0;
};

// One instance holds the state of the whole module. The targets sit behind unique_ptr, so raw
// pointers such as current stay valid when the list grows and dangle only once that target is
// removed.
struct Targets {
    std::vector<std::unique_ptr<RenderTarget>> list;
    RenderTarget* current = nullptr;
    int scale = 1;
    int samples = 0;
    // The settings the scale and samples came from; the applied samples may be fewer.
    int wantedScale = 0;
    // Together with wantedScale 0, which the clamp to 1..8 cannot yield, this start value makes
    // the first applyRenderScale look at the settings.
    int wantedSamples = -1;
    bool msaaFailed = false; // a multisampled target was incomplete: MSAA stays off
    GLuint uploadTexture = 0;
    ScratchTarget readback;
    ScratchTarget copy;
    // CPU-side scratch shared by upload, readback and block copy; each of them refills it, so
    // nothing may be kept in it across those calls.
    std::vector<u32> pixels;
    RenderTargetHooks hooks;
    // One counter for all targets, so two targets cannot end up with the same nonzero
    // contentVersion.
    u64 writes = 0; // the last contentVersion handed out
};

Targets& targets() {
    static Targets t;
    return t;
}

// Dropping the top three address bits makes aliases of VRAM match too: 0x44000000 becomes
// 0x04000000.
bool inVram(u32 address) {
    const u32 a = address & 0x1FFFFFFF;
    return a >= kVramBase && a < kVramEnd;
}

// The length is clamped to guest memory because a tall target can reach past its end. Hashes
// compare equal only over the same length, so a change of height alone can change the result.
u64 hashImage(const RenderTarget& t) {
    const u32 len = clampGuestLength(t.imageAddress(), t.imageBytes());
    return hashBytes(guestPointer(t.imageAddress()), len);
}

GLint maxSamples() {
    static GLint max = -1;
    if (max < 0) {
        // Set before the query, so a failed glGetIntegerv leaves 0 and is not repeated on each
        // call.
        max = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &max);
    }
    return max;
}

// The sample count for an MSAA setting: 8, 4, 2 or none, at most what GL allows.
int samplesFor(int msaa) {
    // Rounds down to a power of two: a setting of 5 gives 4, and with a GL limit of 2 the loop
    // below halves that to 2. A limit of 1 or 0 ends below 2 and yields no multisampling.
    const int wanted = msaa >= 8 ? 8 : msaa >= 4 ? 4 : msaa >= 2 ? 2 : 0;
    if (wanted == 0 || targets().msaaFailed) return 0;
    int n = wanted;
    while (n > maxSamples()) n /= 2;
    return n >= 2 ? n : 0;
}

// Replaces the contents of the one upload texture, so an earlier upload must be drawn before the
// next call. The rows are expected tightly packed, w pixels each.
void loadUploadTexture(const u32* pixels, int w, int h) {
    Targets& s = targets();
    if (s.uploadTexture == 0) {
        glGenTextures(1, &s.uploadTexture);
        glBindTexture(GL_TEXTURE_2D, s.uploadTexture);
        // Limits the texture to its base level; without this a mipmapping filter would find it
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, s.uploadTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Sizes a scratch texture and its FBO: exactly (w, h) when exact, else at least that.
void sizeScratch(ScratchTarget& st, int w, int h, GLenum filter, bool exact) {
    const bool fits = exact ? (st.w == w && st.h == h) : (st.w >= w && st.h >= h);
    if (st.texture != 0 && fits) return;
    // Growing keeps the larger of both sizes per axis, so alternating requests do not reallocate
    // each time: 480x272 asked for 512x100 becomes 512x272.
    if (!exact) {
        w = std::max(w, st.w);
        h = std::max(h, st.h);
    }
    if (st.texture != 0) glDeleteTextures(1, &st.texture);
    st.texture = 0;
    createColorTexture(&st.texture, w, h, filter);
    if (st.fbo == 0) glGenFramebuffers(1, &st.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, st.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, st.texture, 0);
    st.w = w;
    st.h = h;
}

// Increments before assigning, so the first version is 1 and 0 stays the mark of a target not yet
// written.
void noteWritten(RenderTarget& t) { t.contentVersion = ++targets().writes; }

// Frees the target itself as well as its GL objects, so t must not be used afterwards. The current
// pointer is cleared first; otherwise a later rebind would follow a dangling pointer.
void removeTarget(RenderTarget* t) {
    Targets& s = targets();
    if (s.current == t) {
        s.current = nullptr;
        setDrawTarget(false, static_cast<float>(s.scale));
    }
    destroyTargetObjects(*t);
    std::erase_if(s.list, [t](const std::unique_ptr<RenderTarget>& p) { return p.get() == t; });
}

// The target whose image holds byte position p of VRAM (masked with 0x1FFFFF), with its bpp
// and stride, and the pixel row and column of p in it.
RenderTarget* targetAt(u32 address, u32 x, u32 y, u32 stride, u32 bpp, int* row, int* column) {
    if (!inVram(address)) return nullptr;
    const u64 p = static_cast<u64>(bpp) * (x + static_cast<u64>(stride) * y) + (address & 0x1FFFFF);
    for (const auto& t : targets().list) {
        if (t->bpp() != bpp || t->stride != stride) continue;
        if (p < t->vramOffset || p >= static_cast<u64>(t->vramOffset) + t->imageBytes()) continue;
        const u64 rel = p - t->vramOffset;
        const u64 rowBytes = static_cast<u64>(t->stride) * t->bpp();
        *row = static_cast<int>(rel / rowBytes);
        *column = static_cast<int>((rel % rowBytes) / t->bpp());
        return t.get();
    }
    return nullptr;
}

} // namespace

RenderTargetHooks& renderTargetHooks() { return targets().hooks; }

RenderTarget* currentRenderTarget() { return targets().current; }
int renderScale() { return targets().scale; }
int renderSamples() { return targets().samples; }
const std::vector<std::unique_ptr<RenderTarget>>& renderTargets() { return targets().list; }

// Passes the target state to the draw path before binding. Without a current target the viewport
// is left as it was, so the caller has to set one for framebuffer 0.
void rebindCurrentTarget() {
    const RenderTarget* t = targets().current;
    setDrawTarget(t != nullptr, static_cast<float>(targets().scale));
    if (t == nullptr) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t->drawFbo());
    glViewport(0, 0, t->width * t->scale, t->height * t->scale);
}

// Reuses a nonzero name and allocates storage with undefined contents, so the caller must clear or
// fill it before sampling.
void createColorTexture(GLuint* texture, int w, int h, GLenum filter) {
    if (*texture == 0) glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

// The object names in t must be 0 on entry, since new ones overwrite them. The GL size is PSP size
// times scale, so 480x272 at scale 2 gives 960x544.
void createTargetObjects(RenderTarget& t) {
    const int w = t.width * t.scale;
    const int h = t.height * t.scale;
    createColorTexture(&t.colorTexture, w, h, GL_LINEAR);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colorTexture, 0);
    // With multisampling, drawing goes to renderbuffers in msaaFbo, and fbo with colorTexture
    // serves only as the resolve destination, so it gets no depth buffer.
    if (t.samples > 0) {
        glGenFramebuffers(1, &t.msaaFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, t.msaaFbo);
        glGenRenderbuffers(1, &t.msaaColor);
        glBindRenderbuffer(GL_RENDERBUFFER, t.msaaColor);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, t.samples, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  t.msaaColor);
        glGenRenderbuffers(1, &t.msaaDepthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, t.msaaDepthStencil);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, t.samples, GL_DEPTH24_STENCIL8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  t.msaaDepthStencil);
    } else {
        glGenRenderbuffers(1, &t.depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, t.depthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  t.depthStencil);
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        logMessage(kLogError, "GPU", "render target %dx%d incomplete (%x)", w, h, status);
        if (t.samples > 0) {
            // Never draw into an incomplete framebuffer: this driver's multisampling fails, so
            // the target and every later one go without it.
            logMessage(kLogWarning, "GPU", "MSAA %d unavailable, render targets go without it",
                       t.samples);
            // This flag makes samplesFor answer 0 from now on, and clearing the applied count
            // covers targets built before the settings are next examined.
            targets().msaaFailed = true;
            targets().samples = 0;
            destroyTargetObjects(t);
            t.samples = 0;
            // Recurses at most once, because samples is now 0 and this branch cannot be taken
            // again. The inner call does the clearing and the version update.
            createTargetObjects(t);
            return;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.drawFbo());
    glViewport(0, 0, w, h);
    // glClear obeys the scissor and the write masks, so leftover draw state would otherwise leave
    // parts of the new buffers uninitialised.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    noteWritten(t);
    resetDrawShadow();
}

// Zeroing each name makes a second call harmless and leaves t ready for createTargetObjects.
void destroyTargetObjects(RenderTarget& t) {
    for (GLuint* fb : {&t.fbo, &t.msaaFbo}) {
        if (*fb != 0) glDeleteFramebuffers(1, fb);
        *fb = 0;
    }
    if (t.colorTexture != 0) glDeleteTextures(1, &t.colorTexture);
    t.colorTexture = 0;
    for (GLuint* rb : {&t.depthStencil, &t.msaaColor, &t.msaaDepthStencil}) {
        if (*rb != 0) glDeleteRenderbuffers(1, rb);
        *rb = 0;
    }
}

// Brings colorTexture up to date with the multisampled drawing. Depth and stencil are not
// resolved. The flag makes repeated calls cheap, so readers can call this unconditionally.
void resolveRenderTarget(RenderTarget& t) {
    if (t.samples <= 0 || !t.needsResolve) return;
    const int w = t.width * t.scale;
    const int h = t.height * t.scale;
    // The scissor also clips blits, so it must be off for the whole image to be transferred.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    t.needsResolve = false;
    rebindCurrentTarget();
    resetDrawShadow();
}

// Needed when the target being read is also being drawn into, since sampling a texture attached to
// the bound framebuffer is undefined. The returned texture belongs to the shared scratch target
// and is overwritten by the next call.
GLuint copyTargetTexture(RenderTarget& t) {
    resolveRenderTarget(t);
    Targets& s = targets();
    const int w = t.width * t.scale;
    const int h = t.height * t.scale;
    // The size must match exactly so that texture coordinates 0 to 1 cover the image and no
    // leftover border.
    sizeScratch(s.copy, w, h, GL_LINEAR, true);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.copy.fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    rebindCurrentTarget();
    resetDrawShadow();
    return s.copy.texture;
}

GLuint sampleTargetTexture(RenderTarget& t) {
    // Batched draws may still be aimed at this target, so they have to reach it before its picture
    // is taken.
    flushBatch();
    resolveRenderTarget(t);
    if (&t == targets().current) return copyTargetTexture(t);
    return t.colorTexture;
}

// The source rectangle is in fractions of the texture, the destination in PSP pixels that the
// viewport scales: x 16, w 64 at scale 2 becomes 32 and 128. It records a new version but leaves
// drawn alone, because an upload and a GPU copy need different values there.
void drawTextureToTarget(RenderTarget& t, GLuint texture, float uStart, float vStart, float uSize,
                         float vSize, int x, int y, int w, int h, GLenum filter) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.drawFbo());
    glViewport(x * t.scale, y * t.scale, w * t.scale, h * t.scale);
    quadDrawState();
    drawTexturedQuad(texture, uStart, vStart, uSize, vSize, false, false, filter);
    noteWritten(t);
    if (t.samples > 0) t.needsResolve = true;
    rebindCurrentTarget();
    resetDrawShadow();
}

void resizeRenderTarget(RenderTarget& t, int height, int scale, int samples) {
    // Must come first: the old picture is carried over from colorTexture, which would lack
    // unresolved drawing.
    resolveRenderTarget(t);
    // A plain copy of the GL names. Once those in t are zeroed, old is their sole holder and they
    // are deleted through it at the end, after the picture has been drawn across.
    RenderTarget old = t;
    t.height = height;
    t.scale = scale;
    t.samples = samples;
    t.fbo = t.colorTexture = t.depthStencil = 0;
    t.msaaFbo = t.msaaColor = t.msaaDepthStencil = 0;
    t.needsResolve = false;
    createTargetObjects(t);
    // Growing from 272 to 512 copies 272 rows with a v size of 1 and leaves the rest cleared;
    // shrinking from 512 to 272 copies 272 rows with a v size of 0.53125. Depth and stencil
    // contents are not carried over.
    const int rows = std::min(height, old.height);
    if (rows > 0) {
        drawTextureToTarget(t, old.colorTexture, 0.0f, 0.0f, 1.0f,
                            static_cast<float>(rows) / static_cast<float>(old.height), 0, 0,
                            t.width, rows, scale != old.scale ? GL_LINEAR : GL_NEAREST);
    }
    destroyTargetObjects(old);
}

void applyRenderScale() {
    Targets& s = targets();
    const GameSettings& settings = host::settings();
    const int wantedScale = std::clamp(settings.InternalScale, 1, 8);
    // The raw settings are compared first, as this runs on every bind. If they changed but lead to
    // the same result, such as MSAA going from 4 to 5, the second test below skips the rebuild.
    if (wantedScale == s.wantedScale && settings.MSAA == s.wantedSamples) return;
    const int samples = samplesFor(settings.MSAA);
    s.wantedScale = wantedScale;
    s.wantedSamples = settings.MSAA;
    if (wantedScale == s.scale && samples == s.samples) return;
    // Pending draws belong to the old GL objects and must be issued before those are deleted.
    flushBatch();
    logMessage(kLogInfo, "GPU", "render scale %dx (%dx%d), MSAA %d", wantedScale, 480 * wantedScale,
               272 * wantedScale, samples);
    s.scale = wantedScale;
    s.samples = samples;
    // s.samples is read anew for each target, so if multisampling fails on one, the following ones
    // are built without it.
    for (const auto& t : s.list) resizeRenderTarget(*t, t->height, s.scale, s.samples);
    rebindCurrentTarget();
    resetDrawShadow();
    // The rebuild deleted the old color textures, so cached references to them are no longer
    // usable.
    if (s.hooks.clearTextureCache != nullptr) s.hooks.clearTextureCache();
}

RenderTarget* findRenderTarget(u32 vramOffset, u32 stride, u32 format) {
    for (const auto& t : targets().list) {
        if (t->vramOffset == vramOffset && t->stride == stride && (t->format == 3) == (format == 3))
            return t.get();
    }
    return nullptr;
}

RenderTarget* bindRenderTarget() {
    applyRenderScale();
    Targets& s = targets();
    const GeState& ge = geState();
    // Keeps a 16-byte aligned offset within 2 MB; the stride mask below keeps multiples of 4 up to
    // 2044.
    const u32 offset = ge.registers[kCmdFramebufferAddress] & 0x1FFFF0;
    const u32 stride = ge.registers[kCmdFramebufferWidth] & 0x7FC;
    const u32 format = ge.registers[kCmdFramebufferFormat] & 3;
    if (stride == 0) return nullptr;

    // Bits 10 to 19 hold the last row, so the height is one more: 271 gives 272. The larger of
    // scissor and region is used.
    const int r = static_cast<int>(std::max((ge.registers[kCmdScissorEnd] >> 10) & 0x3FF,
                                            (ge.registers[kCmdRegionEnd] >> 10) & 0x3FF));
    int h = std::clamp(r + 1, 1, kMaxTargetHeight);
    // A stride of 512 with last row 511 is cut to 272, while a last row of 299 keeps its 300 rows.
    if (h > kPspHeight && stride >= 480 && r >= 511) h = kPspHeight; // the game set the whole 512

    RenderTarget* t = s.current;
    if (t == nullptr || t->vramOffset != offset || t->stride != stride ||
        (t->format == 3) != (format == 3)) {
        t = findRenderTarget(offset, stride, format);
    }
    if (t == nullptr) {
        flushBatch();
        // A target at this offset with another stride or pixel size is replaced, so that two
        // targets never start at the same VRAM byte.
        auto same = std::find_if(s.list.begin(), s.list.end(),
                                 [offset](const auto& p) { return p->vramOffset == offset; });
        if (same != s.list.end()) removeTarget(same->get());
        auto made = std::make_unique<RenderTarget>();
        t = made.get();
        t->vramOffset = offset;
        t->stride = stride;
        t->format = format;
        t->width = std::min(static_cast<int>(stride), kMaxTargetWidth);
        // Screen-wide targets start with at least 272 rows, which spares a rebuild when a small
        // scissor is set first: 100 rows become 272, but with stride 256 they stay 100.
        t->height = stride >= 480 ? std::max(h, kPspHeight) : h;
        t->scale = s.scale;
        t->samples = s.samples;
        t->createdFrame = frameCounter;
        t->depthAddress = ge.registers[kCmdDepthAddress] & 0x1FFFF0;
        createTargetObjects(*t);
        s.list.push_back(std::move(made));
        uploadVramToTarget(*t);
        logMessage(kLogDebug, "GPU", "new render target %06x stride %u fmt %u %dx%d", offset,
                   stride, format, t->width, t->height);
    } else if (h > t->height) {
        flushBatch();
        resizeRenderTarget(*t, h, s.scale, s.samples);
    }
    // Formats 0 to 2 share a target, so the format can change without a rebuild; later conversions
    // to and from VRAM use the latest one.
    t->format = format;
    if (t != s.current) {
        flushBatch();
        s.current = t;
        ++gpuStats.fbsw;
        // Drawing from this frame is newer than VRAM and must not be overwritten. Otherwise a
        // differing hash means the guest bytes changed since both last agreed, and VRAM wins, even
        // over drawing from earlier frames.
        const bool drawnThisFrame = t->drawn && t->lastDrawnFrame == frameCounter;
        if (!drawnThisFrame && hashImage(*t) != t->vramHash) uploadVramToTarget(*t);
        rebindCurrentTarget();
        resetDrawShadow();
    }
    t->depthAddress = ge.registers[kCmdDepthAddress] & 0x1FFFF0;
    return t;
}

// Handles formats 0 to 3 as listed for RenderTarget::format. Bytes are joined low byte first, so
// src needs no alignment.
void convertGuestPixels(const u8* src, u32 stride, u32 format, int width, int rows, u32* dst) {
    const u32 bpp = format == 3 ? 4 : 2;
    for (int y = 0; y < rows; ++y) {
        const u8* row = src + static_cast<size_t>(y) * stride * bpp;
        u32* out = dst + static_cast<size_t>(y) * static_cast<size_t>(width);
        if (format == 3) {
            std::memcpy(out, row, static_cast<size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const u32 v = static_cast<u32>(row[x * 2]) | static_cast<u32>(row[x * 2 + 1]) << 8;
            // Repeats the top bits in the low ones so the full range is reached: 31 becomes 255
            // and 16 becomes 132. The 6-bit green does the same with two bits, 63 giving 255.
            auto x5 = [](u32 c) { return c << 3 | c >> 2; };
            u32 r, g, b, a;
            switch (format) {
            case 0:
                r = x5(v & 31);
                g = ((v >> 5) & 63) << 2 | ((v >> 5) & 63) >> 4;
                b = x5(v >> 11);
                // This format stores no alpha, and the value used for it is 0.
                a = 0;
                break;
            case 1:
                r = x5(v & 31);
                g = x5((v >> 5) & 31);
                b = x5((v >> 10) & 31);
                a = (v & 0x8000) ? 0xFF : 0;
                break;
            default:
                // Multiplying by 17 repeats the four bits: 1 becomes 17 and 15 becomes 255.
                r = (v & 15) * 17;
                g = ((v >> 4) & 15) * 17;
                b = ((v >> 8) & 15) * 17;
                a = (v >> 12) * 17;
                break;
            }
            out[x] = r | g << 8 | b << 16 | a << 24;
        }
    }
}

// The stride must not be 0, since the row size is a divisor; bindRenderTarget turns such
// framebuffers away.
void uploadVramToTarget(RenderTarget& t) {
    Targets& s = targets();
    const u32 len = clampGuestLength(t.imageAddress(), t.imageBytes());
    const u32 rowBytes = t.stride * t.bpp();
    const int rows = std::min(static_cast<int>(len / rowBytes), t.height);
    // Rows that lie outside guest memory are not converted and stay 0, transparent black.
    s.pixels.assign(static_cast<size_t>(t.stride) * static_cast<size_t>(t.height), 0);
    convertGuestPixels(guestPointer(t.imageAddress()), t.stride, t.format,
                       static_cast<int>(t.stride), rows, s.pixels.data());
    loadUploadTexture(s.pixels.data(), static_cast<int>(t.stride), t.height);
    // The upload is stride pixels wide, but the target stops at 1024: with stride 1280, a u size
    // of 0.8 leaves the excess out.
    drawTextureToTarget(t, s.uploadTexture, 0.0f, 0.0f,
                        static_cast<float>(t.width) / static_cast<float>(t.stride), 1.0f, 0, 0,
                        t.width, t.height, GL_NEAREST);
    t.vramHash = hashBytes(guestPointer(t.imageAddress()), std::min(t.imageBytes(), len));
    // Picture and VRAM agree again, so VRAM can serve as the source for copies. lastDrawnFrame is
    // kept, so findTargetForTexture still considers this target.
    t.drawn = false;
}

// Shrinks the rectangle to PSP size on the GPU, then packs it into guest memory in the target's
// format. Row y of the target is GL row y, so nothing is flipped.
void readbackRenderTarget(RenderTarget& t, int x, int y, int w, int h) {
    flushBatch();
    resolveRenderTarget(t);
    Targets& s = targets();
    x = std::clamp(x, 0, t.width);
    y = std::clamp(y, 0, t.height);
    // Relies on x being clamped already: at width 480, x 470 and w 32 leave 10 columns.
    w = std::max(std::min(w, t.width - x), 0);
    h = std::max(std::min(h, t.height - y), 0);
    if (w == 0 || h == 0) return;

    sizeScratch(s.readback, t.width, t.height, GL_NEAREST, false);
    const int sc = t.scale;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.readback.fbo);
    // Linear filtering blends neighbours when scaling down; at scale 2 each PSP pixel is the
    // average of its 2x2 block.
    glBlitFramebuffer(x * sc, y * sc, (x + w) * sc, (y + h) * sc, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                      sc > 1 ? GL_LINEAR : GL_NEAREST);
    s.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.readback.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.pixels.data());
    rebindCurrentTarget();
    resetDrawShadow();

    const u32 bpp = t.bpp();
    for (int i = 0; i < h; ++i) {
        const u32 address =
            t.imageAddress() + bpp * (static_cast<u32>(y + i) * t.stride + static_cast<u32>(x));
        if (!isValidGuestRange(address, bpp * static_cast<u32>(w))) break;
        const u32* in = s.pixels.data() + static_cast<size_t>(i) * static_cast<size_t>(w);
        u8* out = guestPointer(address);
        if (t.format == 3) {
            std::memcpy(out, in, static_cast<size_t>(w) * 4);
            continue;
        }
        for (int px = 0; px < w; ++px) {
            const u32 c = in[px];
            const u32 r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
            u32 v;
            switch (t.format) {
            case 0:
                // Dropping the low bits undoes the widening in convertGuestPixels exactly: 16
                // became 132, and 132 >> 3 is 16. Unmodified pixels therefore survive a round
                // trip.
                v = r >> 3 | (g >> 2) << 5 | (b >> 3) << 11;
                break;
            case 1:
                v = r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
                break;
            default:
                v = r >> 4 | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
                break;
            }
            out[px * 2] = static_cast<u8>(v);
            out[px * 2 + 1] = static_cast<u8>(v >> 8);
        }
    }
    // Covers the bytes just written, so the next bind does not mistake them for a change by the
    // CPU and upload over the GPU picture.
    t.vramHash = hashImage(t);
    if (s.hooks.invalidateTextures != nullptr) {
        s.hooks.invalidateTextures(t.imageAddress(),
                                   clampGuestLength(t.imageAddress(), t.imageBytes()));
    }
}

// Copies guest memory first and then repeats the copy in the destination target, if there is one.
// A source target counts as newer than VRAM only while its drawn flag is set.
bool copyBlockWithTargets(u32 srcAddr, u32 srcStride, u32 srcX, u32 srcY, u32 dstAddr,
                          u32 dstStride, u32 dstX, u32 dstY, u32 width, u32 height, u32 bpp) {
    Targets& s = targets();
    int srcRow = 0, srcCol = 0, dstRow = 0, dstCol = 0;
    RenderTarget* src = targetAt(srcAddr, srcX, srcY, srcStride, bpp, &srcRow, &srcCol);
    RenderTarget* dst = targetAt(dstAddr, dstX, dstY, dstStride, bpp, &dstRow, &dstCol);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // The memory copy below is the only result here, so VRAM must first receive the GPU picture.
    // With a destination target this readback is skipped, as the pixels are passed on the GPU
    // instead.
    if (src != nullptr && src->drawn && dst == nullptr)
        readbackRenderTarget(*src, srcCol, srcRow, w, h);

    // A row is copied only when both its ends lie whole in guest memory: one near the end of a
    // region would otherwise run past it.
    const u32 rowBytes = width * bpp;
    for (u32 i = 0; i < height; ++i) {
        const u32 from = srcAddr + bpp * (srcX + srcStride * (srcY + i));
        const u32 to = dstAddr + bpp * (dstX + dstStride * (dstY + i));
        if (!isValidGuestRange(from, rowBytes) || !isValidGuestRange(to, rowBytes)) continue;
        std::memmove(guestPointer(to), guestPointer(from), rowBytes);
    }
    if (dst == nullptr) return src != nullptr;

    // Taking the pixels from the source texture keeps the render scale's detail, which a trip
    // through guest memory would lose. Coordinates are fractions of the PSP size, so column 120 of
    // 480 is 0.25 at any scale.
    if (src != nullptr && src->drawn) {
        resolveRenderTarget(*src);
        // A copy within one target needs a separate texture, as it cannot be sampled while being
        // drawn into.
        const GLuint texture = src == dst ? copyTargetTexture(*src) : src->colorTexture;
        const float sw = static_cast<float>(src->width);
        const float sh = static_cast<float>(src->height);
        drawTextureToTarget(*dst, texture, static_cast<float>(srcCol) / sw,
                            static_cast<float>(srcRow) / sh, static_cast<float>(w) / sw,
                            static_cast<float>(h) / sh, dstCol, dstRow, w, h, GL_NEAREST);
    } else {
        s.pixels.assign(static_cast<size_t>(width) * height, 0);
        // Reads the destination after the memory copy, so it holds the new bytes. The range runs
        // from first to last pixel: stride 512, width 16 and height 2 make 528 pixels. If it is
        // not valid, the zeros are drawn.
        const u32 first = dstAddr + bpp * (dstX + dstStride * dstY);
        if (isValidGuestRange(first, bpp * (dstStride * (height - 1) + width))) {
            convertGuestPixels(guestPointer(first), dstStride, dst->format, w, h, s.pixels.data());
        }
        loadUploadTexture(s.pixels.data(), w, h);
        drawTextureToTarget(*dst, s.uploadTexture, 0.0f, 0.0f, 1.0f, 1.0f, dstCol, dstRow, w, h,
                            GL_NEAREST);
    }
    noteTargetDrawn(*dst);
    // Taken after the memory copy, so bytes placed there by this transfer do not trigger an upload
    // at the next bind.
    dst->vramHash = hashImage(*dst);
    rebindCurrentTarget();
    resetDrawShadow();
    return true;
}

RenderTarget* findTargetForTexture(u32 address, u32 bufferWidth, u32 textureFormat, int* outX,
                                   int* outY) {
    if (!inVram(address)) return nullptr;
    const u32 p = address & 0x1FFFFF;
    RenderTarget* best = nullptr;
    for (const auto& t : targets().list) {
        // Skips targets that never received GPU drawing, since their picture comes from VRAM
        // alone.
        if (!t->drawn && t->lastDrawnFrame == 0) continue;
        if (p < t->vramOffset || p >= t->vramOffset + t->imageBytes()) continue;
        // Codes 0 to 3 are compared with the target's own format and stride. Higher codes match on
        // the address alone.
        if (textureFormat <= 3) {
            if ((t->format == 3) != (textureFormat == 3)) continue;
            if (bufferWidth != 0 && bufferWidth != t->stride) continue;
        }
        // On equal frames the target created earlier is kept.
        if (best == nullptr || t->lastDrawnFrame > best->lastDrawnFrame) best = t.get();
    }
    if (best != nullptr) {
        // For a 4-byte target at 0x88000 with stride 512, address 0x04088810 gives rel 2064, which
        // is row 1, column 4.
        const u32 rel = p - best->vramOffset;
        const u32 rowBytes = best->bpp() * best->stride;
        *outY = static_cast<int>(rel / rowBytes);
        *outX = static_cast<int>((rel % rowBytes) / best->bpp());
    }
    return best;
}

// Updates what other functions rely on: the version, the pending resolve, the precedence over
// VRAM, and the frame used for texture lookup and eviction.
void noteTargetDrawn(RenderTarget& t) {
    noteWritten(t);
    if (t.samples > 0) t.needsResolve = true;
    t.drawn = true;
    t.lastDrawnFrame = frameCounter;
}

void markCurrentTargetDrawn() {
    if (targets().current != nullptr) noteTargetDrawn(*targets().current);
}

void evictRenderTargets() {
    Targets& s = targets();
    std::vector<RenderTarget*> old;
    for (const auto& t : s.list) {
        // A target last drawn in frame 100 stays at frame 700 and goes at 701. The creation test
        // protects new targets, whose lastDrawnFrame is still 0.
        if (t.get() != s.current && t->lastDrawnFrame + kTargetEvictFrames < frameCounter &&
            t->createdFrame + kTargetEvictFrames < frameCounter) {
            old.push_back(t.get());
        }
    }
    // Removal erases from the list, so it has to wait until the loop over that list is finished.
    for (RenderTarget* t : old) removeTarget(t);
}

void destroyRenderTarget(RenderTarget* t) { removeTarget(t); }

void resetRenderTargetsForTesting() {
    Targets& s = targets();
    while (!s.list.empty()) removeTarget(s.list.front().get());
    // The hooks and the version counter are left as they are, so versions do not repeat after a
    // reset.
    s.scale = 1;
    s.samples = 0;
    s.wantedScale = 0;
    s.wantedSamples = -1;
    s.msaaFailed = false;
    if (s.uploadTexture != 0) glDeleteTextures(1, &s.uploadTexture);
    s.uploadTexture = 0;
    for (ScratchTarget* st : {&s.readback, &s.copy}) {
        if (st->texture != 0) glDeleteTextures(1, &st->texture);
        if (st->fbo != 0) glDeleteFramebuffers(1, &st->fbo);
        *st = ScratchTarget{};
    }
}

} // namespace kt2rt::gpu

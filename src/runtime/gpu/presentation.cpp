/*
 * Turns the latched framebuffer into a Source record, which names a texture and the part of it to
 * show, and draws that record into the window's frame. A render target fills the record if one
 * matches, converted guest pixels otherwise, and FXAA may replace it with its own smoothed
 * texture. Programs, scratch textures and the latched values sit in one Presentation object that
 * these steps share. initPresentPrograms builds the programs beforehand, and
 * releasePresentPrograms zeroes their names so that a later init can build them again.
 */
#include "runtime/gpu/presentation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/core/clock.h"
#include "runtime/core/env_string.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/blit_program.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/frame_dumps.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_hash.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace kt2rt::gpu {
namespace {

constexpr float kPspAspect = 1.7647059f; // 480 / 272
constexpr int kMaxUploadLogLines = 20;

// FXAA with every fetch clamped to uSrcRect; uRcp is one source texel.
const char kFxaaFragment[] = R"(#version 330 core
uniform sampler2D uTex;
uniform vec2 uRcp;
uniform vec4 uSrcRect;
in vec2 uv;
out vec4 color;
vec3 fetch(vec2 p) { return texture(uTex, clamp(p, uSrcRect.xy, uSrcRect.zw)).rgb; }
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lumaAt(vec2 p) { return luma(fetch(p)); }
void main() {
    vec3 centre = fetch(uv);
    float M = luma(centre);
    float N = lumaAt(uv + vec2(0.0, uRcp.y));
    float S = lumaAt(uv - vec2(0.0, uRcp.y));
    float E = lumaAt(uv + vec2(uRcp.x, 0.0));
    float W = lumaAt(uv - vec2(uRcp.x, 0.0));
    float NE = lumaAt(uv + uRcp);
    float SW = lumaAt(uv - uRcp);
    float NW = lumaAt(uv + vec2(-uRcp.x, uRcp.y));
    float SE = lumaAt(uv + vec2(uRcp.x, -uRcp.y));
    float lo = min(M, min(min(N, S), min(E, W)));
    float hi = max(M, max(max(N, S), max(E, W)));
    float range = hi - lo;
    if (range < max(0.0312, hi * 0.125)) {
        color = vec4(centre, 1.0);
        return;
    }
    float edgeH = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    float edgeV = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    bool horizontal = edgeH >= edgeV;
    float l1 = horizontal ? S : W;
    float l2 = horizontal ? N : E;
    float g1 = abs(l1 - M);
    float g2 = abs(l2 - M);
    vec2 across = horizontal ? vec2(0.0, uRcp.y) : vec2(uRcp.x, 0.0);
    float local = (l2 + M) * 0.5;
    if (g1 >= g2) {
        across = -across;
        local = (l1 + M) * 0.5;
    }
    float threshold = 0.25 * max(g1, g2);
    vec2 along = horizontal ? vec2(uRcp.x, 0.0) : vec2(0.0, uRcp.y);
    vec2 start = uv + across * 0.5;
    vec2 p1 = start;
    vec2 p2 = start;
    float e1 = 0.0;
    float e2 = 0.0;
    bool done1 = false;
    bool done2 = false;
    for (int i = 0; i < 10 && !(done1 && done2); ++i) {
        float stride = i < 3 ? 1.0 : (i < 6 ? 1.5 : 2.0);
        if (!done1) {
            p1 -= along * stride;
            e1 = lumaAt(p1) - local;
            done1 = abs(e1) >= threshold;
        }
        if (!done2) {
            p2 += along * stride;
            e2 = lumaAt(p2) - local;
            done2 = abs(e2) >= threshold;
        }
    }
    float d1 = horizontal ? uv.x - p1.x : uv.y - p1.y;
    float d2 = horizontal ? p2.x - uv.x : p2.y - uv.y;
    float nearEnd = d1 < d2 ? e1 : e2;
    float offset = 0.5 - min(d1, d2) / (d1 + d2);
    if ((nearEnd < 0.0) == (M - local < 0.0)) offset = 0.0;
    float average = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
    float s = clamp(abs(average - M) / range, 0.0, 1.0);
    s = (3.0 - 2.0 * s) * s * s;
    offset = max(offset, s * s * 0.75);
    color = vec4(fetch(uv + offset * across), 1.0);
}
)";

// Address 0 makes both source functions refuse, so the window stays black until a framebuffer is
// latched.
struct Latched {
    u32 address = 0;
    u32 stride = 512;
    u32 format = 3;
};

// What the picture is drawn from: a texture and the part of it that holds the 480 x 272 frame.
struct Source {
    GLuint texture = 0;
    int w = kPspWidth, h = kPspHeight;               // the frame's size in the texture's pixels
    int textureW = kPspWidth, textureH = kPspHeight; // the whole texture
    float uScale = 1.0f, vScale = 1.0f;
    bool fromTarget = false;
    u64 version = 0; // the target's contentVersion

    // The comparison takes in the version, the sizes and the texture name, so new content or a new
    // render scale makes applyFxaa draw a new pass.
    bool operator==(const Source&) const = default;
};

struct Fxaa {
    GLuint program = 0;
    GLint uTex = -1, uRcp = -1, uSrcRect = -1, uSrc = -1, uFlip = -1;
    bool failed = false; // did not build: FXAA stays off
    GLuint texture = 0;
    GLuint fbo = 0;
    int w = 0, h = 0;
    // What the texture holds: the pass over this source. An unchanged render-target picture is
    // shown from it again instead of smoothing the same pixels once more.
    Source smoothed;
    // Rebuilding the program keeps this count; releasePresentPrograms sets it back to 0.
    u64 passes = 0;
};

struct Presentation {
    Latched latched;
    Fxaa fxaa;
    GLuint guestTexture = 0;
    // Sized once for 480 x 272 and reused, so converting a guest framebuffer allocates nothing
    // here.
    std::vector<u32> pixels = std::vector<u32>(static_cast<size_t>(kPspWidth) * kPspHeight);
    int uploadLogLines = 0;
};

Presentation& presentation() {
    static Presentation p;
    return p;
}

void buildFxaa(const char* fragmentSource) {
    Fxaa& f = presentation().fxaa;
    if (f.program != 0) glDeleteProgram(f.program);
    f.program = linkProgram(kQuadVertexShader, fragmentSource, "fxaa");
    f.failed = f.program == 0;
    // Forgetting the smoothed source forces a new pass; otherwise an unchanged picture would still
    // show the result of the old program.
    f.smoothed = Source{};
    if (f.failed) {
        logMessage(kLogWarning, "GPU", "the \"fxaa\" program did not build: FXAA stays off");
        return;
    }
    f.uTex = glGetUniformLocation(f.program, "uTex");
    f.uRcp = glGetUniformLocation(f.program, "uRcp");
    f.uSrcRect = glGetUniformLocation(f.program, "uSrcRect");
    f.uSrc = glGetUniformLocation(f.program, "uSrc");
    f.uFlip = glGetUniformLocation(f.program, "uFlip");
}

bool noPresentUpload() {
    // The environment is read at the first call and the answer kept for the life of the process.
    static const bool set = !getEnvString("KT2_NO_PRESENT_UPLOAD").empty();
    return set;
}

bool inVram(u32 address) {
    // Dropping the top three bits makes address mirrors compare alike: 0x44000000 is tested as
    // 0x04000000.
    const u32 a = address & 0x1FFFFFFF;
    return a >= kVramBase && a < kVramBase + 0x800000;
}

bool sourceFromTarget(u32 address, u32 stride, u32 format, Source& src) {
    if (address == 0 || stride == 0 || !inVram(address)) return false;
    // The mask reduces the address to an offset within 2 MiB, so the repeats of VRAM inside the 8
    // MiB window find the same target: 0x04288000 looks up 0x088000.
    RenderTarget* t = findRenderTarget(address & 0x1FFFFF, stride, format);
    if (t == nullptr) return false;
    Presentation& p = presentation();
    if (!noPresentUpload()) {
        const u32 len = clampGuestLength(t->imageAddress(), t->imageBytes());
        // A hash that differs from the one kept on the target means that guest code wrote pixels
        // the texture does not have yet. The upload happens each time; the limit of 20 applies to
        // the log line.
        if (hashBytes(guestPointer(t->imageAddress()), len) != t->vramHash) {
            if (p.uploadLogLines < kMaxUploadLogLines) {
                ++p.uploadLogLines;
                logMessage(kLogDebug, "GPU",
                           "present: VRAM at %06x changed behind the GPU, uploading",
                           t->vramOffset);
            }
            uploadVramToTarget(*t);
        }
    }
    // The resolve follows the upload, so the colour texture sampled below has both. The version is
    // read later still, so that it describes the pixels that are shown.
    resolveRenderTarget(*t);
    // A target may be wider or shorter than the picture. At scale 2 a 512 x 272 target gives w
    // 960, textureW 1024 and uScale 480 / 512 = 0.9375, which leaves out the 32 columns on the
    // right.
    const int rows = std::min(t->height, kPspHeight);
    src.texture = t->colorTexture;
    src.w = kPspWidth * t->scale;
    src.h = rows * t->scale;
    src.textureW = t->width * t->scale;
    src.textureH = t->height * t->scale;
    src.uScale = static_cast<float>(kPspWidth) / static_cast<float>(t->width);
    src.vScale = static_cast<float>(rows) / static_cast<float>(t->height);
    src.fromTarget = true;
    src.version = t->contentVersion;
    return true;
}

// A framebuffer without a target, converted at PSP resolution; rows past the end of its memory
// region stay black.
bool sourceFromGuest(u32 address, u32 stride, u32 format, Source& src) {
    if (address == 0 || stride == 0) return false;
    Presentation& p = presentation();
    std::fill(p.pixels.begin(), p.pixels.end(), 0xFF000000u);
    const u32 bpp = format == 3 ? 4 : 2;
    const u64 rowBytes = static_cast<u64>(bpp) * stride;
    // The product is formed in 64 bits and capped, since a large stride could overflow 32 bits
    // before the clamp to guest memory.
    const u32 length = clampGuestLength(
        address, static_cast<u32>(std::min<u64>(rowBytes * kPspHeight, 0xFFFFFFFFu)));
    // Whole rows only, and every row read must hold 480 pixels (more than its stride when that is
    // narrower than the picture).
    const u64 lastRowEnd = static_cast<u64>(bpp) * kPspWidth;
    int rows = static_cast<int>(std::min<u64>(length / rowBytes, kPspHeight));
    // With stride 256 and 4 bytes per pixel a row starts every 1024 bytes but 1920 are read from
    // it. Of the 278528 bytes, (278528 - 1920) / 1024 + 1 = 271 rows fit, and the last picture row
    // stays black.
    if (rowBytes < lastRowEnd) {
        rows =
            length < lastRowEnd
                ? 0
                : static_cast<int>(std::min<u64>((length - lastRowEnd) / rowBytes + 1, kPspHeight));
    }
    convertGuestPixels(guestPointer(address), stride, format, kPspWidth, rows, p.pixels.data());
    if (p.guestTexture == 0) createColorTexture(&p.guestTexture, kPspWidth, kPspHeight, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, p.guestTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length 0 means tightly packed rows; a value left by another upload would skew the
    // picture.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPspWidth, kPspHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                    p.pixels.data());
    // The other fields keep their defaults, which already describe a 480 x 272 texture shown whole
    // and not taken from a target.
    src.texture = p.guestTexture;
    return true;
}

// One FXAA pass from the source into the FXAA texture, noted as what the texture holds.
void smoothInto(Fxaa& f, const Source& src) {
    // A new render scale changes the frame's size, so the texture is made again at that size and
    // attached to the framebuffer once more. The framebuffer itself is generated once.
    if (f.w != src.w || f.h != src.h || f.texture == 0) {
        createColorTexture(&f.texture, src.w, src.h, GL_LINEAR);
        if (f.fbo == 0) glGenFramebuffers(1, &f.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f.texture, 0);
        f.w = src.w;
        f.h = src.h;
    }
    const float w = static_cast<float>(src.textureW);
    const float h = static_cast<float>(src.textureH);
    glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    glViewport(0, 0, f.w, f.h);
    glUseProgram(f.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src.texture);
    // The shader samples between texels, for example half a texel across an edge, and needs linear
    // filtering to get blended values there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glUniform1i(f.uTex, 0);
    glUniform2f(f.uRcp, 1.0f / w, 1.0f / h);
    // The limits lie half a texel inside the frame, so linear filtering cannot mix in texels
    // beyond it. For a 1024 wide texture with uScale 0.9375 the right limit is 959.5 / 1024.
    glUniform4f(f.uSrcRect, 0.5f / w, 0.5f / h, src.uScale - 0.5f / w, src.vScale - 0.5f / h);
    glUniform4f(f.uSrc, 0.0f, 0.0f, src.uScale, src.vScale);
    // The smoothed texture keeps the source's orientation, because drawGamePicture draws both with
    // the same arguments.
    glUniform1i(f.uFlip, 0);
    // Low contrast is copied unchanged: where the brightest luma is 0.8 the limit is 0.8 * 0.125 =
    // 0.1, so a range of 0.09 is not smoothed.
    drawFullscreenQuad();
    ++f.passes;
    f.smoothed = src;
}

// The source smoothed into the FXAA texture, which becomes the source. A render-target picture
// that nothing drew, uploaded or copied into since the last pass is shown from that pass.
void applyFxaa(Source& src) {
    Fxaa& f = presentation().fxaa;
    // Guest pictures are smoothed at each present: their version stays 0 and could not show that
    // the pixels changed.
    if (!src.fromTarget || f.texture == 0 || !(f.smoothed == src)) smoothInto(f, src);
    src.texture = f.texture;
    // The FXAA texture holds the frame and nothing else, so from here the whole texture is drawn.
    src.textureW = src.w;
    src.textureH = src.h;
    src.uScale = src.vScale = 1.0f;
}

} // namespace

bool initPresentPrograms() {
    if (!initBlitProgram()) return false;
    Presentation& p = presentation();
    // A failed build is not tried again by a later init unless releasePresentPrograms has cleared
    // the flag in between.
    if (p.fxaa.program == 0 && !p.fxaa.failed) buildFxaa(kFxaaFragment);
    applyRenderScale();
    logMessage(kLogInfo, "GPU", "GE renderer: internal resolution %dx%d (%dx), MSAA %d",
               kPspWidth * renderScale(), kPspHeight * renderScale(), renderScale(),
               renderSamples());
    return true;
}

void releasePresentPrograms() {
    Presentation& p = presentation();
    Fxaa& f = p.fxaa;
    if (f.program != 0) glDeleteProgram(f.program);
    if (f.texture != 0) glDeleteTextures(1, &f.texture);
    if (f.fbo != 0) glDeleteFramebuffers(1, &f.fbo);
    if (p.guestTexture != 0) glDeleteTextures(1, &p.guestTexture);
    // This clears the failure flag and the cached sizes as well, so the next pass creates its
    // texture and framebuffer afresh. The latched framebuffer is kept.
    f = Fxaa{};
    p.guestTexture = 0;
    releaseBlitProgram();
}

void rebuildFxaaForTesting(const char* fragmentSource) {
    buildFxaa(fragmentSource ? fragmentSource : kFxaaFragment);
}

u64 fxaaPassCount() { return presentation().fxaa.passes; }

void latchFramebuffer(u32 address, u32 stride, u32 format) {
    presentation().latched = {address, stride, format & 3};
}

void vblankFrame() {
    // Deferred handlers run before the latched values are read, so a framebuffer latched by one of
    // them is shown in this same vblank.
    drainGeCallbacks();
    frameCounter += 1;
    const Latched& l = presentation().latched;
    const u64 start = nowMicros();
    presentFramebuffer(l.address, l.stride, l.format);
    gpuStats.presentUs += nowMicros() - start;
    evictTextures();
    geGeneration += 1;
}

PictureRect placePicture(int aspect, int winW, int winH) {
    int w = winW, h = winH;
    if (aspect == 0) {
        // A 1920 x 1080 window would need 1088 rows, which is too many, so the height becomes
        // 1080, the width 1906, and x is 7.
        h = static_cast<int>(std::lround(static_cast<float>(winW) / kPspAspect));
        if (h > winH) {
            h = winH;
            w = static_cast<int>(std::lround(static_cast<float>(winH) * kPspAspect));
        }
    } else if (aspect == 2) {
        // 1920 x 1080 gives min(3, 4) = 3 and a 1440 x 816 picture at (240, 132). A window smaller
        // than the picture still uses 1, and the negative x and y crop it evenly on both sides.
        const int n = std::max(1, std::min(winH / kPspHeight, winW / kPspWidth));
        w = kPspWidth * n;
        h = kPspHeight * n;
    }
    return {(winW - w) / 2, (winH - h) / 2, w, h};
}

u32 drawGamePicture(u32 address, u32 stride, u32 format) {
    // Batched primitives may belong to the target about to be shown, so they are drawn before it
    // is sampled.
    flushBatch();
    // A changed render scale is applied before the lookup, because the source's sizes are computed
    // from the target's scale.
    applyRenderScale();
    const GameSettings& settings = host::settings();
    int winW = 0, winH = 0;
    host::windowPixelSize(&winW, &winH);
    format &= 3;

    Source src;
    const bool haveSource = sourceFromTarget(address, stride, format, src) ||
                            sourceFromGuest(address, stride, format, src);

    // Set after the source is ready, since the upload and resolve do OpenGL work of their own, and
    // before the FXAA and window quads that depend on it.
    quadDrawState();

    Presentation& p = presentation();
    if (haveSource && settings.FXAA && p.fxaa.program != 0) applyFxaa(src);

    const u32 target = host::frameTarget();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, winW, winH);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The clear covers the whole window and gives the black bars around the picture, or an
    // entirely black frame when there is no source.
    glClear(GL_COLOR_BUFFER_BIT);
    if (haveSource) {
        const PictureRect r = placePicture(settings.Aspect, winW, winH);
        glViewport(r.x, r.y, r.w, r.h);
        drawTexturedQuad(src.texture, 0.0f, 0.0f, src.uScale, src.vScale, true, true,
                         settings.TextureFilter != 0 ? GL_LINEAR : GL_NEAREST);
        // The full viewport is put back for whatever draws over the picture next.
        glViewport(0, 0, winW, winH);
    }
    return target;
}

void presentFramebuffer(u32 address, u32 stride, u32 format) {
    if (host::window() == nullptr) {
        frameHook();
        // Textures are evicted after the present: a name GL hands out again must not look
        // parameterised already.
        resetDrawShadow();
        return;
    }
    drawGamePicture(address, stride, format);
    int winW = 0, winH = 0;
    host::windowPixelSize(&winW, &winH);
    frameHook();
    host::drawOverlays();
    // The dump comes after the overlays, so it includes them, and before endFrame finishes the
    // frame.
    dumpPresentedFrame(winW, winH);
    host::endFrame();
    resetDrawShadow();
    // Presenting bound the window's framebuffer, so the GE's current target is bound again before
    // drawing goes on.
    if (currentRenderTarget() != nullptr) rebindCurrentTarget();
    evictRenderTargets();
}

} // namespace kt2rt::gpu

#include "runtime/gpu/presentation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/overlays.h"
#include "runtime/host/scripted_input.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace kt2rt::gpu {
namespace {

constexpr float kPspAspect = 1.7647059f; // 480 / 272

const char kBlitVertex[] = R"(#version 330 core
uniform vec4 uSrc;
uniform int uFlip;
out vec2 uv;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    vec2 q = uFlip != 0 ? vec2(p.x, 1.0 - p.y) : p;
    uv = uSrc.xy + q * uSrc.zw;
}
)";

const char kBlitFragment[] = R"(#version 330 core
uniform sampler2D uTex;
uniform int uAlphaOne;
in vec2 uv;
out vec4 color;
void main() {
    vec4 c = texture(uTex, uv);
    color = uAlphaOne != 0 ? vec4(c.rgb, 1.0) : c;
}
)";

struct Latched {
    u32 address = 0;
    u32 stride = 512;
    u32 format = 3;
};

struct Presentation {
    Latched latched;
    GLuint blit = 0;
    GLint uSrc = -1, uFlip = -1, uAlphaOne = -1, uTex = -1;
    GLuint emptyVao = 0;
    GLuint guestTexture = 0;
    std::vector<u32> pixels = std::vector<u32>(static_cast<size_t>(kPspWidth) * kPspHeight);
};

Presentation& presentation() {
    static Presentation p;
    return p;
}

GLuint compileShader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        logMessage(kLogError, "GPU", "presentation shader does not compile: %s", log);
    }
    return shader;
}

u32 expand5(u32 v) { return (v << 3) | (v >> 2); }
u32 expand6(u32 v) { return (v << 2) | (v >> 4); }
u32 expand4(u32 v) { return v * 17; }
u32 rgba(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16 | 0xFF000000u; }

void drawTexturedQuad(GLuint texture, float u, float v, float uSize, float vSize, bool flip, GLenum filter) {
    Presentation& p = presentation();
    glUseProgram(p.blit);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glUniform1i(p.uTex, 0);
    glUniform4f(p.uSrc, u, v, uSize, vSize);
    glUniform1i(p.uFlip, flip ? 1 : 0);
    glUniform1i(p.uAlphaOne, 1);
    glBindVertexArray(p.emptyVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
}

} // namespace

bool initPresentPrograms() {
    Presentation& p = presentation();
    if (p.blit != 0) return true;
    GLuint vs = compileShader(GL_VERTEX_SHADER, kBlitVertex);
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, kBlitFragment);
    p.blit = glCreateProgram();
    glAttachShader(p.blit, vs);
    glAttachShader(p.blit, fs);
    glBindFragDataLocation(p.blit, 0, "color");
    glLinkProgram(p.blit);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p.blit, GL_LINK_STATUS, &ok);
    if (!ok) {
        logMessage(kLogError, "GPU", "presentation program \"blit\" does not link");
        glDeleteProgram(p.blit);
        p.blit = 0;
        return false;
    }
    p.uSrc = glGetUniformLocation(p.blit, "uSrc");
    p.uFlip = glGetUniformLocation(p.blit, "uFlip");
    p.uAlphaOne = glGetUniformLocation(p.blit, "uAlphaOne");
    p.uTex = glGetUniformLocation(p.blit, "uTex");
    glGenVertexArrays(1, &p.emptyVao);
    glGenTextures(1, &p.guestTexture);
    glBindTexture(GL_TEXTURE_2D, p.guestTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPspWidth, kPspHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void latchFramebuffer(u32 address, u32 stride, u32 format) {
    presentation().latched = {address, stride, format & 3};
}

void vblankFrame() {
    drainGeCallbacks();
    frameCounter += 1;
    evictTextures();
    const Latched& l = presentation().latched;
    presentFramebuffer(l.address, l.stride, l.format);
    geGeneration += 1;
}

PictureRect placePicture(int aspect, int winW, int winH) {
    int w = winW, h = winH;
    if (aspect == 0) {
        h = static_cast<int>(std::lround(static_cast<float>(winW) / kPspAspect));
        if (h > winH) {
            h = winH;
            w = static_cast<int>(std::lround(static_cast<float>(winH) * kPspAspect));
        }
    } else if (aspect == 2) {
        const int n = std::max(1, std::min(winH / kPspHeight, winW / kPspWidth));
        w = kPspWidth * n;
        h = kPspHeight * n;
    }
    return {(winW - w) / 2, (winH - h) / 2, w, h};
}

void convertGuestPixels(const u8* source, u32 format, u32 stride, int rows, u32* out) {
    for (int y = 0; y < rows; ++y) {
        const u8* row = source + static_cast<size_t>(y) * stride * (format == 3 ? 4 : 2);
        u32* dst = out + static_cast<size_t>(y) * kPspWidth;
        for (int x = 0; x < kPspWidth; ++x) {
            if (format == 3) {
                dst[x] = rgba(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
                continue;
            }
            const u32 v = static_cast<u32>(row[x * 2]) | static_cast<u32>(row[x * 2 + 1]) << 8;
            switch (format) {
            case 0: dst[x] = rgba(expand5(v & 31), expand6((v >> 5) & 63), expand5((v >> 11) & 31)); break;
            case 1: dst[x] = rgba(expand5(v & 31), expand5((v >> 5) & 31), expand5((v >> 10) & 31)); break;
            default: dst[x] = rgba(expand4(v & 15), expand4((v >> 4) & 15), expand4((v >> 8) & 15)); break;
            }
        }
    }
}

u32 drawGamePicture(u32 address, u32 stride, u32 format) {
    Presentation& p = presentation();
    drawBackend().flushBatch();
    const GameSettings& settings = host::settings();
    int winW = 0, winH = 0;
    host::windowPixelSize(&winW, &winH);
    format &= 3;

    // A framebuffer in guest memory, converted at PSP resolution; rows past the end of its
    // memory region stay black.
    bool haveSource = false;
    if (address != 0 && stride != 0 && initPresentPrograms()) {
        std::fill(p.pixels.begin(), p.pixels.end(), 0xFF000000u);
        const u32 bpp = format == 3 ? 4 : 2;
        const u64 wanted = static_cast<u64>(bpp) * stride * kPspHeight;
        const u32 length = clampGuestLength(address, static_cast<u32>(std::min<u64>(wanted, 0xFFFFFFFFu)));
        // Whole rows only, and a row must hold 480 pixels to be read.
        int rows = static_cast<int>(std::min<u64>(length / (static_cast<u64>(bpp) * stride), kPspHeight));
        if (stride < static_cast<u32>(kPspWidth)) {
            const u64 rowBytes = static_cast<u64>(bpp) * stride;
            const u64 lastRowEnd = static_cast<u64>(bpp) * kPspWidth;
            rows = length < lastRowEnd ? 0 : static_cast<int>(std::min<u64>((length - lastRowEnd) / rowBytes + 1, kPspHeight));
        }
        convertGuestPixels(guestPointer(address), format, stride, rows, p.pixels.data());
        glBindTexture(GL_TEXTURE_2D, p.guestTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPspWidth, kPspHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.pixels.data());
        haveSource = true;
    }

    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    const u32 target = host::frameTarget();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, winW, winH);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (haveSource) {
        const PictureRect r = placePicture(settings.Aspect, winW, winH);
        glViewport(r.x, r.y, r.w, r.h);
        drawTexturedQuad(p.guestTexture, 0.0f, 0.0f, 1.0f, 1.0f, true,
                         settings.TextureFilter != 0 ? GL_LINEAR : GL_NEAREST);
        glViewport(0, 0, winW, winH);
    }
    return target;
}

void frameHook(int, int) { host::scriptedInputStep(); }

void presentFramebuffer(u32 address, u32 stride, u32 format) {
    if (host::window() == nullptr) {
        host::scriptedInputStep();
        return;
    }
    drawGamePicture(address, stride, format);
    int winW = 0, winH = 0;
    host::windowPixelSize(&winW, &winH);
    frameHook(winW, winH);
    host::drawOverlays();
    host::endFrame();
}

} // namespace kt2rt::gpu

#include "runtime/gpu/draw_path.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/gpu/driver_heap.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/render_target.h"
#include "runtime/host/gl_driver.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"

namespace kt2rt::gpu {
namespace {

// The buffer's first size, and the most vertices one draw takes.
constexpr u32 kBufferBytes = 0xFFFFE4;
constexpr u32 kBufferVertices = kBufferBytes / sizeof(BatchVertex); // 466,033
constexpr GLenum kMaxAnisotropy = 0x84FE;                           // TEXTURE_MAX_ANISOTROPY
// A mapped buffer is written in four segments; each gets a fence once written, and is waited for
// before it is written again.
constexpr u32 kRingSegments = 4;
constexpr u32 kSegmentVertices = (kBufferVertices + kRingSegments - 1) / kRingSegments;
constexpr GLbitfield kRingAccess = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
constexpr GLuint64 kRingWaitNs = 1000000000;

// The program comes in variants that declare only the inputs a draw reads: llvmpipe sets up
// every declared varying of every triangle on the drawing thread, so an untextured draw without
// fog or a secondary colour passes the primary colour alone. The fragment code is the same in
// all of them; a variant only leaves out what its draws' uniforms switch off anyway.
constexpr u8 kTextured = 1;    // vTex: the texture is sampled
constexpr u8 kProjective = 2;  // vTex carries q (only with kTextured)
constexpr u8 kSecondColor = 4; // vC1: the secondary colour or the fog factor is read
constexpr u8 kPoints = 8;      // gl_PointSize: only points read it, and it is one more output
constexpr u8 kAllInputs = kTextured | kProjective | kSecondColor | kPoints;
constexpr int kProgramVariants = kAllInputs + 1;

const char* const kVertexShader = R"(
layout(location = 0) in vec4 aPos;
layout(location = 2) in vec4 aC0;
uniform float uPointSize;
out vec4 vC0;
#if TEXTURED
layout(location = 1) in vec3 aTex;
out TEX_TYPE vTex;
#endif
#if SECOND_COLOR
layout(location = 3) in vec4 aC1;
out vec4 vC1;
#endif
void main() {
    gl_Position = aPos;
    vC0 = aC0;
#if TEXTURED
    vTex = aTex.TEX_PART;
#endif
#if SECOND_COLOR
    vC1 = aC1;
#endif
#if POINTS
    gl_PointSize = uPointSize;
#endif
}
)";

const char* const kFragmentShader = R"(
in vec4 vC0;
#if TEXTURED
in TEX_TYPE vTex;
#endif
#if SECOND_COLOR
in vec4 vC1;
#endif
uniform sampler2D uTex;
uniform ivec4 uTexCfg;    // enabled, function, alpha used, colour doubling
uniform ivec4 uTexCfg2;   // projective, render target, target alpha one, target repeat bits
uniform vec4 uRtScale;
uniform vec3 uTexEnv;
uniform ivec4 uAlphaTest; // enabled, function, reference, mask
uniform ivec4 uColorTest; // enabled, function, reference, mask (RGB packed)
uniform ivec4 uMisc;      // fog, clear mode, secondary colour, depth-range test
uniform vec3 uFogColor;
uniform ivec4 uBlend;     // source multiplier, second colour, alpha out, alpha out value
uniform vec3 uFixA;
uniform vec3 uFixB;
uniform vec2 uDepthRange;
layout(location = 0, index = 0) out vec4 oColor;
layout(location = 0, index = 1) out vec4 oSecond;

bool compare(int func, int a, int b) {
    if (func == 0) return false;
    if (func == 1) return true;
    if (func == 2) return a == b;
    if (func == 3) return a != b;
    if (func == 4) return a < b;
    if (func == 5) return a <= b;
    if (func == 6) return a > b;
    return a >= b;
}

void main() {
    vec4 p = vC0;
    if (uMisc.y != 0) {
        oColor = p;
        oSecond = vec4(0.0);
        return;
    }
    vec4 v = p;
#if TEXTURED
    if (uTexCfg.x != 0) {
        vec2 uv = vTex.xy;
#if PROJECTIVE
        if (uTexCfg2.x != 0) uv = abs(vTex.z) > 1e-20 ? uv / vTex.z : vec2(0.0);
#endif
        if (uTexCfg2.y != 0) {
            if ((uTexCfg2.w & 1) != 0) uv.x = fract(uv.x);
            if ((uTexCfg2.w & 2) != 0) uv.y = fract(uv.y);
            uv = uv * uRtScale.xy + uRtScale.zw;
        }
        vec4 t = texture(uTex, uv);
        if (uTexCfg2.z != 0) t.a = 1.0;
        int func = uTexCfg.y;
        if (func == 3) {
            v = vec4(t.rgb, uTexCfg.z != 0 ? t.a : p.a);
        } else {
            if (uTexCfg.z == 0) t.a = 1.0;
            if (func == 0) v = p * t;
            else if (func == 1) v = vec4(mix(p.rgb, t.rgb, t.a), p.a);
            else if (func == 2) v = vec4(mix(p.rgb, uTexEnv, t.rgb), p.a * t.a);
            else v = vec4(p.rgb + t.rgb, p.a * t.a);
        }
        if (uTexCfg.w != 0) v.rgb *= 2.0;
    }
#endif
#if SECOND_COLOR
    if (uMisc.z != 0) v.rgb += vC1.rgb;
#endif
    v = clamp(v, 0.0, 1.0);
    if (uAlphaTest.x != 0) {
        int a = int(v.a * 255.0 + 0.5);
        if (!compare(uAlphaTest.y, a & uAlphaTest.w, uAlphaTest.z & uAlphaTest.w)) discard;
    }
#if SECOND_COLOR
    if (uMisc.x != 0) v.rgb = mix(uFogColor, v.rgb, vC1.a);
#endif
    if (uColorTest.x != 0) {
        ivec3 c = ivec3(v.rgb * 255.0 + 0.5);
        int rgb = c.r | (c.g << 8) | (c.b << 16);
        bool equal = (rgb & uColorTest.w) == (uColorTest.z & uColorTest.w);
        if (uColorTest.y == 0 || (uColorTest.y == 2 && !equal) || (uColorTest.y == 3 && equal)) discard;
    }
    if (uMisc.w != 0 && (gl_FragCoord.z < uDepthRange.x || gl_FragCoord.z > uDepthRange.y)) discard;
    float sa = v.a;
    vec3 src = v.rgb;
    if (uBlend.x == 1) src *= sa;
    else if (uBlend.x == 2) src *= 1.0 - sa;
    else if (uBlend.x == 3) src *= 2.0 * sa;
    else if (uBlend.x == 4) src *= max(1.0 - 2.0 * sa, 0.0);
    else if (uBlend.x == 5) src *= uFixA;
    else if (uBlend.x == 6) src *= 2.0;
    vec3 f = vec3(0.0);
    if (uBlend.y == 1) f = v.rgb;
    else if (uBlend.y == 2) f = 1.0 - v.rgb;
    else if (uBlend.y == 3) f = vec3(sa);
    else if (uBlend.y == 4) f = vec3(1.0 - sa);
    else if (uBlend.y == 5) f = vec3(min(2.0 * sa, 1.0));
    else if (uBlend.y == 6) f = vec3(max(1.0 - 2.0 * sa, 0.0));
    else if (uBlend.y == 7) f = uFixB;
    float alphaOut = uBlend.z == 1 ? float(uBlend.w) / 255.0 : sa;
    oColor = vec4(src, alphaOut);
    oSecond = vec4(f, 1.0);
}
)";

struct GeUniforms {
    GLint uTex, uTexCfg, uTexCfg2, uRtScale, uTexEnv, uAlphaTest, uColorTest, uMisc, uFogColor,
        uBlend, uFixA, uFixB, uDepthRange, uPointSize;
};

// One variant with its uniform locations and the uniform values it was last given (uniforms
// belong to the program, so each keeps its own record; nothing outside the draw path sets them).
struct GeProgram {
    GLuint program = 0;
    GeUniforms u{};
    bool built = false;
    DrawState uniforms{};
    bool uniformsValid = false;
};

struct DrawPath {
    GeProgram programs[kProgramVariants];
    const GeProgram* programInUse = nullptr; // what GL uses, while the shadow is valid
    GLuint vao = 0;
    GLuint emptyVao = 0;
    GLuint vbo = 0;
    // The vertex buffer mapped for good, or null when each chunk respecifies it.
    u8* ring = nullptr;
    u32 ringPosition = 0; // in vertices
    u32 openSegment = 0;  // the segment being written, not yet fenced
    GLsync segmentFences[kRingSegments] = {};
    std::vector<BatchVertex> batch;
    u32 count = 0;
    DrawState pending{};
    bool pendingValid = false;
    DrawState shadow{};
    bool shadowValid = false;
    u32 parameterisedTexture = 0;
    s32 anisotropySeen = -1;
    bool targetBound = false;
    float renderScale = 1.0f;
    u64 drawCalls = 0;
};

DrawPath path;

std::string infoLog(GLuint object, bool program) {
    char text[4096] = {};
    GLsizei length = 0;
    if (program) {
        glGetProgramInfoLog(object, sizeof text, &length, text);
    } else {
        glGetShaderInfoLog(object, sizeof text, &length, text);
    }
    return std::string(text, static_cast<size_t>(std::clamp<GLsizei>(length, 0, sizeof text)));
}

std::string lastBuildLog;

inline void rgbUniform(GLint location, u32 color) {
    glUniform3f(location, (color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                ((color >> 16) & 0xFF) / 255.0f);
}

void enableIf(GLenum cap, bool on) {
    if (on) {
        glEnable(cap);
    } else {
        glDisable(cap);
    }
}

// The inputs the fragment code reads with the state's uniforms.
u8 programVariant(const DrawState& s) {
    u8 variant = 0;
    if (s.texture != 0) variant |= s.useQ ? kTextured | kProjective : kTextured;
    if (s.secondary || s.fog) variant |= kSecondColor;
    if (s.primitive == 2) variant |= kPoints;
    return variant;
}

GLuint linkVariant(u8 variant) {
    std::string defines = "#version 330 core\n";
    defines += (variant & kTextured) ? "#define TEXTURED 1\n" : "#define TEXTURED 0\n";
    defines += (variant & kProjective)
                   ? "#define PROJECTIVE 1\n#define TEX_TYPE vec3\n#define TEX_PART xyz\n"
                   : "#define PROJECTIVE 0\n#define TEX_TYPE vec2\n#define TEX_PART xy\n";
    defines += (variant & kSecondColor) ? "#define SECOND_COLOR 1\n" : "#define SECOND_COLOR 0\n";
    defines += (variant & kPoints) ? "#define POINTS 1\n" : "#define POINTS 0\n";
    const std::string vertex = defines + kVertexShader;
    const std::string fragment = defines + kFragmentShader;
    return linkProgram(vertex.c_str(), fragment.c_str(), "ge");
}

void lookUpUniforms(GeProgram& g) {
    GeUniforms& u = g.u;
    const GLuint p = g.program;
    u.uTex = glGetUniformLocation(p, "uTex");
    u.uTexCfg = glGetUniformLocation(p, "uTexCfg");
    u.uTexCfg2 = glGetUniformLocation(p, "uTexCfg2");
    u.uRtScale = glGetUniformLocation(p, "uRtScale");
    u.uTexEnv = glGetUniformLocation(p, "uTexEnv");
    u.uAlphaTest = glGetUniformLocation(p, "uAlphaTest");
    u.uColorTest = glGetUniformLocation(p, "uColorTest");
    u.uMisc = glGetUniformLocation(p, "uMisc");
    u.uFogColor = glGetUniformLocation(p, "uFogColor");
    u.uBlend = glGetUniformLocation(p, "uBlend");
    u.uFixA = glGetUniformLocation(p, "uFixA");
    u.uFixB = glGetUniformLocation(p, "uFixB");
    u.uDepthRange = glGetUniformLocation(p, "uDepthRange");
    u.uPointSize = glGetUniformLocation(p, "uPointSize");
}

// The variant, built on first use; one that does not build leaves its draws to the full one.
GeProgram& programFor(u8 variant) {
    GeProgram& g = path.programs[variant];
    if (!g.built) {
        g.built = true;
        g.program = linkVariant(variant);
        if (g.program != 0) lookUpUniforms(g);
    }
    return g.program != 0 ? g : path.programs[kAllInputs];
}

GLenum primitiveMode(u8 primitive) {
    return primitive == 0 ? GL_TRIANGLES : primitive == 1 ? GL_LINES : GL_POINTS;
}

// Storage that stays mapped, with Mesa's GL thread: a chunk is a copy into it, and the GL calls of
// a flush carry no vertices. A call with its data in the GL thread's queue waits for the queue
// whenever the data does not fit, and a map waits for it every time. Without the GL thread
// llvmpipe draws from such a buffer at a higher cost a draw than from storage respecified for it.
bool mapRing() {
    if (glBufferStorage == nullptr || !host::glDriverThread()) return false;
    glBufferStorage(GL_ARRAY_BUFFER, kBufferBytes, nullptr, kRingAccess);
    path.ring = static_cast<u8*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, kBufferBytes, kRingAccess));
    if (path.ring != nullptr) return true;
    // Storage made for a map that failed is immutable: respecifying it takes a new buffer.
    glDeleteBuffers(1, &path.vbo);
    glGenBuffers(1, &path.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, path.vbo);
    return false;
}

// A fence waits for Mesa's GL thread to run every call queued before it, and runs the calls not
// yet handed over on the calling thread: the flush hands them over first, so that the draws
// still run on the GL thread.
void fenceSegment(u32 segment) {
    GLsync& fence = path.segmentFences[segment];
    if (fence != nullptr) glDeleteSync(fence);
    glFlush();
    fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// The draws that read the segment on its last round are done. One that takes longer than the
// timeout is overwritten all the same: a wrong picture is better than a hang.
void waitForSegment(u32 segment) {
    GLsync& fence = path.segmentFences[segment];
    if (fence == nullptr) return;
    glFlush();
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kRingWaitNs);
    glDeleteSync(fence);
    fence = nullptr;
}

// Where in the ring d vertices go: after the last chunk, or at the start when they do not fit
// before the end.
u32 reserveRing(u32 d) {
    if (path.ringPosition + d > kBufferVertices) {
        fenceSegment(path.openSegment);
        path.ringPosition = 0;
        path.openSegment = 0;
        waitForSegment(0);
    }
    const u32 last = (path.ringPosition + d - 1) / kSegmentVertices;
    for (u32 s = path.openSegment + 1; s <= last; ++s) waitForSegment(s);
    const u32 at = path.ringPosition;
    path.ringPosition += d;
    return at;
}

// After the chunk's draw: the segments it moved past are complete.
void closeSegments() {
    const u32 last = (path.ringPosition - 1) / kSegmentVertices;
    for (; path.openSegment < last; ++path.openSegment) fenceSegment(path.openSegment);
}

} // namespace

u32 compileShader(const char* programName, u32 type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        lastBuildLog = infoLog(shader, false);
        logMessage(kLogError, "GPU", "%s %s shader compile failed:\n%s", programName,
                   type == GL_VERTEX_SHADER ? "vertex" : "fragment", lastBuildLog.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

u32 linkProgram(const char* vertexSource, const char* fragmentSource, const char* name) {
    GLuint vs = compileShader(name, GL_VERTEX_SHADER, vertexSource);
    GLuint fs = compileShader(name, GL_FRAGMENT_SHADER, fragmentSource);
    if (vs == 0 || fs == 0) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        lastBuildLog = infoLog(program, true);
        logMessage(kLogError, "GPU", "%s program link failed:\n%s", name, lastBuildLog.c_str());
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void initDrawPath() {
    retainFreedHeap();
    path = DrawPath{};
    // The variant with every input draws any state: it must build. The others are built on
    // first use.
    GeProgram& full = path.programs[kAllInputs];
    full.program = linkVariant(kAllInputs);
    full.built = true;
    // Drawing with a program that did not build would only show garbage.
    if (full.program == 0)
        fatal("The GE program \"ge\" could not be built:\n%s", lastBuildLog.c_str());
    lookUpUniforms(full);

    glGenVertexArrays(1, &path.vao);
    glGenVertexArrays(1, &path.emptyVao);
    glGenBuffers(1, &path.vbo);
    glBindVertexArray(path.vao);
    glBindBuffer(GL_ARRAY_BUFFER, path.vbo);
    if (!mapRing()) {
        // Without a mapped buffer every flush gives the buffer its vertices. Starting it at its
        // full size still matters: with llvmpipe the later flushes cost many times as much a
        // triangle when it starts empty.
        glBufferData(GL_ARRAY_BUFFER, kBufferBytes, nullptr, GL_STREAM_DRAW);
    }
    constexpr GLsizei stride = sizeof(BatchVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(16));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(28));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(32));
    glBindVertexArray(0);
    path.batch.reserve(0x11000);
}

void releaseDrawPath() {
    for (GeProgram& g : path.programs)
        if (g.program) glDeleteProgram(g.program);
    for (GLsync fence : path.segmentFences)
        if (fence != nullptr) glDeleteSync(fence);
    // Deleting the buffer unmaps it.
    if (path.vbo) glDeleteBuffers(1, &path.vbo);
    if (path.vao) glDeleteVertexArrays(1, &path.vao);
    if (path.emptyVao) glDeleteVertexArrays(1, &path.emptyVao);
    path = DrawPath{};
}

BatchVertex* allocBatch(u32 n) {
    const size_t needed = size_t(path.count) + n;
    if (needed > path.batch.size()) {
        size_t capacity = std::max(2 * path.batch.size(), needed + 4096);
        path.batch.resize(capacity);
    }
    BatchVertex* out = path.batch.data() + path.count;
    path.count += n;
    return out;
}

void setDrawState(const DrawState& state) {
    if (path.pendingValid && sameDrawState(path.pending, state)) return;
    flushBatch();
    path.pending = state;
    path.pendingValid = true;
}

void setDrawTarget(bool bound, float renderScale) {
    path.targetBound = bound;
    path.renderScale = renderScale;
}

u64 drawCallCount() { return path.drawCalls; }

bool drawShadowValid() { return path.shadowValid; }

void resetDrawShadow() { path.shadowValid = false; }

void quadDrawState() {
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    resetDrawShadow();
}

void flushBatch() {
    if (path.count == 0) return;
    if (!path.targetBound || !path.pendingValid) {
        path.count = 0;
        return;
    }
    // The vertex array and buffer stay bound from the last full apply: code that binds others
    // forgets the shadow.
    applyDrawState(path.pending);
    const GLenum mode = primitiveMode(path.pending.primitive);
    const u32 unit = path.pending.primitive == 0 ? 3 : path.pending.primitive == 1 ? 2 : 1;
    u32 first = 0;
    while (first < path.count) {
        // Chunks never split a triangle or a line.
        u32 d = std::min(kBufferVertices, path.count - first);
        d -= d % unit;
        if (d == 0) break;
        const BatchVertex* vertices = path.batch.data() + first;
        if (path.ring != nullptr) {
            const u32 at = reserveRing(d);
            std::memcpy(path.ring + size_t(at) * sizeof(BatchVertex), vertices,
                        size_t(d) * sizeof(BatchVertex));
            glDrawArrays(mode, static_cast<GLint>(at), static_cast<GLsizei>(d));
            closeSegments();
        } else {
            // Each chunk respecifies the buffer with its vertices: the driver leaves the old
            // storage to the draws still using it and takes new storage of just this size, so
            // nothing waits. Filling ranges of one large buffer through a map for each chunk cost
            // several times as much a triangle on Mesa's llvmpipe.
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d) * sizeof(BatchVertex),
                         vertices, GL_STREAM_DRAW);
            glDrawArrays(mode, 0, static_cast<GLsizei>(d));
        }
        ++path.drawCalls;
        first += d;
    }
    markCurrentTargetDrawn();
    ++gpuStats.batches;
    path.count = 0;
}

void applyDrawState(const DrawState& s) {
    const s32 anisotropy = host::settings().Anisotropy;
    if (anisotropy != path.anisotropySeen) {
        path.anisotropySeen = anisotropy;
        path.shadowValid = false;
    }
    const bool all = !path.shadowValid;
    const DrawState& o = path.shadow;
    GeProgram& program = programFor(programVariant(s));
#define KT2_CHANGED(field) (all || std::memcmp(&s.field, &o.field, sizeof s.field) != 0)
    if (all || &program != path.programInUse) {
        glUseProgram(program.program);
        path.programInUse = &program;
    }
    if (all) {
        glBindVertexArray(path.vao);
        glBindBuffer(GL_ARRAY_BUFFER, path.vbo);
        glEnable(GL_SCISSOR_TEST);
        glEnable(GL_PROGRAM_POINT_SIZE);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DITHER);
        glActiveTexture(GL_TEXTURE0);
        path.parameterisedTexture = 0;
    }
    if (KT2_CHANGED(scissorX1) || KT2_CHANGED(scissorY1) || KT2_CHANGED(scissorX2) ||
        KT2_CHANGED(scissorY2) || KT2_CHANGED(pointSize)) {
        const int x = std::max<int>(s.scissorX1, 0);
        const int y = std::max<int>(s.scissorY1, 0);
        const int w = std::max<int>(s.scissorX2, x) - x;
        const int h = std::max<int>(s.scissorY2, y) - y;
        const float k = path.renderScale;
        glScissor(static_cast<GLint>(x * k), static_cast<GLint>(y * k), static_cast<GLsizei>(w * k),
                  static_cast<GLsizei>(h * k));
    }
    if (KT2_CHANGED(blendEnable) || KT2_CHANGED(blendEquation) || KT2_CHANGED(blendSrc) ||
        KT2_CHANGED(blendDst) || KT2_CHANGED(logicOp)) {
        enableIf(GL_BLEND, s.blendEnable && s.logicOp == 0);
        if (s.blendEnable) {
            glBlendEquationSeparate(kGlBlendEquations[std::min<u8>(s.blendEquation, 5)],
                                    GL_FUNC_ADD);
            glBlendFuncSeparate(kGlBlendFactors[std::min<u8>(s.blendSrc, 8)],
                                kGlBlendFactors[std::min<u8>(s.blendDst, 8)], GL_ONE, GL_ZERO);
        }
        enableIf(GL_COLOR_LOGIC_OP, s.logicOp != 0);
        if (s.logicOp != 0) glLogicOp(kGlLogicOpBase + ((s.logicOp - 1) & 15));
    }
    if (KT2_CHANGED(depthTest) || KT2_CHANGED(depthFunc) || KT2_CHANGED(depthWrite) ||
        KT2_CHANGED(depthClamp)) {
        enableIf(GL_DEPTH_TEST, s.depthTest);
        glDepthFunc(kGlCompareFunctions[s.depthFunc & 7]);
        glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
        enableIf(GL_DEPTH_CLAMP, s.depthClamp);
    }
    if (KT2_CHANGED(stencilTest) || KT2_CHANGED(stencilFunc) || KT2_CHANGED(stencilRef) ||
        KT2_CHANGED(stencilMask) || KT2_CHANGED(stencilFail) || KT2_CHANGED(stencilDepthFail) ||
        KT2_CHANGED(stencilPass) || KT2_CHANGED(stencilWriteMask)) {
        enableIf(GL_STENCIL_TEST, s.stencilTest);
        glStencilFunc(kGlCompareFunctions[s.stencilFunc & 7], s.stencilRef, s.stencilMask);
        glStencilOp(kGlStencilOps[s.stencilFail & 7], kGlStencilOps[s.stencilDepthFail & 7],
                    kGlStencilOps[s.stencilPass & 7]);
        glStencilMask(s.stencilTest ? s.stencilWriteMask : 0);
    }
    if (KT2_CHANGED(colorMask)) {
        glColorMask((s.colorMask & 1) != 0, (s.colorMask & 2) != 0, (s.colorMask & 4) != 0,
                    (s.colorMask & 8) != 0);
    }
    if (s.texture != 0) {
        // Binding the bound texture again is no free call: with the present thread's context
        // sharing its objects, Mesa revalidates the samplers as for a new texture. Code that
        // binds another texture forgets the shadow.
        if (KT2_CHANGED(texture)) glBindTexture(GL_TEXTURE_2D, s.texture);
        if (s.texture != path.parameterisedTexture || KT2_CHANGED(minFilter) ||
            KT2_CHANGED(magLinear) || KT2_CHANGED(clampS) || KT2_CHANGED(clampT) ||
            KT2_CHANGED(lodBias) || KT2_CHANGED(minLod) || KT2_CHANGED(maxLod) ||
            KT2_CHANGED(sampleTarget)) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, kGlMinFilters[s.minFilter & 7]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                            s.magLinear ? GL_LINEAR : GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                            s.clampS || s.sampleTarget ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                            s.clampT || s.sampleTarget ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, s.lodBias);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.minLod);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.maxLod);
            const bool linear = (s.minFilter & 1) != 0 || s.magLinear;
            const float aniso =
                anisotropy >= 2 && linear && !s.sampleTarget ? float(anisotropy) : 1.0f;
            glTexParameterf(GL_TEXTURE_2D, kMaxAnisotropy, aniso);
            path.parameterisedTexture = s.texture;
        }
    }
    // The uniforms, against the variant's own record.
    const bool allUniforms = !program.uniformsValid;
    const DrawState& ou = program.uniforms;
    const GeUniforms& u = program.u;
#define KT2_UCHANGED(field) (allUniforms || std::memcmp(&s.field, &ou.field, sizeof s.field) != 0)
    if (allUniforms) glUniform1i(u.uTex, 0);
    if (KT2_UCHANGED(texture) || KT2_UCHANGED(texFunc) || KT2_UCHANGED(texAlpha) ||
        KT2_UCHANGED(colorDouble))
        glUniform4i(u.uTexCfg, s.texture != 0, s.texFunc, s.texAlpha, s.colorDouble);
    if (KT2_UCHANGED(useQ) || KT2_UCHANGED(sampleTarget) || KT2_UCHANGED(targetAlphaOne) ||
        KT2_UCHANGED(targetRepeat))
        glUniform4i(u.uTexCfg2, s.useQ, s.sampleTarget, s.targetAlphaOne, s.targetRepeat);
    if (KT2_UCHANGED(rtScale)) glUniform4fv(u.uRtScale, 1, s.rtScale);
    if (KT2_UCHANGED(texEnvColor)) rgbUniform(u.uTexEnv, s.texEnvColor);
    if (KT2_UCHANGED(alphaTest) || KT2_UCHANGED(alphaFunc) || KT2_UCHANGED(alphaRef) ||
        KT2_UCHANGED(alphaMask))
        glUniform4i(u.uAlphaTest, s.alphaTest, s.alphaFunc, s.alphaRef, s.alphaMask);
    if (KT2_UCHANGED(colorTest) || KT2_UCHANGED(colorFunc) || KT2_UCHANGED(colorRef) ||
        KT2_UCHANGED(colorTestMask))
        glUniform4i(u.uColorTest, s.colorTest, s.colorFunc,
                    static_cast<GLint>(s.colorRef & 0xFFFFFF),
                    static_cast<GLint>(s.colorTestMask & 0xFFFFFF));
    if (KT2_UCHANGED(fog) || KT2_UCHANGED(clearMode) || KT2_UCHANGED(secondary) ||
        KT2_UCHANGED(depthRangeTest))
        glUniform4i(u.uMisc, s.fog, s.clearMode, s.secondary, s.depthRangeTest);
    if (KT2_UCHANGED(fogColor)) rgbUniform(u.uFogColor, s.fogColor);
    if (KT2_UCHANGED(shaderSrcMul) || KT2_UCHANGED(shaderDstMul) || KT2_UCHANGED(alphaOut) ||
        KT2_UCHANGED(alphaOutValue))
        glUniform4i(u.uBlend, s.shaderSrcMul, s.shaderDstMul, s.alphaOut, s.alphaOutValue);
    if (KT2_UCHANGED(fixA)) rgbUniform(u.uFixA, s.fixA);
    if (KT2_UCHANGED(fixB)) rgbUniform(u.uFixB, s.fixB);
    if (KT2_UCHANGED(depthMin) || KT2_UCHANGED(depthMax))
        glUniform2f(u.uDepthRange, s.depthMin, s.depthMax);
    if (KT2_UCHANGED(pointSize)) glUniform1f(u.uPointSize, s.pointSize);
#undef KT2_UCHANGED
    program.uniforms = s;
    program.uniformsValid = true;
    if (KT2_CHANGED(pointSize)) glLineWidth(s.pointSize);
#undef KT2_CHANGED
    path.shadow = s;
    path.shadowValid = true;
}

} // namespace kt2rt::gpu

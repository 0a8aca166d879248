// The PRIM command: draw set-up, vertex fetching, primitive assembly and its debug aids.

#include "runtime/gpu/prim_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/clock.h"
#include "runtime/core/env_string.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/frame_dumps.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/gpu/vertex_batch.h"
#include "runtime/gpu/vertex_format.h"

namespace kt2rt::gpu {

namespace {

// Maps depth 0..65535 to 0..2; the user subtracts 1, so 0 becomes -1 and 65535 becomes 1.
constexpr float kDepthScale = 2.0f / 65535.0f;

// Process-wide and only grown, so a PRIM allocates nothing once the largest was seen.
std::vector<u16> rawIndices;
// One entry for each vertex of the PRIM, counted from the lowest index used, so that it points
// straight into vertices.
std::vector<u32> indices;
// Holds the whole span from the lowest to the highest index, including vertices between them that
// no index names.
std::vector<TransformedVertex> vertices;
std::vector<u8> vertexScratch;
TransformState transform;
// The primitives of one PRIM as separate points, lines and triangles, before they are copied into
// the batch.
std::vector<BatchVertex> assembled;

// What prepareDraw keeps between draws.
struct DrawSetup {
    // Compared with the newly bound target and not dereferenced, so it may outlive the target it
    // names.
    const RenderTarget* lastTarget = nullptr;
    TextureBinding binding;
    DrawState state{};
    bool stateBuilt = false;
    bool flatShading = false;
    // -1 turns culling off; 0 and 1 are the low bit of the cull-face register.
    s32 cullFace = -1;
    DrawScale scale;
};
DrawSetup setup;

// Debug aids: the invalid-data warnings, and the trace that a texture address triggers.
constexpr int kInvalidDataWarnings = 10;
constexpr int kTextureTraceFirings = 3;
constexpr u64 kTextureTraceSpacing = 120;
struct TextureTrace {
    bool read = false;
    u32 address = 0; // 0 = off
    u64 after = 0;
    int fired = 0;
    // Starts at a value that no real frame number reaches, so the first match is not taken for a
    // repeat within one frame.
    u64 lastFrame = ~0ull;
};
int invalidDataWarnings = 0;
TextureTrace textureTrace;

inline bool regBit(const GeState& s, u8 command) { return (s.registers[command] & 1) != 0; }

// Level-0 texture address as the registers give it.
u32 textureAddress0(const GeState& s) {
    return (s.argument(kCmdTextureBufferWidth0) & 0xf0000) << 8 |
           (s.argument(kCmdTextureAddress0) & 0xfffff0);
}

u8 stencilFromAlpha(float alpha) {
    // Rounds to the nearest step and clamps: 0.5 gives 127.5 and so 128, and anything above 1
    // gives 255.
    return static_cast<u8>(std::clamp(std::round(alpha * 255.0f), 0.0f, 255.0f));
}

BatchVertex* grow(std::vector<BatchVertex>& out, size_t n) {
    // The resize may move the storage, so the returned pointer is good until the next grow on the
    // same vector. Callers fill their vertices before they ask for more.
    out.resize(out.size() + n);
    return out.data() + out.size() - n;
}

// The provoking vertex's colours, keeping each vertex's own fog byte.
void flatColors(BatchVertex* v, int n, const BatchVertex& provoking) {
    for (int i = 0; i < n; ++i) {
        std::copy_n(provoking.c0, 4, v[i].c0);
        std::copy_n(provoking.c1, 3, v[i].c1);
    }
}

// A w of 0 or less lies at or behind the eye, where dividing by w gives no usable position.
bool dropped(const TransformedVertex& v) { return v.outside || v.clip[3] <= 0.0f; }

// A point or a line end. In through mode it names a whole pixel and goes through that pixel's
// centre, so that it covers the pixel at any render scale instead of straddling the corner of
// four; sprites and triangles keep the corner mapping, which fills whole pixels.
void pointVertex(const PrimSetup& setup, const TransformedVertex& in, BatchVertex& out) {
    toBatchVertex(*setup.transform, setup.scale, in, out);
    if (!setup.transform->through) return;
    // With sx = 2 / 480, an x of 10.0 or 10.7 becomes 10.5 * 2 / 480 - 1 = -0.95625, the centre of
    // pixel 10.
    out.pos[0] = (std::floor(in.clip[0]) + 0.5f) * setup.scale.sx - 1.0f;
    out.pos[1] = (std::floor(in.clip[1]) + 0.5f) * setup.scale.sy - 1.0f;
}

TransformedVertex lerp(const TransformedVertex& p, const TransformedVertex& q, float t) {
    // Blending happens before the division by w, where all these values still vary linearly along
    // the edge. The result's outside flag stays false.
    TransformedVertex r{};
    for (int i = 0; i < 4; ++i) r.clip[i] = p.clip[i] + (q.clip[i] - p.clip[i]) * t;
    for (int i = 0; i < 3; ++i) r.tex[i] = p.tex[i] + (q.tex[i] - p.tex[i]) * t;
    for (int i = 0; i < 4; ++i) r.color[i] = p.color[i] + (q.color[i] - p.color[i]) * t;
    for (int i = 0; i < 3; ++i) r.specular[i] = p.specular[i] + (q.specular[i] - p.specular[i]) * t;
    r.fog = p.fog + (q.fog - p.fog) * t;
    return r;
}

// Winding test on the converted vertices; a zero or NaN area never survives culling.
bool culled(s32 cullFace, const BatchVertex& a, const BatchVertex& b, const BatchVertex& c) {
    if (cullFace < 0) return false;
    const float x0 = a.pos[0] / a.pos[3], y0 = a.pos[1] / a.pos[3];
    const float x1 = b.pos[0] / b.pos[3], y1 = b.pos[1] / b.pos[3];
    const float x2 = c.pos[0] / c.pos[3], y2 = c.pos[1] / c.pos[3];
    // The cross product of (0,0), (1,0), (0,1) is 1, so that triangle is kept for face 1 and
    // culled for face 0. The comparisons are negated so that NaN counts as culled.
    const float cross = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    return cullFace == 0 ? !(cross < 0.0f) : !(cross > 0.0f);
}

void appendTriangle(const PrimSetup& setup, const BatchVertex& a, const BatchVertex& b,
                    const BatchVertex& c, std::vector<BatchVertex>& out) {
    BatchVertex* v = grow(out, 3);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    // The last corner gives the colour. The strip code in assemblePrim relies on this when it
    // swaps the other two.
    if (setup.flatShading) flatColors(v, 3, c);
}

void setColor(BatchVertex& v, u32 c0, u32 c1) {
    for (int i = 0; i < 4; ++i) {
        v.c0[i] = static_cast<u8>(c0 >> (8 * i));
        v.c1[i] = static_cast<u8>(c1 >> (8 * i));
    }
}

void checkTextureTrace() {
    TextureTrace& t = textureTrace;
    // The two variables are read at the first PRIM that gets here, and again after
    // resetPrimDrawForTesting.
    if (!t.read) {
        t.read = true;
        const std::string address = getEnvString("KT2_TRACE_ON_TEX");
        char* end = nullptr;
        const unsigned long parsed = address.empty() ? 0 : std::strtoul(address.c_str(), &end, 16);
        // The text must be hexadecimal to its end; a stray character after the digits leaves the
        // trace off.
        t.address = end != nullptr && *end == 0 ? static_cast<u32>(parsed) : 0;
        t.after = std::strtoull(getEnvString("KT2_TRACE_ON_TEX_AFTER").c_str(), nullptr, 10);
    }
    const GeState& s = geState();
    if (t.address == 0 || t.fired >= kTextureTraceFirings || frameCounter < t.after ||
        !regBit(s, kCmdTextureEnable))
        return;
    // The register address has no bits above 27, so these are masked off the wanted one:
    // 0x48100000 matches 0x08100000. Its low four bits are not masked, so an address that is not a
    // multiple of 16 matches nothing.
    if (textureAddress0(s) != (t.address & 0x0fffffff) || frameCounter == t.lastFrame) return;
    // After firing at frame 1000, the next match counts from frame 1120 on.
    if (t.fired > 0 && frameCounter < t.lastFrame + kTextureTraceSpacing) return;
    t.lastFrame = frameCounter;
    ++t.fired;
    // The trace starts with the next frame because the current one is already partly drawn.
    setTraceStartFrame(frameCounter + 1);
    addDumpFrame(frameCounter + 1);
    logMessage(kLogInfo, "GPU", "texture %08x drawn at frame %llu: tracing frame %llu", t.address,
               static_cast<unsigned long long>(frameCounter),
               static_cast<unsigned long long>(frameCounter + 1));
}

// The two lines a traced PRIM writes: its depth state, then what it draws.
void traceDraw(int type, u32 count) {
    const GeState& s = geState();
    const TransformState& ts = transform;
    float minZ = INFINITY, maxZ = -INFINITY, minX = INFINITY, minY = INFINITY, maxX = -INFINITY,
          maxY = -INFINITY, minU = INFINITY, minV = INFINITY, maxU = -INFINITY, maxV = -INFINITY;
    for (u32 i = 0; i < count; ++i) {
        const TransformedVertex& v = vertices[indices[i]];
        // Through-mode positions are already in screen space, and a w of 0 cannot be divided by;
        // both are printed as they are.
        const bool raw = ts.through || v.clip[3] == 0.0f;
        const float w = raw ? 1.0f : v.clip[3];
        const float z = v.clip[2] / w;
        // The same mapping to the screen as in emitSprite: divide by w, apply the viewport,
        // subtract the offset.
        const float x =
            raw ? v.clip[0]
                : v.clip[0] / w * ts.viewportScale[0] + ts.viewportCenter[0] - ts.offsetX;
        const float y =
            raw ? v.clip[1]
                : v.clip[1] / w * ts.viewportScale[1] + ts.viewportCenter[1] - ts.offsetY;
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        minU = std::min(minU, v.tex[0]);
        maxU = std::max(maxU, v.tex[0]);
        minV = std::min(minV, v.tex[1]);
        maxV = std::max(maxV, v.tex[1]);
    }
    const DrawState& d = setup.state;
    logMessage(
        kLogInfo, "GETRACE",
        "  state zte %u zfunc %u zmask %u ndcZ %.4f..%.4f minz %04x maxz %04x vscz %06x vtz %06x "
        "ate %u atst %06x ste %u ctest %u cmask %06x amask %02x lte %u cull %u logic %u "
        "depthTest(gl) %u func %u write %u",
        s.registers[kCmdDepthTestEnable] & 1, s.registers[kCmdDepthTest] & 7,
        s.registers[kCmdDepthWriteDisable] & 1, minZ, maxZ, s.registers[kCmdMinDepth] & 0xffff,
        s.registers[kCmdMaxDepth] & 0xffff, s.argument(kCmdViewportScaleZ),
        s.argument(kCmdViewportCenterZ), s.registers[kCmdAlphaTestEnable] & 1,
        s.argument(kCmdAlphaTest), s.registers[kCmdStencilTestEnable] & 1,
        s.registers[kCmdColorTestEnable] & 1, s.argument(kCmdColorMask),
        s.registers[kCmdAlphaMask] & 0xff, s.registers[kCmdLightingEnable] & 1,
        s.registers[kCmdCullEnable] & 1, s.registers[kCmdLogicOpEnable] & 1, d.depthTest,
        d.depthFunc, d.depthWrite);
    // Needs a count of at least 1, which drawPrim has checked.
    const TransformedVertex& last = vertices[indices[count - 1]];
    const u32 tsize = s.argument(kCmdTextureSize0);
    const bool textured = regBit(s, kCmdTextureEnable);
    logMessage(
        kLogInfo, "GETRACE",
        "  draw prim %u n %u vtype %06x bbox (%.1f,%.1f)-(%.1f,%.1f) uv (%.4f,%.4f)-(%.4f,%.4f) "
        "col %08x tex %08x fmt %u %dx%d func %x blend %u:%x atest %06x clear %u fb %06x filt %x wrap %x",
        static_cast<unsigned>(type), count, s.argument(kCmdVertexType), minX, minY, maxX, maxY,
        minU, minV, maxU, maxV, packColor(last.color, last.color[3]),
        textured ? textureAddress0(s) : 0, s.registers[kCmdTextureFormat] & 0xf,
        1 << std::min<u32>(tsize & 0xf, 9), 1 << std::min<u32>((tsize >> 8) & 0xf, 9),
        s.argument(kCmdTextureFunction), s.registers[kCmdBlendEnable] & 1,
        s.argument(kCmdBlendMode), regBit(s, kCmdAlphaTestEnable) ? s.argument(kCmdAlphaTest) : 0,
        s.registers[kCmdClearMode] & 1, s.registers[kCmdFramebufferAddress] & 0x1ffff0,
        s.argument(kCmdTextureFilter), s.argument(kCmdTextureWrap));
}

} // namespace

// These three return references to the shared buffers, whose contents change with the next
// fetchPrimVertices.
const std::vector<u32>& primIndices() { return indices; }
const std::vector<TransformedVertex>& primVertices() { return vertices; }
const TransformState& primTransform() { return transform; }

bool fetchPrimVertices(u32 count) {
    const VertexFormat& format = currentVertexFormat();
    GeState& s = geState();
    // A format without any components still counts as one byte, so the length is not 0. The 64-bit
    // type keeps n * size from wrapping before the range check.
    const u64 size = static_cast<u64>(std::max(format.vertexSize, 1));
    u32 lowest = 0;
    u32 n = count;
    u32 start = s.vertexAddress;
    indices.resize(count);
    if (indexFormat(format.vtype) != 0) {
        if (!readIndices(format, count, rawIndices)) return false;
        // Starts at the largest 16-bit index. With indices, count must not be 0, or highest -
        // lowest + 1 would wrap.
        lowest = 0xFFFF;
        u32 highest = 0;
        for (u32 i = 0; i < count; ++i) {
            indices[i] = rawIndices[i];
            lowest = std::min<u32>(lowest, rawIndices[i]);
            highest = std::max<u32>(highest, rawIndices[i]);
        }
        // Reading just the span in use saves work: indices 100, 102, 101 give n = 3 and a start
        // 100 vertices in, and become 0, 2, 1 below.
        n = highest - lowest + 1;
        start = s.vertexAddress + static_cast<u32>(lowest * size);
    } else {
        for (u32 i = 0; i < count; ++i) indices[i] = i;
        // Without indices the address moves past these vertices, so the next PRIM continues there.
        // This happens before the range check, hence also when the fetch then fails. An indexed
        // PRIM leaves the address alone.
        s.vertexAddress += static_cast<u32>(count * size);
    }
    const u64 length = n * size;
    // Refuses spans of 4 GiB or more, which the cast would cut short, and a start with no guest
    // memory behind it.
    if (length > 0xFFFFFFFFu || clampGuestLength(start, static_cast<u32>(length)) == 0)
        return false;
    const u8* bytes = guestBytes(start, static_cast<u32>(length), vertexScratch);
    if (!bytes) return false;

    // The transform is set up after the bytes are known to be readable and stays valid for the
    // assembly that follows in drawPrim.
    setupTransform(transform, format);
    vertices.resize(n);
    transformVertices(transform, format, bytes, n, vertices.data());
    if (lowest != 0)
        for (u32& i : indices) i -= lowest;
    return true;
}

void emitLine(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
              std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    // Lines are not clipped: one unusable end drops the whole line.
    if (!ts.through && (dropped(a) || dropped(b))) return;
    BatchVertex* v = grow(out, 2);
    pointVertex(setup, a, v[0]);
    pointVertex(setup, b, v[1]);
    // The second end gives the colour of the whole line.
    if (setup.flatShading) flatColors(v, 2, v[1]);
}

namespace {

// Batch vertices of the vertices of the triangles being assembled, each converted once however
// many triangles share it.
std::vector<BatchVertex> converted;

// emitTriangle, with the batch vertices of corners that need no clipping taken from ca, cb and cc
// where they are given.
void emitTriangleWith(const PrimSetup& setup, const TransformedVertex& a,
                      const TransformedVertex& b, const TransformedVertex& c, const BatchVertex* ca,
                      const BatchVertex* cb, const BatchVertex* cc, std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    if (!ts.through) {
        // One corner marked outside drops the triangle, whether or not clipping is enabled.
        if (a.outside || b.outside || c.outside) return;
        if (a.clip[3] < 0.0f && b.clip[3] < 0.0f && c.clip[3] < 0.0f) return;
        if (ts.clipEnable) {
            const TransformedVertex* in[3] = {&a, &b, &c};
            int behind = 0;
            // Counts corners in front of the near plane, where z < -w. With all three there
            // nothing is visible; with one or two the triangle is cut at the plane.
            for (const TransformedVertex* v : in) behind += v->clip[2] < -v->clip[3];
            if (behind == 3) return;
            if (behind > 0) {
                // One plane cuts a triangle into at most four points: one corner behind leaves
                // four, two behind leave three.
                TransformedVertex clipped[4];
                int k = 0;
                for (int e = 0; e < 3; ++e) {
                    const TransformedVertex& p = *in[e];
                    const TransformedVertex& q = *in[(e + 1) % 3];
                    const float d = p.clip[2] + p.clip[3];
                    const float dq = q.clip[2] + q.clip[3];
                    // The edges are walked in order, so the cut shape keeps the winding of the
                    // triangle and the culling below still holds.
                    if (d >= 0.0f) clipped[k++] = p;
                    if ((d >= 0.0f) != (dq >= 0.0f) && k < 4)
                        clipped[k++] = lerp(p, q, d / (d - dq));
                }
                BatchVertex v[4];
                for (int i = 0; i < k; ++i) toBatchVertex(ts, setup.scale, clipped[i], v[i]);
                // The cut shape is flat and convex, so the winding of its first three points holds
                // for the rest.
                if (k >= 3 && culled(setup.cullFace, v[0], v[1], v[2])) return;
                // Four points become the triangles 0, 1, 2 and 0, 2, 3.
                for (int i = 2; i < k; ++i) appendTriangle(setup, v[0], v[i - 1], v[i], out);
                return;
            }
        } else if (dropped(a) || dropped(b) || dropped(c)) {
            // With clipping disabled, a corner that cannot be divided by w drops the whole
            // triangle.
            return;
        }
    }
    BatchVertex v[3];
    // Only ca is tested, so a caller gives all three converted corners or none.
    if (ca == nullptr) {
        toBatchVertex(ts, setup.scale, a, v[0]);
        toBatchVertex(ts, setup.scale, b, v[1]);
        toBatchVertex(ts, setup.scale, c, v[2]);
        ca = &v[0];
        cb = &v[1];
        cc = &v[2];
    }
    if (culled(setup.cullFace, *ca, *cb, *cc)) return;
    appendTriangle(setup, *ca, *cb, *cc, out);
}

// The batch vertices of vs[0] up to the highest index, in converted.
const BatchVertex* convertIndexed(const PrimSetup& setup, const u32* idx, u32 count,
                                  const TransformedVertex* vs) {
    u32 n = 0;
    // Covers the highest index in use. Vertices at or behind the eye are converted too, but the
    // checks in emitTriangleWith come before their converted form is used.
    for (u32 i = 0; i < count; ++i) n = std::max(n, idx[i] + 1);
    // The buffer only grows, and the pointer returned from it lasts until the next call.
    if (converted.size() < n) converted.resize(n);
    for (u32 i = 0; i < n; ++i) toBatchVertex(*setup.transform, setup.scale, vs[i], converted[i]);
    return converted.data();
}

} // namespace

void emitTriangle(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                  const TransformedVertex& c, std::vector<BatchVertex>& out) {
    emitTriangleWith(setup, a, b, c, nullptr, nullptr, nullptr, out);
}

void emitSprite(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                std::vector<BatchVertex>& out) {
    // A sprite is two opposite corners turned into two triangles. Colour, fog and depth come from
    // the second corner, and neither culling nor flat shading applies.
    const TransformState& ts = *setup.transform;
    float xa, ya, xb, yb, depth, ua, va, ub, vb;
    if (ts.through) {
        xa = a.clip[0];
        ya = a.clip[1];
        xb = b.clip[0];
        yb = b.clip[1];
        depth = b.clip[2];
        // Through-mode coordinates are in texels: 64 in a texture 128 wide becomes 0.5.
        ua = a.tex[0] * setup.scale.su;
        va = a.tex[1] * setup.scale.sv;
        ub = b.tex[0] * setup.scale.su;
        vb = b.tex[1] * setup.scale.sv;
    } else {
        if (a.outside || b.outside || a.clip[3] == 0.0f || b.clip[3] == 0.0f) return;
        auto screen = [&](const TransformedVertex& v, int axis, float offset) {
            return v.clip[axis] / v.clip[3] * ts.viewportScale[axis] + ts.viewportCenter[axis] -
                   offset;
        };
        xa = screen(a, 0, ts.offsetX);
        ya = screen(a, 1, ts.offsetY);
        xb = screen(b, 0, ts.offsetX);
        yb = screen(b, 1, ts.offsetY);
        // The second corner's depth is held within the 16-bit range.
        depth = std::clamp(screen(b, 2, 0.0f), 0.0f, 65535.0f);
        // The third texture coordinate is a divisor, and a 0 there is taken as 1. The division is
        // done here because the corners are emitted with 1 in its place.
        const float qa = a.tex[2] == 0.0f ? 1.0f : a.tex[2];
        const float qb = b.tex[2] == 0.0f ? 1.0f : b.tex[2];
        ua = a.tex[0] / qa;
        va = a.tex[1] / qa;
        ub = b.tex[0] / qb;
        vb = b.tex[1] / qb;
    }
    // Corners (x_b, y_a) and (x_a, y_b) take the texture of the opposite diagonal when the
    // rectangle was given from its other pair of corners: the texture turns with it.
    const bool swap = (xb > xa && ya > yb) || (xa > xb && yb > ya);
    const float ubya = swap ? ua : ub, vbya = swap ? vb : va;
    const float uayb = swap ? ub : ua, vayb = swap ? va : vb;
    const u32 c0 = packColor(b.color, b.color[3]);
    const u32 c1 = packColor(b.specular, b.fog);
    const float z = depth * kDepthScale - 1.0f;
    auto corner = [&](BatchVertex& v, float x, float y, float u, float t) {
        v.pos[0] = x * setup.scale.sx - 1.0f;
        v.pos[1] = y * setup.scale.sy - 1.0f;
        v.pos[2] = z;
        // The positions are already divided, so w is 1 and the texture is spread evenly over the
        // rectangle.
        v.pos[3] = 1.0f;
        v.tex[0] = u;
        v.tex[1] = t;
        v.tex[2] = 1.0f;
        setColor(v, c0, c1);
    };
    // Both triangles share the diagonal from b to a.
    BatchVertex* v = grow(out, 6);
    corner(v[0], xb, yb, ub, vb);
    corner(v[1], xb, ya, ubya, vbya);
    corner(v[2], xa, ya, ua, va);
    corner(v[3], xb, yb, ub, vb);
    corner(v[4], xa, ya, ua, va);
    corner(v[5], xa, yb, uayb, vayb);
}

void assemblePrim(const PrimSetup& setup, int type, const u32* idx, u32 count,
                  const TransformedVertex* vs, std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    switch (type) {
    case 0:
        for (u32 i = 0; i < count; ++i) {
            const TransformedVertex& v = vs[idx[i]];
            // A point with no usable position is skipped by itself; the points around it are still
            // drawn.
            if (ts.through || (!v.outside && v.clip[3] > 0.0f))
                pointVertex(setup, v, *grow(out, 1));
        }
        break;
    case 1:
        // Lines take vertices in pairs and ignore an odd one at the end: five vertices give two
        // lines.
        for (u32 i = 1; i < count; i += 2) emitLine(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    case 2:
        // A line strip of n vertices gives n - 1 separate lines, with the inner vertices written
        // twice.
        for (u32 i = 1; i < count; ++i) emitLine(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    case 6:
        for (u32 i = 1; i < count; i += 2) emitSprite(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    default: {
        // Triangles, strips and fans share vertices between triangles.
        if (count < 3) break;
        // Converted before the loops, so that a vertex shared by several strip or fan triangles is
        // worked out once.
        const BatchVertex* cv = convertIndexed(setup, idx, count, vs);
        auto triangle = [&](u32 a, u32 b, u32 c) {
            emitTriangleWith(setup, vs[a], vs[b], vs[c], cv + a, cv + b, cv + c, out);
        };
        if (type == 4) {
            for (u32 i = 2; i < count; ++i) {
                // Neighbouring strip triangles wind in opposite directions, so the odd ones swap
                // their first two corners: vertices 0 to 3 give (0,1,2) and (2,1,3). The newest
                // vertex stays last and keeps giving the flat colour.
                if (i % 2 == 0) triangle(idx[i - 2], idx[i - 1], idx[i]);
                else triangle(idx[i - 1], idx[i - 2], idx[i]);
            }
        } else if (type == 5) {
            // Fan triangles share the first vertex.
            for (u32 i = 2; i < count; ++i) triangle(idx[0], idx[i - 1], idx[i]);
        } else {
            // Any type not handled above is read as a plain list of triangles; seven vertices give
            // two, and the last vertex is ignored.
            for (u32 i = 2; i < count; i += 3) triangle(idx[i - 2], idx[i - 1], idx[i]);
        }
        break;
    }
    }
}

bool prepareDraw(int type) {
    GeState& s = geState();
    u64 started = nowMicros();
    // The order of the steps matters: a new target marks texture and state as dirty, a texture
    // lookup marks the state as dirty, and the state is built last from both.
    const RenderTarget* target = bindRenderTarget();
    u64 now = nowMicros();
    gpuStats.fbUs += now - started;
    if (target != setup.lastTarget) {
        setup.lastTarget = target;
        s.dirty |= kDirtyDrawState | kDirtyTexture;
    }
    // Clear mode draws without a texture even when texturing is enabled.
    const bool texturing = regBit(s, kCmdTextureEnable) && !regBit(s, kCmdClearMode);
    if ((s.dirty & kDirtyTexture) != 0) {
        started = now;
        // Starting from an empty binding keeps an untextured draw from using the previous texture
        // or its size.
        setup.binding = TextureBinding{};
        if (texturing) lookupTexture(setup.binding);
        gpuStats.texUs += nowMicros() - started;
        // The texture is settled, but the draw state holds its name and scales and so has to be
        // built again.
        s.dirty = (s.dirty & ~kDirtyTexture) | kDirtyDrawState;
    }
    const u8 primitive = primClass(type);
    if ((s.dirty & kDirtyDrawState) != 0 || !setup.stateBuilt ||
        setup.state.primitive != primitive) {
        // The texture flag may have been used up while texturing was off. If texturing is on by
        // now and nothing is bound, the lookup is made here.
        if (texturing && setup.binding.texture == 0) lookupTexture(setup.binding);
        const TextureBinding& b = setup.binding;
        DrawInputs inputs;
        inputs.renderScale = static_cast<float>(renderScale());
        inputs.texture = b.texture;
        inputs.levels = b.levels;
        inputs.isRenderTarget = b.isRenderTarget;
        inputs.rtAlphaOne = b.rtAlphaOne;
        inputs.scaleU = b.scaleU;
        inputs.scaleV = b.scaleV;
        inputs.offsetU = b.offsetU;
        inputs.offsetV = b.offsetV;
        buildDrawState(setup.state, primitive, inputs);
        s.dirty &= ~kDirtyDrawState;
        setup.stateBuilt = true;
    }
    // Turns pixels into -1..1: with a width of 480, x = 240 gives 240 * 2 / 480 - 1 = 0. Without a
    // target the screen size stands in.
    setup.scale.sx = target ? 2.0f / static_cast<float>(std::max(target->width, 1)) : 2.0f / 480.0f;
    setup.scale.sy =
        target ? 2.0f / static_cast<float>(std::max(target->height, 1)) : 2.0f / 272.0f;
    // At least 1, so an empty binding does not divide by 0.
    setup.scale.su = 1.0f / static_cast<float>(std::max(setup.binding.width, 1));
    setup.scale.sv = 1.0f / static_cast<float>(std::max(setup.binding.height, 1));
    setup.flatShading = !regBit(s, kCmdShadeMode);
    // Clear mode also turns culling off.
    setup.cullFace = regBit(s, kCmdCullEnable) && !regBit(s, kCmdClearMode)
                         ? static_cast<s32>(s.registers[kCmdCullFace] & 1)
                         : -1;
    return target != nullptr;
}

// The state itself, not a copy: a change made through it lasts until prepareDraw builds the state
// again.
DrawState& currentDrawState() { return setup.state; }

PrimSetup currentPrimSetup() {
    // The transform is not filled in; the caller sets it before handing the result to the emit
    // functions, which dereference it.
    PrimSetup p;
    p.scale = setup.scale;
    p.flatShading = setup.flatShading;
    p.cullFace = setup.cullFace;
    return p;
}

void appendToBatch(const std::vector<BatchVertex>& v) {
    if (v.empty()) return;
    // The vertices are copied as raw bytes into room taken from the current batch.
    std::memcpy(allocBatch(static_cast<u32>(v.size())), v.data(), v.size() * sizeof(BatchVertex));
}

void drawPrim(u32 argument) {
    const u32 count = primCount(argument);
    if (count == 0) return;
    const int type = primType(argument);
    // The command is counted even if no target or unreadable vertices stop it below.
    ++gpuStats.prims;
    gpuStats.verts += count;
    if (!prepareDraw(type)) return;

    const u64 started = nowMicros();
    if (!fetchPrimVertices(count)) {
        // At most ten warnings are logged, so a game that keeps sending bad addresses does not
        // flood the log.
        if (invalidDataWarnings < kInvalidDataWarnings) {
            ++invalidDataWarnings;
            logMessage(kLogWarning, "GE", "PRIM with invalid vertex/index data (v=%08x i=%08x)",
                       geState().vertexAddress, geState().indexAddress);
        }
        gpuStats.vtxUs += nowMicros() - started;
        return;
    }
    const GeState& s = geState();
    // Clear mode writes the stencil (the framebuffer alpha) from the last vertex.
    if (regBit(s, kCmdClearMode))
        setup.state.stencilRef = stencilFromAlpha(vertices[indices[count - 1]].color[3]);
    // The state is set before vertices are appended, so that they are batched under it. The
    // clear-mode stencil value above has to be in it by then.
    setDrawState(setup.state);
    checkTextureTrace();
    if (s.traceActive) traceDraw(type, count);

    PrimSetup p = currentPrimSetup();
    p.transform = &transform;
    // Clearing keeps the capacity, so later PRIMs reuse the storage.
    assembled.clear();
    assemblePrim(p, type, indices.data(), count, vertices.data(), assembled);
    appendToBatch(assembled);
    gpuStats.vtxUs += nowMicros() - started;
}

void resetPrimDrawForTesting() {
    // The next prepareDraw builds its state again, since stateBuilt is false. The vertex buffers
    // are left, because each fetch overwrites what it uses.
    setup = DrawSetup{};
    invalidDataWarnings = 0;
    textureTrace = TextureTrace{};
}

} // namespace kt2rt::gpu

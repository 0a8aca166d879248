// PRIM vertex fetching and primitive assembly.

#include "runtime/gpu/prim_draw.h"

#include <algorithm>
#include <cmath>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_format.h"

namespace kt2rt::gpu {

namespace {

constexpr float kDepthScale = 2.0f / 65535.0f;

// Process-wide and only grown, so a PRIM allocates nothing once the largest was seen.
std::vector<u16> rawIndices;
std::vector<u32> indices;
std::vector<TransformedVertex> vertices;
std::vector<u8> vertexScratch;
TransformState transform;

BatchVertex* grow(std::vector<BatchVertex>& out, size_t n) {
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

bool dropped(const TransformedVertex& v) { return v.outside || v.clip[3] <= 0.0f; }

TransformedVertex lerp(const TransformedVertex& p, const TransformedVertex& q, float t) {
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
    const float cross = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    return cullFace == 0 ? !(cross < 0.0f) : !(cross > 0.0f);
}

void appendTriangle(const PrimSetup& setup, const BatchVertex& a, const BatchVertex& b,
                    const BatchVertex& c, std::vector<BatchVertex>& out) {
    BatchVertex* v = grow(out, 3);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    if (setup.flatShading) flatColors(v, 3, c);
}

void setColor(BatchVertex& v, u32 c0, u32 c1) {
    for (int i = 0; i < 4; ++i) {
        v.c0[i] = static_cast<u8>(c0 >> (8 * i));
        v.c1[i] = static_cast<u8>(c1 >> (8 * i));
    }
}

} // namespace

const std::vector<u32>& primIndices() { return indices; }
const std::vector<TransformedVertex>& primVertices() { return vertices; }
const TransformState& primTransform() { return transform; }

bool fetchPrimVertices(u32 count) {
    const VertexFormat& format = currentVertexFormat();
    GeState& s = geState();
    const u64 size = static_cast<u64>(std::max(format.vertexSize, 1));
    u32 lowest = 0;
    u32 n = count;
    u32 start = s.vertexAddress;
    indices.resize(count);
    if (indexFormat(format.vtype) != 0) {
        if (!readIndices(format, count, rawIndices)) return false;
        lowest = 0xFFFF;
        u32 highest = 0;
        for (u32 i = 0; i < count; ++i) {
            indices[i] = rawIndices[i];
            lowest = std::min<u32>(lowest, rawIndices[i]);
            highest = std::max<u32>(highest, rawIndices[i]);
        }
        n = highest - lowest + 1;
        start = s.vertexAddress + static_cast<u32>(lowest * size);
    } else {
        for (u32 i = 0; i < count; ++i) indices[i] = i;
        s.vertexAddress += static_cast<u32>(count * size);
    }
    const u64 length = n * size;
    if (length > 0xFFFFFFFFu || clampGuestLength(start, static_cast<u32>(length)) == 0) return false;
    const u8* bytes = guestBytes(start, static_cast<u32>(length), vertexScratch);
    if (!bytes) return false;

    setupTransform(transform, format);
    vertices.resize(n);
    DecodedVertex decoded{};
    for (u32 i = 0; i < n; ++i) {
        readMorphedVertex(format, bytes + i * size, decoded);
        transformVertex(transform, decoded, format.colorFormat != 0, vertices[i]);
    }
    if (lowest != 0)
        for (u32& i : indices) i -= lowest;
    return true;
}

void emitLine(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
              std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    if (!ts.through && (dropped(a) || dropped(b))) return;
    BatchVertex* v = grow(out, 2);
    toBatchVertex(ts, setup.scale, a, v[0]);
    toBatchVertex(ts, setup.scale, b, v[1]);
    if (setup.flatShading) flatColors(v, 2, v[1]);
}

void emitTriangle(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                  const TransformedVertex& c, std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    if (!ts.through) {
        if (a.outside || b.outside || c.outside) return;
        if (a.clip[3] < 0.0f && b.clip[3] < 0.0f && c.clip[3] < 0.0f) return;
        if (ts.clipEnable) {
            const TransformedVertex* in[3] = {&a, &b, &c};
            int behind = 0;
            for (const TransformedVertex* v : in) behind += v->clip[2] < -v->clip[3];
            if (behind == 3) return;
            if (behind > 0) {
                TransformedVertex clipped[4];
                int k = 0;
                for (int e = 0; e < 3; ++e) {
                    const TransformedVertex& p = *in[e];
                    const TransformedVertex& q = *in[(e + 1) % 3];
                    const float d = p.clip[2] + p.clip[3];
                    const float dq = q.clip[2] + q.clip[3];
                    if (d >= 0.0f) clipped[k++] = p;
                    if ((d >= 0.0f) != (dq >= 0.0f) && k < 4) clipped[k++] = lerp(p, q, d / (d - dq));
                }
                BatchVertex v[4];
                for (int i = 0; i < k; ++i) toBatchVertex(ts, setup.scale, clipped[i], v[i]);
                if (k >= 3 && culled(setup.cullFace, v[0], v[1], v[2])) return;
                for (int i = 2; i < k; ++i) appendTriangle(setup, v[0], v[i - 1], v[i], out);
                return;
            }
        } else if (dropped(a) || dropped(b) || dropped(c)) {
            return;
        }
    }
    BatchVertex v[3];
    toBatchVertex(ts, setup.scale, a, v[0]);
    toBatchVertex(ts, setup.scale, b, v[1]);
    toBatchVertex(ts, setup.scale, c, v[2]);
    if (culled(setup.cullFace, v[0], v[1], v[2])) return;
    appendTriangle(setup, v[0], v[1], v[2], out);
}

void emitSprite(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                std::vector<BatchVertex>& out) {
    const TransformState& ts = *setup.transform;
    float xa, ya, xb, yb, depth, ua, va, ub, vb;
    if (ts.through) {
        xa = a.clip[0];
        ya = a.clip[1];
        xb = b.clip[0];
        yb = b.clip[1];
        depth = b.clip[2];
        ua = a.tex[0] * setup.scale.su;
        va = a.tex[1] * setup.scale.sv;
        ub = b.tex[0] * setup.scale.su;
        vb = b.tex[1] * setup.scale.sv;
    } else {
        if (a.outside || b.outside || a.clip[3] == 0.0f || b.clip[3] == 0.0f) return;
        auto screen = [&](const TransformedVertex& v, int axis, float offset) {
            return v.clip[axis] / v.clip[3] * ts.viewportScale[axis] + ts.viewportCenter[axis] - offset;
        };
        xa = screen(a, 0, ts.offsetX);
        ya = screen(a, 1, ts.offsetY);
        xb = screen(b, 0, ts.offsetX);
        yb = screen(b, 1, ts.offsetY);
        depth = std::clamp(screen(b, 2, 0.0f), 0.0f, 65535.0f);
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
        v.pos[3] = 1.0f;
        v.tex[0] = u;
        v.tex[1] = t;
        v.tex[2] = 1.0f;
        setColor(v, c0, c1);
    };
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
            if (ts.through || (!v.outside && v.clip[3] > 0.0f)) toBatchVertex(ts, setup.scale, v, *grow(out, 1));
        }
        break;
    case 1:
        for (u32 i = 1; i < count; i += 2) emitLine(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    case 2:
        for (u32 i = 1; i < count; ++i) emitLine(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    case 4:
        for (u32 i = 2; i < count; ++i) {
            if (i % 2 == 0) emitTriangle(setup, vs[idx[i - 2]], vs[idx[i - 1]], vs[idx[i]], out);
            else emitTriangle(setup, vs[idx[i - 1]], vs[idx[i - 2]], vs[idx[i]], out);
        }
        break;
    case 5:
        for (u32 i = 2; i < count; ++i) emitTriangle(setup, vs[idx[0]], vs[idx[i - 1]], vs[idx[i]], out);
        break;
    case 6:
        for (u32 i = 1; i < count; i += 2) emitSprite(setup, vs[idx[i - 1]], vs[idx[i]], out);
        break;
    default:
        for (u32 i = 2; i < count; i += 3) emitTriangle(setup, vs[idx[i - 2]], vs[idx[i - 1]], vs[idx[i]], out);
        break;
    }
}

} // namespace kt2rt::gpu

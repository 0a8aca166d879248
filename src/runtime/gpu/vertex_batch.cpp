#include "runtime/gpu/vertex_batch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/gpu/ge_state.h"

// The run is read a chunk at a time into columns (readVertexColumns) and then transformed four
// vertices at a time in vectors of four lanes. Every lane does the very operations transformVertex
// does, in the same order, so that the results are the same bits; what transformVertex decides
// with a branch per vertex is a per-lane select here. The vectors are the compiler's generic ones:
// SSE on x86-64 and plain code on other machines.

namespace kt2rt::gpu {
namespace {

using F4 = float __attribute__((vector_size(16)));
using M4 = s32 __attribute__((vector_size(16)));

constexpr u8 kCmdTexShade = 0xC1;

static_assert(offsetof(TransformedVertex, clip) == 0 && offsetof(TransformedVertex, tex) == 16 &&
                  offsetof(TransformedVertex, color) == 28 && offsetof(TransformedVertex, specular) == 44 &&
                  offsetof(TransformedVertex, fog) == 56 && offsetof(TransformedVertex, outside) == 60 &&
                  sizeof(TransformedVertex) == 64,
              "the group store writes TransformedVertex as sixteen 4-byte lanes");

// Repeats vertex n - 1 up to the end of its group of four in the rows that were read, so that
// every lane computes on a real vertex.
void padGroup(const VertexFormat& f, u32 n, VertexColumns& c) {
    auto pad = [n](float* row) {
        for (u32 i = n; i % 4 != 0; ++i) row[i] = row[n - 1];
    };
    for (int k = 0; k < 3; ++k) {
        pad(c.position[k]);
        pad(c.normal[k]);
    }
    pad(c.uv[0]);
    pad(c.uv[1]);
    if (f.colorFormat != 0)
        for (float* row : c.color) pad(row);
    for (int k = 0; k < f.weightCount; ++k) pad(c.weights[k]);
}

// The lane operations. maxOf, minOf and clamp01 pick as std::max, std::min and std::clamp do,
// NaN included.
inline F4 splat(float v) { return F4{v, v, v, v}; }
inline F4 lanes(const float* row) {
    F4 v;
    std::memcpy(&v, row, sizeof v);
    return v;
}
inline F4 pick(M4 m, F4 a, F4 b) { return m ? a : b; }
inline F4 maxOf(F4 a, F4 b) { return a < b ? b : a; }
inline F4 minOf(F4 a, F4 b) { return b < a ? b : a; }
inline F4 clamp01(F4 v) { return minOf(maxOf(v, splat(0.0f)), splat(1.0f)); }
inline F4 sqrt4(F4 v) {
#if defined(__SSE2__)
    return _mm_sqrt_ps(v);
#else
    return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

struct V3 {
    F4 x, y, z;
};

inline V3 splat3(const float v[3]) { return {splat(v[0]), splat(v[1]), splat(v[2])}; }
inline F4 dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 point4x3(const float m[12], const V3& p) {
    return {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9], p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
            p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
}
inline V3 direction4x3(const float m[12], const V3& p) {
    return {p.x * m[0] + p.y * m[3] + p.z * m[6], p.x * m[1] + p.y * m[4] + p.z * m[7],
            p.x * m[2] + p.y * m[5] + p.z * m[8]};
}
inline void normalize(V3& v) {
    F4 len2 = dot(v, v);
    M4 positive = len2 > splat(0.0f);
    F4 inv = splat(1.0f) / sqrt4(len2);
    v.x = pick(positive, v.x * inv, v.x);
    v.y = pick(positive, v.y * inv, v.y);
    v.z = pick(positive, v.z * inv, v.z);
}

// base^exponent as the lighting terms take it: 1 for an exponent of 0 or below, 0 where the base
// is 0 or below, whole exponents up to 64 multiplied out.
F4 power(F4 base, float exponent) {
    if (exponent <= 0.0f) return splat(1.0f);
    M4 positive = base > splat(0.0f);
    F4 result = splat(1.0f);
    if (exponent <= 64.0f && exponent == static_cast<float>(static_cast<int>(exponent))) {
        F4 square = base;
        for (int e = static_cast<int>(exponent); e != 0; e >>= 1) {
            if (e & 1) result *= square;
            square *= square;
        }
    } else {
        for (int i = 0; i < 4; ++i)
            if (positive[i]) result[i] = std::pow(base[i], exponent);
    }
    return pick(positive, result, splat(0.0f));
}

void lightGroup(const TransformState& ts, const V3& pw, const V3& nw, const F4 vertexColor[4], F4 color[4],
                F4 specularOut[3]) {
    F4 ambient[4];
    F4 diffuse[3];
    F4 specular[3];
    for (int k = 0; k < 4; ++k)
        ambient[k] = (ts.materialUpdate & 1) ? vertexColor[k] : splat(ts.materialAmbient[k]);
    for (int k = 0; k < 3; ++k) {
        diffuse[k] = (ts.materialUpdate & 2) ? vertexColor[k] : splat(ts.materialDiffuse[k]);
        specular[k] = (ts.materialUpdate & 4) ? vertexColor[k] : splat(ts.materialSpecular[k]);
    }
    F4 c[3];
    for (int k = 0; k < 3; ++k) c[k] = ts.emissive[k] + ambient[k] * ts.ambientLight[k];
    const F4 alpha = ts.ambientLight[3] * ambient[3];
    F4 sum[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};

    for (const LightState& l : ts.lights) {
        if (!l.enabled) continue;
        F4 att = splat(1.0f);
        V3 L = splat3(l.position);
        if (!l.directional) {
            L = {L.x - pw.x, L.y - pw.y, L.z - pw.z};
            F4 d = sqrt4(dot(L, L));
            M4 apart = d > splat(0.0f);
            F4 inv = splat(1.0f) / d;
            L.x = pick(apart, L.x * inv, splat(0.0f));
            L.y = pick(apart, L.y * inv, splat(0.0f));
            L.z = pick(apart, L.z * inv, splat(1.0f));
            F4 denom = l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d;
            att = pick(denom > splat(0.0f), clamp01(splat(1.0f) / denom), splat(0.0f));
            if (l.spot) {
                F4 t = dot(L, splat3(l.direction));
                att = pick(t >= splat(l.spotCutoff), att * power(t, l.spotExponent), splat(0.0f));
            }
        }
        F4 ndotl = dot(nw, L);
        if (l.poweredDiffuse) ndotl = power(ndotl, ts.specularPower);
        const F4 f = maxOf(splat(0.0f), ndotl);
        for (int k = 0; k < 3; ++k) c[k] += (l.diffuse[k] * diffuse[k] * f + ambient[k] * l.ambient[k]) * att;
        if (l.specular) {
            V3 h = {L.x + ts.eyeDir[0], L.y + ts.eyeDir[1], L.z + ts.eyeDir[2]};
            normalize(h);
            const F4 k = power(dot(nw, h), ts.specularPower);
            const M4 lit = (ndotl >= splat(0.0f)) & (k > splat(0.0f));
            for (int i = 0; i < 3; ++i)
                sum[i] = pick(lit, sum[i] + l.specularColor[i] * specular[i] * k * att, sum[i]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (ts.separateSpecular) {
            specularOut[k] = minOf(splat(1.0f), sum[k]);
        } else {
            c[k] += sum[k];
            specularOut[k] = splat(0.0f);
        }
        color[k] = clamp01(c[k]);
    }
    color[3] = clamp01(alpha);
}

// Per-run inputs that transformVertex reads from the GE state for every vertex.
struct RunInputs {
    const GeState* state;
    bool hasColor;
    int envLight[2]; // the light for u and for v in environment mapping
};

// Four vertices from the columns at i, as sixteen lanes per vertex in TransformedVertex order.
void transformGroup(const TransformState& ts, const RunInputs& in, const VertexColumns& col, u32 i,
                    F4 r[16]) {
    const GeState& s = *in.state;
    F4 base[4];
    for (int k = 0; k < 4; ++k)
        base[k] = in.hasColor ? lanes(col.color[k] + i) : splat(ts.materialAmbient[k]);
    V3 p = {lanes(col.position[0] + i), lanes(col.position[1] + i), lanes(col.position[2] + i)};
    V3 n = {lanes(col.normal[0] + i), lanes(col.normal[1] + i), lanes(col.normal[2] + i)};
    if (ts.skinning) {
        V3 sp = {splat(0.0f), splat(0.0f), splat(0.0f)};
        V3 sn = sp;
        const int bones = std::min(ts.boneCount, 8);
        for (int k = 0; k < bones; ++k) {
            const F4 w = lanes(col.weights[k] + i);
            const M4 used = w != splat(0.0f);
            const V3 tp = point4x3(s.boneMatrices + 12 * k, p);
            const V3 tn = direction4x3(s.boneMatrices + 12 * k, n);
            sp = {pick(used, sp.x + w * tp.x, sp.x), pick(used, sp.y + w * tp.y, sp.y),
                  pick(used, sp.z + w * tp.z, sp.z)};
            sn = {pick(used, sn.x + w * tn.x, sn.x), pick(used, sn.y + w * tn.y, sn.y),
                  pick(used, sn.z + w * tn.z, sn.z)};
        }
        p = sp;
        n = sn;
    }
    if (ts.reverseNormals) n = {-n.x, -n.y, -n.z};

    const float* m = ts.worldViewProj;
    for (int j = 0; j < 4; ++j) r[j] = p.x * m[j] + p.y * m[4 + j] + p.z * m[8 + j] + m[12 + j];
    const F4 w = r[3];
    const F4 invW = splat(1.0f) / w;
    const F4 sx = r[0] * invW * ts.viewportScale[0] + ts.viewportCenter[0];
    const F4 sy = r[1] * invW * ts.viewportScale[1] + ts.viewportCenter[1];
    const F4 sz = r[2] * invW * ts.viewportScale[2] + ts.viewportCenter[2];
    const M4 inside =
        (sx >= splat(0.0f)) & (sx < splat(4096.0f)) & (sy >= splat(0.0f)) & (sy < splat(4096.0f));
    M4 outside =
        ts.clipEnable ? ~inside & ~(r[2] < -w) : ~inside | (sz < splat(0.0f)) | (sz >= splat(65536.0f));
    const M4 none = {0, 0, 0, 0};
    outside = (w == splat(0.0f)) ? (ts.clipEnable ? none : ~none) : outside;

    V3 pw = {splat(0.0f), splat(0.0f), splat(0.0f)};
    V3 nw = {splat(0.0f), splat(0.0f), splat(1.0f)};
    if (ts.lighting || ts.texMapMode == 2) {
        pw = point4x3(s.worldMatrix, p);
        nw = direction4x3(s.worldMatrix, n);
        normalize(nw);
    }

    r[14] = splat(1.0f);
    if (ts.fog) {
        const float* wv = ts.worldView;
        const F4 ez = p.x * wv[2] + p.y * wv[6] + p.z * wv[10] + wv[14];
        r[14] = clamp01((ez + ts.fogEnd) * ts.fogSlope);
    }

    switch (ts.texMapMode) {
    case 1: {
        V3 src = p;
        if (ts.texMatrixSource == 1) {
            src = {lanes(col.uv[0] + i), lanes(col.uv[1] + i), splat(0.0f)};
        } else if (ts.texMatrixSource >= 2) {
            src = n;
            if (ts.texMatrixSource == 2) normalize(src);
        }
        const V3 t = point4x3(s.texgenMatrix, src);
        r[4] = t.x;
        r[5] = t.y;
        r[6] = t.z;
        break;
    }
    case 2:
        for (int c = 0; c < 2; ++c) {
            const LightState& l = ts.lights[in.envLight[c]];
            V3 L = splat3(l.position);
            if (!l.directional) {
                L = {L.x - pw.x, L.y - pw.y, L.z - pw.z};
                normalize(L);
            }
            if (l.specular) {
                L = {L.x + ts.eyeDir[0], L.y + ts.eyeDir[1], L.z + ts.eyeDir[2]};
                normalize(L);
            }
            r[4 + c] = (dot(L, nw) + 1.0f) * 0.5f;
        }
        r[6] = splat(1.0f);
        break;
    default:
        r[4] = lanes(col.uv[0] + i) * ts.uScale + ts.uOffset;
        r[5] = lanes(col.uv[1] + i) * ts.vScale + ts.vOffset;
        r[6] = splat(1.0f);
    }

    F4 color[4];
    F4 specular[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};
    if (ts.lighting) {
        lightGroup(ts, pw, nw, base, color, specular);
    } else {
        std::copy(base, base + 4, color);
    }
    for (int k = 0; k < 4; ++k) r[7 + k] = color[k];
    for (int k = 0; k < 3; ++k) r[11 + k] = specular[k];
    // The flag as a byte of 0 or 1 followed by three zero bytes of padding.
    const M4 flag = outside & M4{1, 1, 1, 1};
    std::memcpy(&r[15], &flag, sizeof flag);
}

// Lane j of r[0..15] is vertex j: four 4 x 4 transposes give each vertex's 64 bytes.
void storeGroup(const F4 r[16], TransformedVertex* out, u32 count) {
    alignas(16) F4 rows[4][4];
    for (int b = 0; b < 4; ++b) {
        const F4 a = r[4 * b], c = r[4 * b + 1], e = r[4 * b + 2], g = r[4 * b + 3];
        const F4 t0 = __builtin_shufflevector(a, c, 0, 4, 1, 5);
        const F4 t1 = __builtin_shufflevector(a, c, 2, 6, 3, 7);
        const F4 t2 = __builtin_shufflevector(e, g, 0, 4, 1, 5);
        const F4 t3 = __builtin_shufflevector(e, g, 2, 6, 3, 7);
        rows[0][b] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        rows[1][b] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        rows[2][b] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        rows[3][b] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
    for (u32 j = 0; j < count; ++j)
        std::memcpy(static_cast<void*>(out + j), rows[j], sizeof(TransformedVertex));
}

} // namespace

void transformVertices(const TransformState& ts, const VertexFormat& format, const u8* bytes, u32 count,
                       TransformedVertex* out) {
    const bool hasColor = format.colorFormat != 0;
    if (ts.through) {
        // Nothing to compute: the per-vertex path is as fast.
        DecodedVertex v{};
        for (u32 i = 0; i < count; ++i) {
            readMorphedVertex(format, bytes + size_t(i) * format.vertexSize, v);
            transformVertex(ts, v, hasColor, out[i]);
        }
        return;
    }
    const GeState& s = geState();
    const u32 shade = s.registers[kCmdTexShade];
    const RunInputs in = {&s, hasColor, {static_cast<int>(shade & 3), static_cast<int>((shade >> 8) & 3)}};
    VertexColumns columns;
    for (u32 first = 0; first < count; first += kVertexColumnLength) {
        const u32 n = std::min(kVertexColumnLength, count - first);
        const u8* at = bytes + size_t(first) * format.vertexSize;
        readVertexColumns(format, at, n, columns);
        padGroup(format, n, columns);
        for (u32 i = 0; i < n; i += 4) {
            F4 r[16];
            transformGroup(ts, in, columns, i, r);
            storeGroup(r, out + first + i, std::min(4u, n - i));
        }
    }
}

} // namespace kt2rt::gpu

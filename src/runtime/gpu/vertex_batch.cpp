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

static_assert(offsetof(TransformedVertex, clip) == 0 && offsetof(TransformedVertex, tex) == 16 &&
                  offsetof(TransformedVertex, color) == 28 &&
                  offsetof(TransformedVertex, specular) == 44 &&
                  offsetof(TransformedVertex, fog) == 56 &&
                  offsetof(TransformedVertex, outside) == 60 && sizeof(TransformedVertex) == 64,
              "the group store writes TransformedVertex as sixteen 4-byte lanes");

// Repeats vertex n - 1 up to the end of its group of four in the rows that were filled, so that
// every lane computes on a real vertex.
void padGroup(u32 n, bool hasColor, int weightRows, VertexColumns& c) {
    auto pad = [n](float* row) {
        for (u32 i = n; i % 4 != 0; ++i) row[i] = row[n - 1];
    };
    for (int k = 0; k < 3; ++k) {
        pad(c.position[k]);
        pad(c.normal[k]);
    }
    pad(c.uv[0]);
    pad(c.uv[1]);
    if (hasColor)
        for (float* row : c.color) pad(row);
    for (int k = 0; k < weightRows; ++k) pad(c.weights[k]);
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

// A matrix or vector of the draw with each value in all four lanes.
template <int N>
struct Splat {
    F4 v[N];
    void set(const float* from) {
        for (int i = 0; i < N; ++i) v[i] = splat(from[i]);
    }
    const F4& operator[](int i) const { return v[i]; }
};

inline V3 splat3(const Splat<3>& v) { return {v[0], v[1], v[2]}; }
inline V3 point4x3(const Splat<12>& m, const V3& p) {
    return {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
            p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
            p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
}
inline V3 direction4x3(const Splat<12>& m, const V3& p) {
    return {p.x * m[0] + p.y * m[3] + p.z * m[6], p.x * m[1] + p.y * m[4] + p.z * m[7],
            p.x * m[2] + p.y * m[5] + p.z * m[8]};
}

// An enabled light with its colours times the material's where the material colour is fixed for
// the draw: the very products lightVertex forms first, so folding them in changes no bit.
struct LaneLight {
    const LightState* state;
    Splat<3> position, direction, attenuation;
    F4 spotCutoff;
    Splat<3> diffuse, ambient, specular;
};

// Everything a group reads from the TransformState and the GE matrices, made once per run.
struct RunLanes {
    const TransformState* ts;
    bool hasColor;
    int envLight[2]; // the light for u and for v in environment mapping
    Splat<16> worldViewProj;
    Splat<4> fogRow; // the z column of the world-view matrix
    Splat<12> world, texgen;
    Splat<12> bones[8];
    Splat<3> viewportScale, viewportCenter, eyeDir;
    F4 uScale, vScale, uOffset, vOffset, fogEnd, fogSlope;
    Splat<4> materialAmbient, ambientLight;
    Splat<3> emissive;
    Splat<3> unlit; // emissive + ambient x ambient light, for a material ambient
    F4 unlitAlpha;
    LaneLight lights[4];
    int lightCount;
};

void prepareRun(const TransformState& ts, const GeState& s, bool hasColor, RunLanes& q) {
    q.ts = &ts;
    q.hasColor = hasColor;
    const u32 shade = s.registers[kCmdTexShade];
    q.envLight[0] = static_cast<int>(shade & 3);
    q.envLight[1] = static_cast<int>((shade >> 8) & 3);
    q.worldViewProj.set(ts.worldViewProj);
    const float fogRow[4] = {ts.worldView[2], ts.worldView[6], ts.worldView[10], ts.worldView[14]};
    q.fogRow.set(fogRow);
    q.world.set(s.worldMatrix);
    q.texgen.set(s.texgenMatrix);
    if (ts.skinning)
        for (int k = 0; k < std::min(ts.boneCount, 8); ++k) q.bones[k].set(s.boneMatrices + 12 * k);
    q.viewportScale.set(ts.viewportScale);
    q.viewportCenter.set(ts.viewportCenter);
    q.eyeDir.set(ts.eyeDir);
    q.uScale = splat(ts.uScale);
    q.vScale = splat(ts.vScale);
    q.uOffset = splat(ts.uOffset);
    q.vOffset = splat(ts.vOffset);
    q.fogEnd = splat(ts.fogEnd);
    q.fogSlope = splat(ts.fogSlope);
    q.materialAmbient.set(ts.materialAmbient);
    q.ambientLight.set(ts.ambientLight);
    q.emissive.set(ts.emissive);
    float unlit[3];
    for (int k = 0; k < 3; ++k)
        unlit[k] = ts.emissive[k] + ts.materialAmbient[k] * ts.ambientLight[k];
    q.unlit.set(unlit);
    q.unlitAlpha = splat(ts.ambientLight[3] * ts.materialAmbient[3]);
    q.lightCount = 0;
    for (const LightState& l : ts.lights) {
        if (!l.enabled) continue;
        LaneLight& ll = q.lights[q.lightCount++];
        ll.state = &l;
        ll.position.set(l.position);
        ll.direction.set(l.direction);
        ll.attenuation.set(l.attenuation);
        ll.spotCutoff = splat(l.spotCutoff);
        float diffuse[3], ambient[3], specular[3];
        for (int k = 0; k < 3; ++k) {
            diffuse[k] =
                (ts.materialUpdate & 2) ? l.diffuse[k] : l.diffuse[k] * ts.materialDiffuse[k];
            ambient[k] =
                (ts.materialUpdate & 1) ? l.ambient[k] : ts.materialAmbient[k] * l.ambient[k];
            specular[k] = (ts.materialUpdate & 4) ? l.specularColor[k]
                                                  : l.specularColor[k] * ts.materialSpecular[k];
        }
        ll.diffuse.set(diffuse);
        ll.ambient.set(ambient);
        ll.specular.set(specular);
    }
}

void lightGroup(const RunLanes& q, const V3& pw, const V3& nw, const F4 vertexColor[4], F4 color[4],
                F4 specularOut[3]) {
    const TransformState& ts = *q.ts;
    const bool vertexAmbient = (ts.materialUpdate & 1) != 0;
    const bool vertexDiffuse = (ts.materialUpdate & 2) != 0;
    const bool vertexSpecular = (ts.materialUpdate & 4) != 0;
    F4 c[3];
    F4 alpha;
    if (vertexAmbient) {
        for (int k = 0; k < 3; ++k) c[k] = q.emissive[k] + vertexColor[k] * q.ambientLight[k];
        alpha = q.ambientLight[3] * vertexColor[3];
    } else {
        for (int k = 0; k < 3; ++k) c[k] = q.unlit[k];
        alpha = q.unlitAlpha;
    }
    F4 sum[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};

    for (int i = 0; i < q.lightCount; ++i) {
        const LaneLight& ll = q.lights[i];
        const LightState& l = *ll.state;
        F4 att = splat(1.0f);
        V3 L = splat3(ll.position);
        if (!l.directional) {
            L = {L.x - pw.x, L.y - pw.y, L.z - pw.z};
            F4 d = sqrt4(dot(L, L));
            M4 apart = d > splat(0.0f);
            F4 inv = splat(1.0f) / d;
            L.x = pick(apart, L.x * inv, splat(0.0f));
            L.y = pick(apart, L.y * inv, splat(0.0f));
            L.z = pick(apart, L.z * inv, splat(1.0f));
            F4 denom = ll.attenuation[0] + ll.attenuation[1] * d + ll.attenuation[2] * d * d;
            att = pick(denom > splat(0.0f), clamp01(splat(1.0f) / denom), splat(0.0f));
            if (l.spot) {
                F4 t = dot(L, splat3(ll.direction));
                att = pick(t >= ll.spotCutoff, att * power(t, l.spotExponent), splat(0.0f));
            }
        }
        F4 ndotl = dot(nw, L);
        if (l.poweredDiffuse) ndotl = power(ndotl, ts.specularPower);
        const F4 f = maxOf(splat(0.0f), ndotl);
        for (int k = 0; k < 3; ++k) {
            const F4 diffuse = vertexDiffuse ? ll.diffuse[k] * vertexColor[k] : ll.diffuse[k];
            const F4 ambient = vertexAmbient ? vertexColor[k] * ll.ambient[k] : ll.ambient[k];
            const F4 term = diffuse * f + ambient;
            // A directional light's attenuation is 1, and x x 1 is x.
            c[k] += l.directional ? term : term * att;
        }
        if (l.specular) {
            V3 h = {L.x + q.eyeDir[0], L.y + q.eyeDir[1], L.z + q.eyeDir[2]};
            normalize(h);
            const F4 k = power(dot(nw, h), ts.specularPower);
            const M4 lit = (ndotl >= splat(0.0f)) & (k > splat(0.0f));
            for (int j = 0; j < 3; ++j) {
                const F4 specular =
                    vertexSpecular ? ll.specular[j] * vertexColor[j] : ll.specular[j];
                const F4 term = l.directional ? specular * k : specular * k * att;
                sum[j] = pick(lit, sum[j] + term, sum[j]);
            }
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

// Four vertices from the columns at i, as sixteen lanes per vertex in TransformedVertex order.
void transformGroup(const RunLanes& q, const VertexColumns& col, u32 i, F4 r[16]) {
    const TransformState& ts = *q.ts;
    F4 base[4];
    for (int k = 0; k < 4; ++k)
        base[k] = q.hasColor ? lanes(col.color[k] + i) : q.materialAmbient[k];
    V3 p = {lanes(col.position[0] + i), lanes(col.position[1] + i), lanes(col.position[2] + i)};
    V3 n = {lanes(col.normal[0] + i), lanes(col.normal[1] + i), lanes(col.normal[2] + i)};
    if (ts.skinning) {
        V3 sp = {splat(0.0f), splat(0.0f), splat(0.0f)};
        V3 sn = sp;
        const int bones = std::min(ts.boneCount, 8);
        for (int k = 0; k < bones; ++k) {
            const F4 w = lanes(col.weights[k] + i);
            const M4 used = w != splat(0.0f);
            if (!(used[0] | used[1] | used[2] | used[3])) continue;
            // A skipped weight adds +0 instead, which changes no sum: the sums start at +0 and
            // so are never -0.
            auto onlyUsed = [used](F4 v) {
                return reinterpret_cast<F4>(reinterpret_cast<M4>(v) & used);
            };
            const V3 tp = point4x3(q.bones[k], p);
            const V3 tn = direction4x3(q.bones[k], n);
            sp = {sp.x + onlyUsed(w * tp.x), sp.y + onlyUsed(w * tp.y), sp.z + onlyUsed(w * tp.z)};
            sn = {sn.x + onlyUsed(w * tn.x), sn.y + onlyUsed(w * tn.y), sn.z + onlyUsed(w * tn.z)};
        }
        p = sp;
        n = sn;
    }
    if (ts.reverseNormals) n = {-n.x, -n.y, -n.z};

    const Splat<16>& m = q.worldViewProj;
    for (int j = 0; j < 4; ++j) r[j] = p.x * m[j] + p.y * m[4 + j] + p.z * m[8 + j] + m[12 + j];
    const F4 w = r[3];
    const F4 invW = splat(1.0f) / w;
    const F4 sx = r[0] * invW * q.viewportScale[0] + q.viewportCenter[0];
    const F4 sy = r[1] * invW * q.viewportScale[1] + q.viewportCenter[1];
    const F4 sz = r[2] * invW * q.viewportScale[2] + q.viewportCenter[2];
    const M4 inside =
        (sx >= splat(0.0f)) & (sx < splat(4096.0f)) & (sy >= splat(0.0f)) & (sy < splat(4096.0f));
    M4 outside = ts.clipEnable ? ~inside & ~(r[2] < -w)
                               : ~inside | (sz < splat(0.0f)) | (sz >= splat(65536.0f));
    const M4 none = {0, 0, 0, 0};
    outside = (w == splat(0.0f)) ? (ts.clipEnable ? none : ~none) : outside;

    V3 pw = {splat(0.0f), splat(0.0f), splat(0.0f)};
    V3 nw = {splat(0.0f), splat(0.0f), splat(1.0f)};
    if (ts.lighting || ts.texMapMode == 2) {
        pw = point4x3(q.world, p);
        nw = direction4x3(q.world, n);
        normalize(nw);
    }

    r[14] = splat(1.0f);
    if (ts.fog) {
        const F4 ez = p.x * q.fogRow[0] + p.y * q.fogRow[1] + p.z * q.fogRow[2] + q.fogRow[3];
        r[14] = clamp01((ez + q.fogEnd) * q.fogSlope);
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
        const V3 t = point4x3(q.texgen, src);
        r[4] = t.x;
        r[5] = t.y;
        r[6] = t.z;
        break;
    }
    case 2:
        for (int c = 0; c < 2; ++c) {
            const LightState& l = ts.lights[q.envLight[c]];
            V3 L = splat3(l.position);
            if (!l.directional) {
                L = {L.x - pw.x, L.y - pw.y, L.z - pw.z};
                normalize(L);
            }
            if (l.specular) {
                L = {L.x + q.eyeDir[0], L.y + q.eyeDir[1], L.z + q.eyeDir[2]};
                normalize(L);
            }
            r[4 + c] = (dot(L, nw) + 1.0f) * 0.5f;
        }
        r[6] = splat(1.0f);
        break;
    default:
        r[4] = lanes(col.uv[0] + i) * q.uScale + q.uOffset;
        r[5] = lanes(col.uv[1] + i) * q.vScale + q.vOffset;
        r[6] = splat(1.0f);
    }

    F4 color[4];
    F4 specular[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};
    if (ts.lighting) {
        lightGroup(q, pw, nw, base, color, specular);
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

// count vertices through the groups, a chunk at a time: fill(first, n, columns) puts vertices
// first..first + n - 1 into the columns and gives the number of weight rows it filled.
template <typename Fill>
void transformRun(const TransformState& ts, bool hasColor, u32 count, TransformedVertex* out,
                  Fill fill) {
    RunLanes run;
    prepareRun(ts, geState(), hasColor, run);
    VertexColumns columns;
    for (u32 first = 0; first < count; first += kVertexColumnLength) {
        const u32 n = std::min(kVertexColumnLength, count - first);
        padGroup(n, hasColor, fill(first, n, columns), columns);
        for (u32 i = 0; i < n; i += 4) {
            F4 r[16];
            transformGroup(run, columns, i, r);
            storeGroup(r, out + first + i, std::min(4u, n - i));
        }
    }
}

} // namespace

void transformVertices(const TransformState& ts, const VertexFormat& format, const u8* bytes,
                       u32 count, TransformedVertex* out) {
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
    transformRun(ts, hasColor, count, out, [&](u32 first, u32 n, VertexColumns& columns) {
        readVertexColumns(format, bytes + size_t(first) * format.vertexSize, n, columns);
        return format.weightCount;
    });
}

void transformDecodedVertices(const TransformState& ts, const DecodedVertex* in, u32 count,
                              bool hasColor, TransformedVertex* out) {
    if (ts.through) {
        for (u32 i = 0; i < count; ++i) transformVertex(ts, in[i], hasColor, out[i]);
        return;
    }
    transformRun(ts, hasColor, count, out, [&](u32 first, u32 n, VertexColumns& columns) {
        for (u32 i = 0; i < n; ++i) spreadVertex(in[first + i], i, columns);
        return 8;
    });
}

} // namespace kt2rt::gpu

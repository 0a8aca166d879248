/*
 * Carries decoded vertices from model space to clip space, with colour, fog and texture
 * coordinates, and packs them for drawing. setupTransform comes first and gathers the registers of
 * a draw into a TransformState; transformVertex then runs per vertex and toBatchVertex turns its
 * result into normalised device coordinates still multiplied by w, with byte colours. The bone,
 * world and texture matrices and the shade-mapping register are read from the GE state while
 * vertices are transformed, so that state must not change between the setup and the last vertex.
 * Vectors are rows multiplied from the left, with the translation in the last matrix row.
 */
#include "runtime/gpu/vertex_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/gpu/ge_state.h"

namespace kt2rt::gpu {
namespace {

// Takes depths 0..65535 to 0..2; toBatchVertex then subtracts 1, or w before the divide, to reach
// -1..1.
constexpr float kDepthToNdc = 2.0f / 65535.0f;

// Red sits in the low byte, so 0x0000FF gives (1, 0, 0).
inline void rgb(const GeState& s, u8 command, float out[3]) {
    u32 v = s.registers[command];
    out[0] = (v & 0xFF) / 255.0f;
    out[1] = ((v >> 8) & 0xFF) / 255.0f;
    out[2] = ((v >> 16) & 0xFF) / 255.0f;
}

inline void vec3(const GeState& s, u8 first, float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = s.floatArgument(static_cast<u8>(first + i));
}

inline float dot3(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A 4 x 3 matrix as 4 x 4 with the last column (0, 0, 0, 1).
void expand4x3(const float m[12], float out[16]) {
    for (int r = 0; r < 4; ++r) {
        out[4 * r + 0] = m[3 * r + 0];
        out[4 * r + 1] = m[3 * r + 1];
        out[4 * r + 2] = m[3 * r + 2];
        out[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

// p x M for a 4 x 3 matrix, with or without its translation row.
inline void point4x3(const float m[12], const float p[3], float out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * m[j] + p[1] * m[3 + j] + p[2] * m[6 + j] + m[9 + j];
}
// Without the translation a normal turns and scales with the matrix but does not shift with the
// object.
inline void direction4x3(const float m[12], const float p[3], float out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * m[j] + p[1] * m[3 + j] + p[2] * m[6 + j];
}

// A fog value that is not finite becomes a large one of the same sign.
inline float finiteOr(float v, float large) {
    // NaN follows its sign bit as well. Keeping both fog values finite matters in fogFactor, where
    // an infinite slope times a sum of 0 would be NaN.
    if (std::isfinite(v)) return v;
    return std::signbit(v) ? -large : large;
}

// base^exponent for the lighting terms: 1 for an exponent of 0 or below, 0 for a base of 0 or
// below. Whole exponents (the usual specular powers) are multiplied out instead of calling pow.
inline float powerOf(float base, float exponent) {
    // The exponent is tested first, so an exponent of 0 gives 1 even for a negative base. The
    // negated test below also sends a NaN base to 0.
    if (exponent <= 0.0f) return 1.0f;
    if (!(base > 0.0f)) return 0.0f;
    // The limit of 64 is checked before the cast, which keeps the conversion to int in range.
    if (exponent <= 64.0f && exponent == static_cast<float>(static_cast<int>(exponent))) {
        float result = 1.0f;
        float square = base;
        // Squares the base once per bit of the exponent and multiplies in the squares whose bit is
        // set: for 5, binary 101, the result is base times base^4.
        for (int e = static_cast<int>(exponent); e != 0; e >>= 1) {
            if (e & 1) result *= square;
            square *= square;
        }
        return result;
    }
    return std::pow(base, exponent);
}

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

inline u8 packChannel(float v) {
    // The order of the arguments matters: std::max returns its first one when the comparison with
    // NaN fails. Adding 0.5 makes the later cut to int round to nearest, so 0.5 becomes 128.
    float x = std::max(0.0f, v * 255.0f + 0.5f); // NaN becomes 0
    return static_cast<u8>(static_cast<int>(std::min(x, 255.0f)));
}

// Also runs for unlit draws that use the environment map. All lights are then disabled, but their
// positions and kinds are still filled in for environmentMapCoordinates.
void gatherLights(const GeState& s, TransformState& out) {
    for (int i = 0; i < 4; ++i) {
        LightState& l = out.lights[i];
        u32 type = s.registers[kCmdLightType0 + i];
        u32 kind = (type >> 8) & 3;
        u32 computation = type & 3;
        l.enabled = out.lighting && (s.registers[kCmdLightEnable0 + i] & 1) != 0;
        l.directional = kind == 0;
        l.spot = kind >= 2;
        l.specular = computation == 1;
        l.poweredDiffuse = computation == 2;
        vec3(s, static_cast<u8>(kCmdLightPosition0 + 3 * i), l.position);
        // For a directional light the position is a direction, so it is made unit length once here
        // and used as it stands for each vertex.
        if (l.directional) normalize3(l.position);
        vec3(s, static_cast<u8>(kCmdLightDirection0 + 3 * i), l.direction);
        normalize3(l.direction);
        vec3(s, static_cast<u8>(kCmdLightAttenuation0 + 3 * i), l.attenuation);
        l.spotExponent = s.floatArgument(static_cast<u8>(kCmdSpotExponent0 + i));
        l.spotCutoff = s.floatArgument(static_cast<u8>(kCmdSpotCutoff0 + i));
        rgb(s, static_cast<u8>(kCmdLightColor0 + 3 * i), l.ambient);
        rgb(s, static_cast<u8>(kCmdLightColor0 + 3 * i + 1), l.diffuse);
        rgb(s, static_cast<u8>(kCmdLightColor0 + 3 * i + 2), l.specularColor);
    }
}

} // namespace

// Applies a first and b second for row vectors. r is written while a and b are still being read,
// so it must not overlap either of them.
void multiplyMatrix(const float a[16], const float b[16], float r[16]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = sum;
        }
}

void normalize3(float v[3]) {
    float len2 = dot3(v, v);
    // A zero vector stays zero instead of being divided by its length, so callers cannot count on
    // unit length for such input.
    if (len2 > 0.0f) {
        float inv = 1.0f / std::sqrt(len2);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
}

// c[0] goes into the low byte and a into the high one: (1, 0, 0) with a = 1 gives 0xFF0000FF.
u32 packColor(const float c[3], float a) {
    return u32(packChannel(c[0])) | u32(packChannel(c[1])) << 8 | u32(packChannel(c[2])) << 16 |
           u32(packChannel(a)) << 24;
}

void setupTransform(TransformState& out, const VertexFormat& format) {
    const GeState& s = geState();
    // Starts from the defaults because the two early returns below leave the later fields unset.
    out = TransformState{};
    out.through = format.through;
    out.lighting = !format.through && (s.registers[kCmdLightingEnable] & 1) != 0;
    out.fog = !format.through && (s.registers[kCmdFogEnable] & 1) != 0;
    out.skinning = !format.through && format.weightFormat != 0;
    out.boneCount = format.weightFormat != 0 ? format.weightCount : 0;
    // Through-mode vertices without a colour take the material ambient colour too.
    rgb(s, kCmdMaterialAmbient, out.materialAmbient);
    out.materialAmbient[3] = (s.registers[kCmdMaterialAlpha] & 0xFF) / 255.0f;
    if (format.through) return;

    float world[16];
    float view[16];
    expand4x3(s.worldMatrix, world);
    expand4x3(s.viewMatrix, view);
    multiplyMatrix(world, view, out.worldView);
    multiplyMatrix(out.worldView, s.projectionMatrix, out.worldViewProj);
    // The third column of the view matrix is what a world direction is multiplied by to get its
    // eye-space z, so it is the eye's z axis in world space. A zero column falls back on +z to
    // keep the half vectors defined.
    out.eyeDir[0] = s.viewMatrix[2];
    out.eyeDir[1] = s.viewMatrix[5];
    out.eyeDir[2] = s.viewMatrix[8];
    if (out.eyeDir[0] == 0.0f && out.eyeDir[1] == 0.0f && out.eyeDir[2] == 0.0f)
        out.eyeDir[2] = 1.0f;
    normalize3(out.eyeDir);

    u32 texMap = s.registers[kCmdTexMap];
    out.texMapMode = static_cast<s32>(texMap & 3);
    // Mode 3 is handled as mode 0, plain scale and offset.
    if (out.texMapMode == 3) out.texMapMode = 0;
    out.texMatrixSource = static_cast<s32>((texMap >> 8) & 3);
    out.uScale = s.floatArgument(kCmdTexScaleU);
    out.vScale = s.floatArgument(kCmdTexScaleV);
    out.uOffset = s.floatArgument(kCmdTexOffsetU);
    out.vOffset = s.floatArgument(kCmdTexOffsetV);
    vec3(s, kCmdViewportScaleX, out.viewportScale);
    vec3(s, kCmdViewportCenterX, out.viewportCenter);
    // The offsets are in sixteenths of a pixel: a register value of 40 means 2.5.
    out.offsetX = (s.registers[kCmdOffsetX] & 0xFFFF) / 16.0f;
    out.offsetY = (s.registers[kCmdOffsetY] & 0xFFFF) / 16.0f;
    out.clipEnable = (s.registers[kCmdClipEnable] & 1) != 0;
    out.fogEnd = finiteOr(s.floatArgument(kCmdFogEnd), 1e30f);
    out.fogSlope = finiteOr(s.floatArgument(kCmdFogSlope), 262144.0f);
    out.separateSpecular = (s.registers[kCmdLightMode] & 1) != 0;
    out.reverseNormals = (s.registers[kCmdReverseNormals] & 1) != 0;

    // The environment map needs the light directions even without lighting, so only draws with
    // neither stop here.
    if (!out.lighting && out.texMapMode != 2) return;
    gatherLights(s, out);
    rgb(s, kCmdEmissive, out.emissive);
    rgb(s, kCmdMaterialDiffuse, out.materialDiffuse);
    rgb(s, kCmdMaterialSpecular, out.materialSpecular);
    out.specularPower = s.floatArgument(kCmdSpecularPower);
    rgb(s, kCmdAmbientLight, out.ambientLight);
    out.ambientLight[3] = (s.registers[kCmdAmbientAlpha] & 0xFF) / 255.0f;
    // Without a vertex colour transformVertex passes the material ambient as vc. Clearing the bits
    // keeps that from replacing the diffuse and specular material colours.
    out.materialUpdate = format.colorFormat != 0 ? (s.registers[kCmdMaterialUpdate] & 7) : 0;
}

namespace {

inline void lightVertexInline(const TransformState& ts, const float pw[3], const float nw[3],
                              const float vc[4], float outColor[4], float outSpecular[3]) {
    // Each bit swaps one material colour for the vertex colour. Through this pointer bit 0 also
    // decides which alpha is used, since alpha comes from the ambient term alone.
    const float* ambient = (ts.materialUpdate & 1) ? vc : ts.materialAmbient;
    const float* diffuse = (ts.materialUpdate & 2) ? vc : ts.materialDiffuse;
    const float* specular = (ts.materialUpdate & 4) ? vc : ts.materialSpecular;

    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = ts.emissive[i] + ambient[i] * ts.ambientLight[i];
    float alpha = ts.ambientLight[3] * ambient[3];
    float sum[3] = {0, 0, 0};

    for (const LightState& l : ts.lights) {
        if (!l.enabled) continue;
        float att = 1.0f;
        float L[3] = {l.position[0], l.position[1], l.position[2]};
        if (!l.directional) {
            for (int i = 0; i < 3; ++i) L[i] -= pw[i];
            float d = std::sqrt(dot3(L, L));
            // A vertex exactly at the light has no direction to it, so +z stands in and the
            // division by 0 is avoided.
            if (d > 0.0f) {
                float inv = 1.0f / d;
                for (float& v : L) v *= inv;
            } else {
                L[0] = 0.0f;
                L[1] = 0.0f;
                L[2] = 1.0f;
            }
            // The distance is taken before L was scaled. With factors 1, 0 and 0.25 and d = 2 the
            // sum is 2 and the light is halved; sums below 1 are clamped, so closeness does not
            // brighten a light beyond its own colour.
            float denom = l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d;
            att = denom > 0.0f ? clamp01(1.0f / denom) : 0.0f;
            if (l.spot) {
                float t = dot3(L, l.direction);
                // t is the cosine between L and the spot's direction. Below the cutoff the light
                // gives nothing, its ambient part included, because att scales all three terms.
                att = t >= l.spotCutoff ? att * powerOf(t, l.spotExponent) : 0.0f;
            }
        }
        float ndotl = dot3(nw, L);
        if (l.poweredDiffuse) ndotl = powerOf(ndotl, ts.specularPower);
        float f = std::max(0.0f, ndotl);
        for (int i = 0; i < 3; ++i)
            c[i] += (l.diffuse[i] * diffuse[i] * f + ambient[i] * l.ambient[i]) * att;
        // Specular and powered diffuse exclude each other, so ndotl is still the plain cosine here
        // and surfaces facing away get no highlight.
        if (l.specular && ndotl >= 0.0f) {
            float h[3] = {L[0] + ts.eyeDir[0], L[1] + ts.eyeDir[1], L[2] + ts.eyeDir[2]};
            normalize3(h);
            float k = powerOf(dot3(nw, h), ts.specularPower);
            if (k > 0.0f)
                for (int i = 0; i < 3; ++i) sum[i] += l.specularColor[i] * specular[i] * k * att;
        }
    }
    // A separate highlight is left out of the main colour and kept beside it. Otherwise it is
    // added before the clamp, so 0.7 plus a highlight of 0.5 ends at 1.
    if (ts.separateSpecular) {
        for (int i = 0; i < 3; ++i) outSpecular[i] = std::min(1.0f, sum[i]);
    } else {
        for (int i = 0; i < 3; ++i) {
            c[i] += sum[i];
            outSpecular[i] = 0.0f;
        }
    }
    for (int i = 0; i < 3; ++i) outColor[i] = clamp01(c[i]);
    outColor[3] = clamp01(alpha);
}

// Through mode: the coordinates are screen and texel positions already and the colour is the
// vertex's (or the material ambient).
inline void throughVertex(const DecodedVertex& in, const float base[4], TransformedVertex& out) {
    out.clip[0] = in.position[0];
    out.clip[1] = in.position[1];
    out.clip[2] = in.position[2];
    out.clip[3] = 1.0f;
    out.tex[0] = in.uv[0];
    out.tex[1] = in.uv[1];
    out.tex[2] = 1.0f;
    std::memcpy(out.color, base, sizeof out.color);
}

// The model-space position and normal: the vertex's own, or the weighted sum of its bones', the
// normal turned round when the reverse-normals flag is set.
inline void modelPositionNormal(const TransformState& ts, const DecodedVertex& in, float p[3],
                                float n[3]) {
    std::memcpy(p, in.position, 3 * sizeof(float));
    std::memcpy(n, in.normal, 3 * sizeof(float));
    if (ts.skinning) {
        float sp[3] = {0, 0, 0};
        float sn[3] = {0, 0, 0};
        const float* bones = geState().boneMatrices;
        for (int k = 0; k < ts.boneCount; ++k) {
            float w = in.weights[k];
            // Skips the bone altogether, so non-finite values in the matrix of an unused bone
            // cannot turn the sum into NaN.
            if (w == 0.0f) continue;
            float tp[3];
            float tn[3];
            point4x3(bones + 12 * k, in.position, tp);
            direction4x3(bones + 12 * k, in.normal, tn);
            for (int i = 0; i < 3; ++i) {
                // The weights are not brought to a total of 1: if they add up to 0.5 the position
                // is halved, and if all are 0 it is the origin.
                sp[i] += w * tp[i];
                sn[i] += w * tn[i];
            }
        }
        std::memcpy(p, sp, sizeof sp);
        std::memcpy(n, sn, sizeof sn);
    }
    if (ts.reverseNormals) {
        n[0] = -n[0];
        n[1] = -n[1];
        n[2] = -n[2];
    }
}

// The clip-space position, and whether the vertex lies where the GE would drop its primitive: off
// the 4096 x 4096 screen (unless in front of the near plane while clipping is on) or, without
// clipping, outside the depth range.
inline void projectVertex(const TransformState& ts, const float p[3], TransformedVertex& out) {
    const float* m = ts.worldViewProj;
    for (int j = 0; j < 4; ++j)
        out.clip[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];

    const float w = out.clip[3];
    // With w = 0 there is no screen position to test, so the clip setting alone decides.
    if (w == 0.0f) {
        out.outside = !ts.clipEnable;
        return;
    }
    float invW = 1.0f / w;
    // These are positions on the 4096-wide screen before the draw offset is taken away. With scale
    // 240 and centre 2048, clip x = 1 at w = 2 lands on 2168.
    float sx = out.clip[0] * invW * ts.viewportScale[0] + ts.viewportCenter[0];
    float sy = out.clip[1] * invW * ts.viewportScale[1] + ts.viewportCenter[1];
    float sz = out.clip[2] * invW * ts.viewportScale[2] + ts.viewportCenter[2];
    // Comparisons with NaN fail, so a position that is not a number counts as off the screen.
    bool inside = sx >= 0.0f && sx < 4096.0f && sy >= 0.0f && sy < 4096.0f;
    if (ts.clipEnable) {
        out.outside = !inside && !(out.clip[2] < -w);
    } else {
        out.outside = !inside || sz < 0.0f || sz >= 65536.0f;
    }
}

// The world-space position and unit normal, which only lighting and the environment map use;
// without them they stay at the origin and +z.
inline void worldPositionNormal(const TransformState& ts, const float p[3], const float n[3],
                                float pw[3], float nw[3]) {
    // pw and nw stay untouched here, so the caller must have set them beforehand.
    if (!ts.lighting && ts.texMapMode != 2) return;
    const GeState& s = geState();
    point4x3(s.worldMatrix, p, pw);
    direction4x3(s.worldMatrix, n, nw);
    normalize3(nw);
}

// The fog factor from the eye-space depth: 1 is no fog.
inline float fogFactor(const TransformState& ts, const float p[3]) {
    const float* wv = ts.worldView;
    // Only the third column is needed for the eye-space z. With a fog end of 100 and a slope of
    // 0.01, z = -50 gives 0.5 and z = -100 or beyond gives 0, full fog.
    float ez = p[0] * wv[2] + p[1] * wv[6] + p[2] * wv[10] + wv[14];
    return clamp01((ez + ts.fogEnd) * ts.fogSlope);
}

// Texture coordinates through the texture matrix, from the position, the uv or the normal.
inline void textureMatrixCoordinates(const TransformState& ts, const DecodedVertex& in,
                                     const float p[3], const float n[3], float tex[3]) {
    float src[3];
    switch (ts.texMatrixSource) {
    case 0:
        std::memcpy(src, p, sizeof src);
        break;
    case 1:
        src[0] = in.uv[0];
        src[1] = in.uv[1];
        src[2] = 0.0f;
        break;
    default:
        std::memcpy(src, n, sizeof src);
        // Source 2 uses the unit normal and source 3 the normal at its own length. Both are in
        // model space, after skinning and reversal.
        if (ts.texMatrixSource == 2) normalize3(src);
    }
    point4x3(geState().texgenMatrix, src, tex);
}

// Environment-map coordinates: u and v are each the world normal against the direction to the
// light the shade-mapping register names for it (the half vector for a specular light), 0..1.
inline void environmentMapCoordinates(const TransformState& ts, const float pw[3],
                                      const float nw[3], float tex[3]) {
    u32 shade = geState().registers[kCmdTexShade];
    // Two bits each, from bit 0 for u and bit 8 for v, so the index stays within the four lights.
    // Whether that light is enabled plays no part.
    const int lightFor[2] = {static_cast<int>(shade & 3), static_cast<int>((shade >> 8) & 3)};
    for (int c = 0; c < 2; ++c) {
        const LightState& l = ts.lights[lightFor[c]];
        float L[3];
        for (int i = 0; i < 3; ++i) L[i] = l.directional ? l.position[i] : l.position[i] - pw[i];
        if (!l.directional) normalize3(L);
        if (l.specular) {
            for (int i = 0; i < 3; ++i) L[i] += ts.eyeDir[i];
            normalize3(L);
        }
        // Moves a cosine from -1..1 to 0..1: 0.5 becomes 0.75. This relies on L and nw both being
        // unit length.
        tex[c] = (dot3(L, nw) + 1.0f) * 0.5f;
    }
    tex[2] = 1.0f;
}

inline void textureCoordinates(const TransformState& ts, const DecodedVertex& in, const float p[3],
                               const float n[3], const float pw[3], const float nw[3],
                               float tex[3]) {
    switch (ts.texMapMode) {
    case 1:
        textureMatrixCoordinates(ts, in, p, n, tex);
        break;
    case 2:
        environmentMapCoordinates(ts, pw, nw, tex);
        break;
    default:
        tex[0] = in.uv[0] * ts.uScale + ts.uOffset;
        tex[1] = in.uv[1] * ts.vScale + ts.vOffset;
        tex[2] = 1.0f;
    }
}

} // namespace

// Gives other code the lighting that transformVertex uses inline. nw should be unit length, and vc
// needs four components because its alpha may be used.
void lightVertex(const TransformState& ts, const float pw[3], const float nw[3], const float vc[4],
                 float outColor[4], float outSpecular[3]) {
    lightVertexInline(ts, pw, nw, vc, outColor, outSpecular);
}

void transformVertex(const TransformState& ts, const DecodedVertex& in, bool hasColor,
                     TransformedVertex& out) {
    const float* base = hasColor ? in.color : ts.materialAmbient;
    // Set before the through-mode return, since neither that path nor unlit drawing writes all of
    // these fields.
    out.specular[0] = out.specular[1] = out.specular[2] = 0.0f;
    out.fog = 1.0f;
    out.outside = false;
    if (ts.through) {
        throughVertex(in, base, out);
        return;
    }

    float p[3];
    float n[3];
    modelPositionNormal(ts, in, p, n);
    projectVertex(ts, p, out);
    // World space is worked out before the texture coordinates and the lighting because both read
    // it.
    float pw[3] = {0, 0, 0};
    float nw[3] = {0, 0, 1};
    worldPositionNormal(ts, p, n, pw, nw);
    if (ts.fog) out.fog = fogFactor(ts, p);
    textureCoordinates(ts, in, p, n, pw, nw, out.tex);
    if (ts.lighting) {
        lightVertexInline(ts, pw, nw, base, out.color, out.specular);
    } else {
        std::memcpy(out.color, base, sizeof out.color);
    }
}

void toBatchVertex(const TransformState& ts, const DrawScale& scale, const TransformedVertex& in,
                   BatchVertex& out) {
    if (ts.through) {
        // Screen positions become -1..1 directly: with sx = 2/480, x = 240 gives 0.
        out.pos[0] = in.clip[0] * scale.sx - 1.0f;
        out.pos[1] = in.clip[1] * scale.sy - 1.0f;
        out.pos[2] = in.clip[2] * kDepthToNdc - 1.0f;
        out.pos[3] = 1.0f;
        out.tex[0] = in.tex[0] * scale.su;
        out.tex[1] = in.tex[1] * scale.sv;
        out.tex[2] = 1.0f;
    } else {
        // The result stays multiplied by w, leaving the perspective divide for later. Dividing by
        // w gives the screen position less the draw offset, times the scale, minus 1; no division
        // here means w = 0 needs no special case.
        const float w = in.clip[3];
#if defined(__SSE2__)
        // x, y and z as one vector: (centre x w + scale x clip) x sx - w each, the sums and
        // products the same as one by one; lane 3 takes w.
        const __m128 ww = _mm_set1_ps(w);
        const __m128 centre =
            _mm_setr_ps(ts.viewportCenter[0] - ts.offsetX, ts.viewportCenter[1] - ts.offsetY,
                        ts.viewportCenter[2], 0.0f);
        const __m128 vscale =
            _mm_setr_ps(ts.viewportScale[0], ts.viewportScale[1], ts.viewportScale[2], 0.0f);
        const __m128 ndc = _mm_setr_ps(scale.sx, scale.sy, kDepthToNdc, 0.0f);
        const __m128 xyz = _mm_sub_ps(
            _mm_mul_ps(
                _mm_add_ps(_mm_mul_ps(centre, ww), _mm_mul_ps(vscale, _mm_loadu_ps(in.clip))), ndc),
            ww);
        const __m128 zw = _mm_unpackhi_ps(xyz, ww); // z, w, ., .
        // Takes x and y from the first vector and z and w from the second, which drops the unused
        // lane 3 of xyz.
        _mm_storeu_ps(out.pos, _mm_shuffle_ps(xyz, zw, _MM_SHUFFLE(1, 0, 1, 0)));
#else
        out.pos[0] = ((ts.viewportCenter[0] - ts.offsetX) * w + ts.viewportScale[0] * in.clip[0]) *
                         scale.sx -
                     w;
        out.pos[1] = ((ts.viewportCenter[1] - ts.offsetY) * w + ts.viewportScale[1] * in.clip[1]) *
                         scale.sy -
                     w;
        out.pos[2] =
            (ts.viewportScale[2] * in.clip[2] + w * ts.viewportCenter[2]) * kDepthToNdc - w;
        out.pos[3] = w;
#endif
        std::memcpy(out.tex, in.tex, sizeof out.tex);
    }
#if defined(__SSE2__)
    // Both colours at once, lane by lane as packChannel: max(x, 0) takes NaN to 0 as std::max does,
    // and the saturating packs change nothing in 0..255.
    static_assert(offsetof(BatchVertex, c1) == offsetof(BatchVertex, c0) + 4);
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    // Fog rides in the fourth channel of the second colour, where packColor puts alpha.
    const __m128 second = _mm_setr_ps(in.specular[0], in.specular[1], in.specular[2], in.fog);
    __m128 a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in.color), full), half);
    __m128 b = _mm_add_ps(_mm_mul_ps(second, full), half);
    // Zero must be the second operand: when either one is NaN, _mm_max_ps returns the second.
    a = _mm_min_ps(_mm_max_ps(a, _mm_setzero_ps()), full);
    b = _mm_min_ps(_mm_max_ps(b, _mm_setzero_ps()), full);
    const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    // One store writes eight bytes, c0 and then c1, which is why the two must lie side by side.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.c0), _mm_packus_epi16(words, words));
#else
    u32 c0 = packColor(in.color, in.color[3]);
    u32 c1 = packColor(in.specular, in.fog);
    for (int i = 0; i < 4; ++i) {
        // Shifting the bytes out puts red first in memory whatever the byte order of the host.
        out.c0[i] = static_cast<u8>(c0 >> (8 * i));
        out.c1[i] = static_cast<u8>(c1 >> (8 * i));
    }
#endif
}

} // namespace kt2rt::gpu

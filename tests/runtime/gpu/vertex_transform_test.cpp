// Transform, skinning, lighting, fog, texture mapping, the outside flag and the GL vertex, against
// values worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_transform.h"
#include "vertex_registers.h"

namespace {

namespace g = kt2rt::gpu;

constexpr u32 kPosFloat = 3u << 7;
constexpr u32 kNormalFloat = 3u << 5;
constexpr u32 kColor8888 = 7u << 2;
constexpr u32 kThrough = 1u << 23;

class Transform : public testing::Test {
protected:
    void SetUp() override {
        g::resetGeState();
        // A viewport that maps clip space straight to screen coordinates.
        setFloat(0x42, 1);
        setFloat(0x43, 1);
        setFloat(0x44, 1);
    }

    static void setReg(u8 command, u32 argument) { kt2test::setGeRegister(command, argument); }
    static void setFloat(u8 command, float v) { kt2test::setGeFloat(command, v); }
    static void setRgb(u8 command, u32 r, u32 gr, u32 b) { setReg(command, r | gr << 8 | b << 16); }
    static void light(int i, u32 kind, u32 computation, float x, float y, float z) {
        kt2test::setLight(i, kind, computation, x, y, z);
    }

    // Transforms one vertex at position p with normal n (float format) and colour (when given).
    g::TransformedVertex run(const float p[3], const float n[3] = nullptr,
                             const float* color = nullptr, u32 extraVtype = 0) {
        u32 vtype = kPosFloat | extraVtype | (n ? kNormalFloat : 0) | (color ? kColor8888 : 0);
        g::decodeVertexType(vtype, format);
        g::setupTransform(ts, format);
        g::DecodedVertex v{};
        std::memcpy(v.position, p, sizeof v.position);
        if (n) std::memcpy(v.normal, n, sizeof v.normal);
        if (color) std::memcpy(v.color, color, sizeof v.color);
        std::memcpy(v.uv, uv, sizeof uv);
        std::memcpy(v.weights, weights, sizeof weights);
        g::TransformedVertex out{};
        g::transformVertex(ts, v, color != nullptr, out);
        return out;
    }

    g::VertexFormat format;
    g::TransformState ts;
    float uv[2] = {0, 0};
    float weights[8] = {};
};

constexpr float kOrigin[3] = {0, 0, 0};
constexpr float kUp[3] = {0, 0, 1};

TEST_F(Transform, MatricesCombineWorldViewAndProjection) {
    const float p[3] = {1, 2, 3};
    g::TransformedVertex t = run(p);
    EXPECT_EQ(t.clip[0], 1.0f);
    EXPECT_EQ(t.clip[1], 2.0f);
    EXPECT_EQ(t.clip[2], 3.0f);
    EXPECT_EQ(t.clip[3], 1.0f);

    // World: a quarter turn about z and a move by (10, 0, 0); view: a move by (0, 0, -5);
    // projection: x doubled and w taken from z.
    g::GeState& s = g::geState();
    const float world[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0};
    const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -5};
    const float proj[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    std::memcpy(s.worldMatrix, world, sizeof world);
    std::memcpy(s.viewMatrix, view, sizeof view);
    std::memcpy(s.projectionMatrix, proj, sizeof proj);
    t = run(p);
    // world: (-2, 1, 3) + (10, 0, 0) = (8, 1, 3); view: (8, 1, -2); projection: (16, 1, -2, -2).
    EXPECT_FLOAT_EQ(t.clip[0], 16.0f);
    EXPECT_FLOAT_EQ(t.clip[1], 1.0f);
    EXPECT_FLOAT_EQ(t.clip[2], -2.0f);
    EXPECT_FLOAT_EQ(t.clip[3], -2.0f);

    float r[16];
    float a[16];
    float b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = float(i);
        b[i] = i % 5 == 0 ? 2.0f : 0.0f;
    }
    g::multiplyMatrix(a, b, r);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], 2.0f * i) << i;
}

TEST_F(Transform, SkinningBlendsTheWeightedBones) {
    g::GeState& s = g::geState();
    s.boneMatrices[9] = 10;       // bone 0 moves by (10, 0, 0)
    s.boneMatrices[12 + 10] = 20; // bone 1 by (0, 20, 0)
    s.boneMatrices[12 + 0] = 0;   // and turns x into -y
    s.boneMatrices[12 + 1] = -1;
    const float p[3] = {1, 1, 1};
    const float n[3] = {1, 0, 0};
    weights[0] = 0.25f;
    weights[1] = 0.75f;
    g::TransformedVertex t = run(p, n, nullptr, 3u << 9 | 1u << 14);
    ASSERT_TRUE(ts.skinning);
    // 0.25 (11, 1, 1) + 0.75 (0, 20 - 1 + 1, 1)
    EXPECT_FLOAT_EQ(t.clip[0], 2.75f);
    EXPECT_FLOAT_EQ(t.clip[1], 0.25f + 15.0f);
    EXPECT_FLOAT_EQ(t.clip[2], 1.0f);

    // Weights (1, 0, 0): bone 0 alone; a zero weight skips even a broken bone.
    s.boneMatrices[12 + 4] = std::numeric_limits<float>::quiet_NaN();
    weights[0] = 1;
    weights[1] = 0;
    weights[2] = 0;
    t = run(p, n, nullptr, 3u << 9 | 2u << 14);
    EXPECT_FLOAT_EQ(t.clip[0], 11.0f);
    EXPECT_FLOAT_EQ(t.clip[1], 1.0f);

    // In through mode nothing is skinned.
    t = run(p, n, nullptr, kThrough | 3u << 9 | 2u << 14);
    EXPECT_FALSE(ts.skinning);
    EXPECT_EQ(t.clip[0], 1.0f);
}

TEST_F(Transform, LightKindsAndAttenuation) {
    struct Case {
        const char* name;
        u32 kind;
        float lx, ly, lz;
        float attenuation[3];
        float spotDir[3];
        float cutoff, exponent;
        float expected; // red of the lit colour
    };
    const float r2 = std::sqrt(0.5f);
    const Case cases[] = {
        {"directional, straight on", 0, 0, 0, 5, {1, 0, 0}, {0, 0, 0}, 0, 0, 1.0f},
        {"directional at 60 degrees", 0, std::sqrt(3.0f), 0, 1, {1, 0, 0}, {0, 0, 0}, 0, 0, 0.5f},
        {"directional from behind", 0, 0, 0, -1, {1, 0, 0}, {0, 0, 0}, 0, 0, 0.0f},
        {"point at distance 2, linear 0.25", 1, 0, 0, 2, {0.5f, 0.25f, 0}, {0, 0, 0}, 0, 0, 1.0f},
        {"point at distance 2, quadratic 0.5", 1, 0, 0, 2, {0, 0, 0.5f}, {0, 0, 0}, 0, 0, 0.5f},
        {"point at the vertex lights along z", 1, 0, 0, 0, {1, 0, 0}, {0, 0, 0}, 0, 0, 1.0f},
        {"point without attenuation terms", 1, 0, 0, 2, {0, 0, 0}, {0, 0, 0}, 0, 0, 0.0f},
        {"spot inside its cone", 2, 0, 1, 1, {1, 0, 0}, {0, 0, 1}, 0.5f, 2, r2 * 0.5f},
        {"spot at its cut-off", 2, 0, 1, 1, {1, 0, 0}, {0, 0, 1}, r2 - 1e-6f, 0, r2},
        {"spot outside its cone", 2, 0, 1, 1, {1, 0, 0}, {0, 0, 1}, 0.8f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        g::resetGeState();
        SetUp();
        light(0, c.kind, 0, c.lx, c.ly, c.lz);
        for (int i = 0; i < 3; ++i) setFloat(static_cast<u8>(0x7B + i), c.attenuation[i]);
        for (int i = 0; i < 3; ++i) setFloat(static_cast<u8>(0x6F + i), c.spotDir[i]);
        setFloat(0x87, c.exponent);
        setFloat(0x8B, c.cutoff);
        setRgb(0x56, 255, 255, 255); // white material diffuse, no ambient or emissive
        g::TransformedVertex t = run(kOrigin, kUp);
        EXPECT_NEAR(t.color[0], c.expected, 2e-3f) << c.name;
        EXPECT_EQ(t.color[3], 0.0f) << c.name; // alpha: ambient alpha 0 x material alpha 0
    }
}

TEST_F(Transform, MaterialsAmbientAndSpecular) {
    light(0, 0, 1, 0, 0, 1);     // directional, with specular
    setRgb(0x54, 51, 0, 0);      // emissive red 0.2
    setRgb(0x55, 255, 255, 255); // material ambient
    setReg(0x58, 128);
    setRgb(0x5C, 0, 0, 102); // global ambient blue 0.4
    setReg(0x5D, 255);
    setRgb(0x56, 0, 128, 0); // diffuse green ~0.5
    setRgb(0x57, 0, 0, 51);  // specular blue 0.2
    setFloat(0x5B, 4);

    g::TransformedVertex t = run(kOrigin, kUp);
    EXPECT_NEAR(t.color[0], 0.2f, 1e-3f);
    EXPECT_NEAR(t.color[1], 128 / 255.0f, 1e-3f);
    EXPECT_NEAR(t.color[2], 0.4f + 0.2f, 1e-3f); // the highlight is added to the primary colour
    EXPECT_NEAR(t.color[3], 128 / 255.0f, 1e-3f);
    EXPECT_EQ(t.specular[2], 0.0f);

    setReg(0x5E, 1); // separate specular
    t = run(kOrigin, kUp);
    EXPECT_NEAR(t.color[2], 0.4f, 1e-3f);
    EXPECT_NEAR(t.specular[2], 0.2f, 1e-3f);

    // A vertex colour replaces the diffuse material when asked; without a colour in the format
    // the request is ignored.
    setReg(0x5E, 0);
    setReg(0x53, 2);
    const float red[4] = {1, 0, 0, 1};
    t = run(kOrigin, kUp, red);
    EXPECT_NEAR(t.color[0], 1.0f, 1e-3f); // 0.2 emissive + 1 diffuse, clamped
    EXPECT_NEAR(t.color[1], 0.0f, 1e-3f);
    t = run(kOrigin, kUp);
    EXPECT_NEAR(t.color[1], 128 / 255.0f, 1e-3f);

    // Powered diffuse: ndotl = 0.5 raised to the specular power 2.
    setReg(0x53, 0);
    setReg(0x5F, 2);
    setFloat(0x63, std::sqrt(3.0f));
    setFloat(0x5B, 2);
    t = run(kOrigin, kUp);
    EXPECT_NEAR(t.color[1], 0.25f * 128 / 255.0f, 1e-3f);
}

TEST_F(Transform, BaseColourWithoutLighting) {
    setRgb(0x55, 255, 0, 0);
    setReg(0x58, 51);
    // A through-mode vertex without colour takes the material ambient colour and alpha.
    g::TransformedVertex t = run(kOrigin, nullptr, nullptr, kThrough);
    EXPECT_FLOAT_EQ(t.color[0], 1.0f);
    EXPECT_FLOAT_EQ(t.color[1], 0.0f);
    EXPECT_FLOAT_EQ(t.color[3], 0.2f);
    const float c[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    t = run(kOrigin, nullptr, c);
    EXPECT_FLOAT_EQ(t.color[2], 0.3f);
    EXPECT_FLOAT_EQ(t.color[3], 0.4f);
}

TEST_F(Transform, Fog) {
    struct Case {
        float z, end, slope, expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    const Case cases[] = {
        {-2, 4, 0.25f, 0.5f},
        {2, 4, 0.25f, 1.0f}, // 1.5 stores 1
        {-4.8f, 4, 0.25f, 0.0f}, // -0.2 stores 0
        {-100, inf, 1, 1.0f},    // an infinite end behaves as 1e30
        {-2, 4, -inf, 0.0f},     // an infinite slope as -262144
    };
    // clang-format on
    setReg(0x1F, 1);
    for (const Case& c : cases) {
        setFloat(0xCD, c.end);
        setFloat(0xCE, c.slope);
        const float p[3] = {0, 0, c.z};
        EXPECT_NEAR(run(p).fog, c.expected, 1e-5f) << c.z << " " << c.end << " " << c.slope;
    }
    const float p[3] = {0, 0, 1};
    EXPECT_EQ(run(p, nullptr, nullptr, kThrough).fog, 1.0f);
}

TEST_F(Transform, TextureMappingModes) {
    // UV: scale and offset.
    uv[0] = 0.5f;
    uv[1] = 0.25f;
    setFloat(0x48, 2);
    setFloat(0x49, 4);
    setFloat(0x4A, 0.125f);
    setFloat(0x4B, -1);
    g::TransformedVertex t = run(kOrigin);
    EXPECT_FLOAT_EQ(t.tex[0], 1.125f);
    EXPECT_FLOAT_EQ(t.tex[1], 0.0f);
    EXPECT_FLOAT_EQ(t.tex[2], 1.0f);
    // Mode 3 is mode 0.
    setReg(0xC0, 3);
    EXPECT_FLOAT_EQ(run(kOrigin).tex[0], 1.125f);

    // Texture matrix: translation (1, 2, 3) and x doubled, by each source.
    g::GeState& s = g::geState();
    const float texgen[12] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    std::memcpy(s.texgenMatrix, texgen, sizeof texgen);
    const float p[3] = {1, 1, 1};
    const float n[3] = {0, 0, 2};
    struct Source {
        u32 source;
        float u, v, q;
    };
    // clang-format off
    const Source sources[] = {
        {0, 3, 3, 4},    // the position
        {1, 2, 2.25f, 3}, // the raw uv, SU..TV ignored
        {2, 1, 2, 4},    // the normal, normalised
        {3, 1, 2, 5},    // the normal as it is
    };
    // clang-format on
    for (const Source& src : sources) {
        setReg(0xC0, 1 | src.source << 8);
        t = run(p, n);
        EXPECT_FLOAT_EQ(t.tex[0], src.u) << src.source;
        EXPECT_FLOAT_EQ(t.tex[1], src.v) << src.source;
        EXPECT_FLOAT_EQ(t.tex[2], src.q) << src.source;
    }

    // Environment map: u from light 1 (directional along z), v from light 2 (a point light at
    // (1, 0, 0), seen from the origin along x), neither enabled.
    setReg(0xC0, 2);
    setReg(0xC1, 1 | 2 << 8);
    setReg(0x5F + 1, 0);
    setFloat(0x63 + 3 * 1 + 2, 3);
    setReg(0x5F + 2, 1 << 8);
    setFloat(0x63 + 3 * 2, 1);
    t = run(kOrigin, kUp);
    EXPECT_FLOAT_EQ(t.tex[0], 1.0f);
    EXPECT_FLOAT_EQ(t.tex[1], 0.5f);
    EXPECT_FLOAT_EQ(t.tex[2], 1.0f);
    // A specular light adds the eye direction (0, 0, 1) first.
    setReg(0x5F + 2, 1 << 8 | 1);
    EXPECT_NEAR(run(kOrigin, kUp).tex[1], (std::sqrt(0.5f) + 1) * 0.5f, 1e-6f);
}

TEST_F(Transform, OutsideFlagAtTheEdges) {
    struct Case {
        const char* name;
        float x, y, z;
        bool clipEnable;
        bool outside;
    };
    const Case cases[] = {
        {"inside", 100, 100, 100, false, false},
        {"x at 4096", 4096, 0, 0, false, true},
        {"x just below 4096", 4095.99f, 0, 0, false, false},
        {"y below 0", 0, -0.01f, 0, false, true},
        {"depth 65536 without clipping", 0, 0, 65536, false, true},
        {"depth 65535.9 without clipping", 0, 0, 65535.9f, false, false},
        {"negative depth without clipping", 0, 0, -1, false, true},
        {"depth ignored with clipping", 0, 0, 70000, true, false},
        {"off screen with clipping", 5000, 0, 0, true, true},
        {"behind the near plane is never outside", 5000, 0, -2, true, false},
    };
    for (const Case& c : cases) {
        setReg(0x1C, c.clipEnable ? 1 : 0);
        const float p[3] = {c.x, c.y, c.z};
        EXPECT_EQ(run(p).outside, c.outside) << c.name;
    }
    // A clip w of exactly 0: outside without clipping, inside with it.
    g::geState().projectionMatrix[15] = 0;
    setReg(0x1C, 0);
    EXPECT_TRUE(run(kOrigin).outside);
    setReg(0x1C, 1);
    EXPECT_FALSE(run(kOrigin).outside);
}

TEST_F(Transform, BatchVerticesInDeviceCoordinates) {
    g::DrawScale scale; // 480 x 272, no texture
    scale.su = 1.0f / 64;
    scale.sv = 1.0f / 32;
    g::TransformedVertex t = run(kOrigin, nullptr, nullptr, kThrough);
    t.clip[0] = 240;
    t.clip[1] = 272;
    t.clip[2] = 65535;
    t.tex[0] = 32;
    t.tex[1] = 8;
    t.color[0] = 1;
    t.color[1] = 0.5f;
    t.color[2] = 0;
    t.color[3] = 0.998f;
    t.specular[0] = 1;
    t.fog = 0.25f;
    g::BatchVertex b{};
    g::toBatchVertex(ts, scale, t, b);
    EXPECT_FLOAT_EQ(b.pos[0], 0.0f);
    EXPECT_FLOAT_EQ(b.pos[1], 1.0f);
    EXPECT_FLOAT_EQ(b.pos[2], 1.0f);
    EXPECT_FLOAT_EQ(b.pos[3], 1.0f);
    EXPECT_FLOAT_EQ(b.tex[0], 0.5f);
    EXPECT_FLOAT_EQ(b.tex[1], 0.25f);
    EXPECT_EQ(b.c0[0], 255);
    EXPECT_EQ(b.c0[1], 128);
    EXPECT_EQ(b.c0[2], 0);
    EXPECT_EQ(b.c0[3], 254); // (int)(0.998 x 255 + 0.5)
    EXPECT_EQ(b.c1[0], 255);
    EXPECT_EQ(b.c1[3], 64);

    // Transformed: screen x = 2048 + 240 + 240 x clip x, less the drawing offset 2048.
    setFloat(0x42, 240);
    setFloat(0x45, 2048 + 240);
    setFloat(0x46, 2048 + 136);
    setFloat(0x43, -136);
    setFloat(0x44, 32767.5f);
    setFloat(0x47, 32767.5f);
    setReg(0x4C, 2048 * 16);
    setReg(0x4D, 2048 * 16);
    const float p[3] = {0.5f, 0.5f, 0};
    t = run(p);
    g::toBatchVertex(ts, g::DrawScale{}, t, b);
    EXPECT_FLOAT_EQ(b.pos[0], 0.5f);  // pixel 360 of 480
    EXPECT_FLOAT_EQ(b.pos[1], -0.5f); // pixel 68 of 272, y not flipped
    EXPECT_NEAR(b.pos[2], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(b.pos[3], 1.0f);
}

TEST(PackColor, RoundsAndClamps) {
    struct Case {
        float v;
        u8 expected;
    };
    const Case cases[] = {{0, 0},
                          {1, 255},
                          {0.5f, 128},
                          {0.998f, 254},
                          {-0.1f, 0},
                          {1.5f, 255},
                          {0.0019f, 0},
                          {0.002f, 1},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 255}};
    for (const Case& c : cases) {
        const float rgb[3] = {c.v, c.v, c.v};
        EXPECT_EQ(g::packColor(rgb, c.v), u32(c.expected) * 0x01010101u) << c.v;
        // The GL vertex packs both of its colours the same way.
        g::TransformedVertex t{};
        std::fill(t.color, t.color + 4, c.v);
        std::fill(t.specular, t.specular + 3, c.v);
        t.fog = c.v;
        g::BatchVertex b{};
        g::toBatchVertex(g::TransformState{}, g::DrawScale{}, t, b);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b.c0[i], c.expected) << c.v;
            EXPECT_EQ(b.c1[i], c.expected) << c.v;
        }
    }
}

} // namespace

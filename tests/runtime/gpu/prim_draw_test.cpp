#include "runtime/gpu/prim_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"

namespace {

using namespace kt2rt::gpu;

// A vertex at (x, y, z, w) with a colour whose red byte tells it apart.
TransformedVertex vertex(float x, float y, float z = 0.0f, float w = 1.0f, float red = 0.0f) {
    TransformedVertex v{};
    v.clip[0] = x;
    v.clip[1] = y;
    v.clip[2] = z;
    v.clip[3] = w;
    v.tex[2] = 1.0f;
    v.color[0] = red;
    v.color[3] = 1.0f;
    v.fog = 1.0f;
    return v;
}

class PrimAssembly : public ::testing::Test {
protected:
    void SetUp() override {
        ts = {};
        for (int i = 0; i < 3; ++i) ts.viewportScale[i] = 1.0f;
        setup.transform = &ts;
        setup.scale = {1.0f, 1.0f, 1.0f, 1.0f};
    }
    // The through-mode pixel column of each emitted vertex: pos = x - 1, or the pixel's centre
    // x + 0.5 - 1 for points and lines.
    std::vector<int> xs() const {
        std::vector<int> r;
        for (const BatchVertex& v : out) r.push_back(static_cast<int>(std::floor(v.pos[0] + 1.0f)));
        return r;
    }

    TransformState ts;
    PrimSetup setup;
    std::vector<BatchVertex> out;
};

TEST_F(PrimAssembly, EachTypeTakesItsVerticesInGeOrder) {
    ts.through = true;
    // Vertex i at x = i and y = i * i, so no triangle is degenerate.
    std::vector<TransformedVertex> vs;
    for (int i = 0; i < 6; ++i) vs.push_back(vertex(float(i), float(i * i)));
    const u32 idx[] = {0, 1, 2, 3, 4, 5};
    struct Case {
        u32 argument;
        std::vector<int> xs;
        // clang-format off
    } cases[] = {
        {0x000003, {0, 1, 2}},                    // points
        {0x010005, {0, 1, 2, 3}},                 // lines: the odd last is ignored
        {0x020004, {0, 1, 1, 2, 2, 3}},           // line strip
        {0x030005, {0, 1, 2}},                    // triangles: left-overs ignored
        {0x070003, {0, 1, 2}},                    // type 7 draws triangles
        {0x040004, {0, 1, 2, 2, 1, 3}},           // strip: odd triangles swap their first two
        {0x050004, {0, 1, 2, 0, 2, 3}},           // fan
        {0x060003, {1, 1, 0, 1, 0, 0}},           // one sprite; the third vertex is ignored
    };
    // clang-format on
    for (const Case& c : cases) {
        out.clear();
        assemblePrim(setup, primType(c.argument), idx, primCount(c.argument), vs.data(), out);
        EXPECT_EQ(xs(), c.xs) << std::hex << c.argument;
    }
    EXPECT_EQ(primClass(0), 2);
    EXPECT_EQ(primClass(2), 1);
    EXPECT_EQ(primClass(6), 0);
}

TEST_F(PrimAssembly, NearPlaneClippingAndDropping) {
    // z < -w is behind the near plane.
    const TransformedVertex front[3] = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
    const TransformedVertex back[3] = {vertex(0, 0, -3), vertex(1, 0, -3), vertex(0, 1, -3)};
    struct Case {
        bool clipEnable;
        int behind;
        size_t vertices;
    } cases[] = {
        {true, 0, 3},
        {true, 1, 6},
        {true, 2, 3},
        {true, 3, 0},
    };
    for (const Case& c : cases) {
        ts.clipEnable = c.clipEnable;
        out.clear();
        const TransformedVertex& a = c.behind > 0 ? back[0] : front[0];
        const TransformedVertex& b = c.behind > 1 ? back[1] : front[1];
        const TransformedVertex& d = c.behind > 2 ? back[2] : front[2];
        emitTriangle(setup, a, b, d, out);
        EXPECT_EQ(out.size(), c.vertices) << c.behind;
    }
    // The new vertices lie on the plane z + w = 0, where NDC z / w is -2 with this depth scale.
    ts.clipEnable = true;
    ts.viewportScale[2] = 65535.0f / 2.0f;
    out.clear();
    emitTriangle(setup, back[0], front[1], front[2], out);
    ASSERT_EQ(out.size(), 6u);
    int onPlane = 0;
    for (const BatchVertex& v : out) onPlane += std::abs(v.pos[2] / v.pos[3] + 2.0f) < 1e-4f;
    EXPECT_EQ(onPlane, 3); // the fan's first vertex twice and its last once

    // Without clipping any w <= 0 drops the triangle; outside vertices always do.
    ts.clipEnable = false;
    TransformedVertex zeroW = vertex(0, 1, 0, 0);
    TransformedVertex outside = vertex(0, 1);
    outside.outside = true;
    for (const TransformedVertex* v : {&zeroW, &outside}) {
        out.clear();
        emitTriangle(setup, front[0], front[1], *v, out);
        EXPECT_TRUE(out.empty());
    }
    // Through mode never drops.
    ts.through = true;
    out.clear();
    emitTriangle(setup, back[0], back[1], zeroW, out);
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(PrimAssembly, CullingKeepsOneWindingAndNeverADegenerateTriangle) {
    const TransformedVertex a = vertex(0, 0), b = vertex(1, 0), c = vertex(0, 1), d = vertex(2, 0);
    struct Case {
        s32 cullFace;
        const TransformedVertex *p, *q, *r;
        bool kept;
    } cases[] = {
        {-1, &a, &b, &c, true}, {-1, &a, &c, &b, true}, {-1, &a, &b, &d, true},
        {0, &a, &b, &c, false}, {0, &a, &c, &b, true},  {0, &a, &b, &d, false},
        {1, &a, &b, &c, true},  {1, &a, &c, &b, false}, {1, &a, &b, &d, false},
    };
    for (const Case& k : cases) {
        setup.cullFace = k.cullFace;
        out.clear();
        emitTriangle(setup, *k.p, *k.q, *k.r, out);
        EXPECT_EQ(!out.empty(), k.kept) << k.cullFace;
    }
}

TEST_F(PrimAssembly, FlatShadingTakesTheLastVertexColour) {
    setup.flatShading = true;
    std::vector<TransformedVertex> vs = {vertex(0, 0, 0, 1, 0.2f), vertex(1, 0, 0, 1, 0.4f),
                                         vertex(1, 1, 0, 1, 0.6f), vertex(0, 1, 0, 1, 0.8f)};
    vs[0].fog = 0.0f;
    const u32 idx[] = {0, 1, 2, 3};
    assemblePrim(setup, 5, idx, 4, vs.data(), out);
    ASSERT_EQ(out.size(), 6u);
    const u8 expected[] = {153, 153, 153, 204, 204, 204}; // 0.6 and 0.8 x 255
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].c0[0], expected[i]) << i;
    EXPECT_EQ(out[0].c1[3], 0); // each keeps its own fog
    EXPECT_EQ(out[1].c1[3], 255);

    out.clear();
    emitLine(setup, vs[0], vs[1], out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].c0[0], 102);
    EXPECT_EQ(out[0].c1[3], 0);
}

TEST_F(PrimAssembly, SpriteTurnsItsTextureWhenGivenFromTheOtherCorners) {
    ts.through = true;
    struct Case {
        float xa, ya, xb, yb;
        bool swapped;
    } cases[] = {
        {100, 50, 20, 80, true},
        {20, 50, 100, 80, false},
        {20, 80, 100, 50, true},
        {100, 80, 20, 50, false},
    };
    for (const Case& c : cases) {
        TransformedVertex a = vertex(c.xa, c.ya, 10, 1, 0.0f), b = vertex(c.xb, c.yb, 500, 1, 1.0f);
        a.tex[0] = 0;
        a.tex[1] = 0;
        b.tex[0] = 1;
        b.tex[1] = 1;
        out.clear();
        emitSprite(setup, a, b, out);
        ASSERT_EQ(out.size(), 6u);
        // Vertex 1 is the corner (x_b, y_a).
        EXPECT_FLOAT_EQ(out[1].pos[0] + 1, c.xb);
        EXPECT_FLOAT_EQ(out[1].pos[1] + 1, c.ya);
        EXPECT_EQ(out[1].tex[0], c.swapped ? 0.0f : 1.0f) << c.xa;
        EXPECT_EQ(out[1].tex[1], c.swapped ? 1.0f : 0.0f) << c.xa;
        EXPECT_EQ(out[5].tex[0], c.swapped ? 1.0f : 0.0f) << c.xa;
        // Depth and colour come from the second vertex alone.
        for (const BatchVertex& v : out) {
            EXPECT_FLOAT_EQ(v.pos[2], 500 * 2.0f / 65535.0f - 1.0f);
            EXPECT_EQ(v.c0[0], 255);
        }
    }
    // Transformed: a w of exactly 0 drops the sprite.
    ts.through = false;
    out.clear();
    emitSprite(setup, vertex(0, 0), vertex(1, 1, 0, 0), out);
    EXPECT_TRUE(out.empty());
}

class PrimFetch : public ::testing::Test {
protected:
    static constexpr u32 kVerts = 0x08900000;
    static constexpr u32 kIndices = 0x08A00000;
    static constexpr u32 kRamEnd = 0x0A000000;
    // Through mode, float positions: 12 bytes a vertex.
    static constexpr u32 kVtype = 1u << 23 | 3u << 7;

    void SetUp() override {
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        resetGeState();
        setVtype(kVtype);
    }
    static void setVtype(u32 vtype) { geState().registers[kCmdVertexType] = 0x12u << 24 | vtype; }
    static void putVertex(u32 address, float x, float y, float z) {
        const float p[3] = {x, y, z};
        std::memcpy(kt2rt::guestPointer(address), p, sizeof p);
    }
};

TEST_F(PrimFetch, IndexedFetchTransformsOnlyTheReferencedRange) {
    for (int i = 0; i < 16; ++i) putVertex(kVerts + 12 * i, float(i), 0, 0);
    const u8 idx[] = {12, 10, 11, 12};
    std::memcpy(kt2rt::guestPointer(kIndices), idx, sizeof idx);
    setVtype(kVtype | 1u << 11);
    geState().vertexAddress = kVerts;
    geState().indexAddress = kIndices;
    ASSERT_TRUE(fetchPrimVertices(4));
    EXPECT_EQ(primVertices().size(), 3u);
    EXPECT_EQ(primVertices()[0].clip[0], 10.0f);
    EXPECT_EQ(primIndices(), (std::vector<u32>{2, 0, 1, 2}));
    EXPECT_EQ(geState().vertexAddress, kVerts);
    EXPECT_EQ(geState().indexAddress, kIndices + 4);

    setVtype(kVtype);
    ASSERT_TRUE(fetchPrimVertices(3));
    EXPECT_EQ(primVertices()[2].clip[0], 2.0f);
    EXPECT_EQ(geState().vertexAddress, kVerts + 36);
}

TEST_F(PrimFetch, ReadsPastTheEndOfMemoryAreZeroAndOutsideDataFails) {
    // The last vertex has only x and y inside guest memory.
    putVertex(kRamEnd - 20, 1, 2, 3);
    const float xy[2] = {5, 6};
    std::memcpy(kt2rt::guestPointer(kRamEnd - 8), xy, sizeof xy);
    geState().vertexAddress = kRamEnd - 20;
    ASSERT_TRUE(fetchPrimVertices(2));
    EXPECT_EQ(primVertices()[1].clip[0], 5.0f);
    EXPECT_EQ(primVertices()[1].clip[1], 6.0f);
    EXPECT_EQ(primVertices()[1].clip[2], 0.0f);

    // Indices running past the end read as 0.
    kt2rt::guestPointer(kRamEnd - 1)[0] = 3;
    setVtype(kVtype | 1u << 11);
    geState().vertexAddress = kVerts;
    geState().indexAddress = kRamEnd - 1;
    ASSERT_TRUE(fetchPrimVertices(2));
    EXPECT_EQ(primIndices(), (std::vector<u32>{3, 0}));

    geState().indexAddress = 0x01000000; // no memory there
    EXPECT_FALSE(fetchPrimVertices(3));
    setVtype(kVtype);
    geState().vertexAddress = 0x01000000;
    EXPECT_FALSE(fetchPrimVertices(3));
    EXPECT_EQ(geState().vertexAddress, 0x01000000u + 36); // it has moved on regardless
}

} // namespace

// transformVertices and transformDecodedVertices against readMorphedVertex and transformVertex
// vertex by vertex: the same bits for every vertex, over a table of vertex formats and a table of
// GE set-ups that between them take every branch of the transform.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_batch.h"
#include "vertex_registers.h"

namespace {

namespace g = kt2rt::gpu;

using namespace kt2test::vtype;

void setReg(u8 command, u32 argument) { kt2test::setGeRegister(command, argument); }
void setFloat(u8 command, float v) { kt2test::setGeFloat(command, v); }

// Light i of kind (0 directional, 1 point, 2 spot) and computation, with a spot direction, all
// three attenuation factors and dim colours, so that few sums reach the clamp.
void light(int i, u32 kind, u32 computation, float x, float y, float z) {
    kt2test::setLight(i, kind, computation, x, y, z);
    setFloat(static_cast<u8>(0x6F + 3 * i), -x);
    setFloat(static_cast<u8>(0x70 + 3 * i), -y);
    setFloat(static_cast<u8>(0x71 + 3 * i), 0.5f);
    setFloat(static_cast<u8>(0x7C + 3 * i), 0.25f);
    setFloat(static_cast<u8>(0x7D + 3 * i), 0.1f);
    setFloat(static_cast<u8>(0x87 + i), 3);
    setFloat(static_cast<u8>(0x8B + i), 0.2f);
    setReg(static_cast<u8>(0x8F + 3 * i), 0x100C08);
    setReg(static_cast<u8>(0x90 + 3 * i), 0x403830);
    setReg(static_cast<u8>(0x91 + 3 * i), 0x303840);
}

// A camera, a viewport around the screen box, the material, bones and morph weights: what every
// set-up below starts from.
void baseScene() {
    g::resetGeState();
    g::GeState& s = g::geState();
    const float world[12] = {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1.5f, 0.5f, -0.25f, 0.75f};
    const float view[12] = {1, 0, 0, 0, 0.9f, 0.43f, 0, -0.43f, 0.9f, 0, -0.5f, -3};
    const float proj[16] = {1.5f, 0, 0, 0, 0, 2.6f, 0, 0, 0, 0, -1.01f, -1, 0, 0, -0.2f, 0};
    const float texgen[12] = {0.5f, 0.25f, 0.125f, -0.5f, 1, 0.5f, 0.3f, 0.2f, 1, 0.1f, 0.2f, 1};
    std::memcpy(s.worldMatrix, world, sizeof world);
    std::memcpy(s.viewMatrix, view, sizeof view);
    std::memcpy(s.projectionMatrix, proj, sizeof proj);
    std::memcpy(s.texgenMatrix, texgen, sizeof texgen);
    for (int k = 0; k < 8; ++k) {
        float a = 0.3f * k;
        const float bone[12] = {std::cos(a),  std::sin(a), 0,          -std::sin(a),
                                std::cos(a),  0,           0,          0,
                                1 + 0.1f * k, 0.1f * k,    -0.05f * k, 0.02f * k};
        std::memcpy(s.boneMatrices + 12 * k, bone, sizeof bone);
        s.morphWeights[k] = 0.6f - 0.2f * k;
    }
    // A viewport whose box is the clip volume, so that vertices fall on both sides of it.
    const float viewport[6] = {2048, -2048, 32768, 2048, 2048, 32768};
    for (int k = 0; k < 6; ++k) setFloat(static_cast<u8>(0x42 + k), viewport[k]);
    setFloat(0x48, 1.5f);
    setFloat(0x49, 0.75f);
    setFloat(0x4A, 0.25f);
    setFloat(0x4B, -0.5f);
    setReg(0x54, 0x102030);
    setReg(0x55, 0x405060);
    setReg(0x56, 0xE0C0A0);
    setReg(0x57, 0x8090A0);
    setReg(0x58, 0xC0);
    setFloat(0x5B, 8);
    setReg(0x5C, 0x303030);
    setReg(0x5D, 0xA0);
}

struct Scene {
    const char* name;
    std::function<void()> set;
};

const Scene kScenes[] = {
    {"no lighting, no fog", [] {}},
    {"clip enable and fog",
     [] {
         setReg(0x1C, 1);
         setReg(0x1F, 1);
         setFloat(0xCD, 3);
         setFloat(0xCE, 0.4f);
     }},
    {"a directional light", [] { light(0, 0, 0, 0.3f, 0.5f, 0.8f); }},
    {"four lights of every kind, separate specular, reversed normals",
     [] {
         light(0, 0, 1, 0.3f, 0.5f, 0.8f);
         light(1, 1, 1, 0.2f, -0.3f, 0.1f);
         light(2, 2, 2, -1, 0.5f, 2);
         light(3, 3, 1, 0.5f, 1, -1);
         setReg(0x5E, 1);
         setReg(0x51, 1);
     }},
    {"materials from the vertex colour, a fractional specular power",
     [] {
         light(0, 1, 1, 0.5f, 0.5f, 0.5f);
         light(2, 2, 1, 0, 0, 3);
         setReg(0x53, 7);
         setFloat(0x5B, 2.5f);
         setFloat(0x89, 0.7f);
     }},
    {"powered diffuse with a power of 0",
     [] {
         light(1, 0, 2, 1, 0, 0);
         setFloat(0x5B, 0);
     }},
    {"texture matrix from the position", [] { setReg(0xC0, 1); }},
    {"texture matrix from the uv", [] { setReg(0xC0, 1 | 1 << 8); }},
    {"texture matrix from the normalised normal", [] { setReg(0xC0, 1 | 2 << 8); }},
    {"texture matrix from the normal", [] { setReg(0xC0, 1 | 3 << 8); }},
    {"environment map with a point and a specular light",
     [] {
         setReg(0xC0, 2);
         setReg(0xC1, 1 | 2 << 8);
         light(1, 1, 0, 0.2f, -0.3f, 0.1f);
         light(2, 0, 1, 0.3f, 0.5f, 0.8f);
         setReg(0x17, 0);
     }},
};

const u32 kFormats[] = {
    0,
    position(1),
    position(2) | normal(1) | tex(2),
    position(3) | normal(3) | tex(3) | color(7),
    position(2) | normal(2) | tex(1) | color(4),
    position(1) | normal(1) | color(5),
    position(3) | color(6) | tex(2),
    position(2) | normal(1) | weights(1, 4),
    position(3) | normal(3) | weights(2, 8) | tex(3),
    position(2) | normal(2) | weights(3, 2) | color(7),
    position(3) | normal(3) | tex(3) | color(6) | morphs(3),
    position(2) | normal(1) | weights(1, 3) | morphs(2),
    kThrough | position(2) | tex(2) | color(4),
    kThrough | position(3) | tex(3),
};

// Fills the vertex bytes at random, then writes plausible values over the float components, so
// that the integer formats see every bit pattern and the float ones real geometry; every 16th
// vertex keeps its random floats (NaN, infinities and huge values included).
std::vector<u8> makeVertices(const g::VertexFormat& f, u32 count, std::mt19937& rng) {
    std::vector<u8> bytes(size_t(count) * f.vertexSize + 4);
    for (u8& b : bytes) b = static_cast<u8>(rng());
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    auto floats = [&](u8* p, int n) {
        for (int k = 0; k < n; ++k) {
            float v = value(rng);
            if (k == 0 && rng() % 8 == 0) v = 0.0f; // zero weights are skipped
            std::memcpy(p + 4 * k, &v, 4);
        }
    };
    for (u32 i = 0; i < count; ++i) {
        if (i % 16 == 15) continue;
        for (int m = 0; m < f.morphCount; ++m) {
            u8* v = bytes.data() + size_t(i) * f.vertexSize + size_t(m) * f.stride;
            if (f.weightFormat == 3) floats(v + f.weightOffset, f.weightCount);
            if (f.weightFormat == 1 && rng() % 4 == 0) v[f.weightOffset] = 0;
            if (f.texFormat == 3) floats(v + f.texOffset, 2);
            if (f.normalFormat == 3) floats(v + f.normalOffset, 3);
            if (f.positionFormat == 3) floats(v + f.positionOffset, 3);
        }
    }
    return bytes;
}

// Bitwise equality of all that a transformed vertex holds (its padding aside).
::testing::AssertionResult sameBits(const g::TransformedVertex& a, const g::TransformedVertex& b) {
    if (std::memcmp(&a, &b, offsetof(g::TransformedVertex, outside)) == 0 && a.outside == b.outside)
        return ::testing::AssertionSuccess();
    auto show = [](const g::TransformedVertex& v) {
        std::string s;
        for (float f : v.clip) s += std::to_string(f) + " ";
        for (float f : v.tex) s += std::to_string(f) + " ";
        for (float f : v.color) s += std::to_string(f) + " ";
        for (float f : v.specular) s += std::to_string(f) + " ";
        return s + std::to_string(v.fog) + (v.outside ? " outside" : " inside");
    };
    return ::testing::AssertionFailure() << "\n  runs:   " << show(a) << "\n  single: " << show(b);
}

TEST(VertexBatch, RunsGiveTheBitsOfVertexByVertex) {
    std::mt19937 rng(12345);
    for (const Scene& scene : kScenes) {
        for (u32 vtype : kFormats) {
            baseScene();
            scene.set();
            setReg(0x12, vtype);
            g::VertexFormat f;
            g::decodeVertexType(vtype, f);
            // Two full chunks and a part of a group of four.
            const u32 count = 131;
            const std::vector<u8> bytes = makeVertices(f, count, rng);
            g::TransformState ts;
            g::setupTransform(ts, f);

            std::vector<g::TransformedVertex> runs(count);
            g::transformVertices(ts, f, bytes.data(), count, runs.data());
            g::DecodedVertex v{};
            std::vector<g::DecodedVertex> decoded;
            std::vector<g::TransformedVertex> single(count);
            for (u32 i = 0; i < count; ++i) {
                g::readMorphedVertex(f, bytes.data() + size_t(i) * f.vertexSize, v);
                g::transformVertex(ts, v, f.colorFormat != 0, single[i]);
                decoded.push_back(v);
            }
            // Runs of decoded vertices, as a patch's grid is transformed.
            std::vector<g::TransformedVertex> decodedRuns(count);
            g::transformDecodedVertices(ts, decoded.data(), count, f.colorFormat != 0,
                                        decodedRuns.data());
            int failures = 0;
            for (u32 i = 0; i < count && failures < 3; ++i) {
                const ::testing::AssertionResult same = sameBits(runs[i], single[i]);
                const ::testing::AssertionResult sameDecoded = sameBits(decodedRuns[i], single[i]);
                EXPECT_TRUE(same) << scene.name << ", vtype " << std::hex << vtype << std::dec
                                  << ", vertex " << i;
                EXPECT_TRUE(sameDecoded) << scene.name << ", vtype " << std::hex << vtype
                                         << std::dec << ", decoded vertex " << i;
                if (!same || !sameDecoded) ++failures;
            }
        }
    }
}

// Vertices on the edges that random ones never hit, in runs shorter than a group of four and
// just over one, with clip enable off and on.
TEST(VertexBatch, EdgeVerticesInShortRuns) {
    baseScene();
    g::GeState& s = g::geState();
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(s.worldMatrix, identity, sizeof identity);
    std::memcpy(s.viewMatrix, identity, sizeof identity);
    // Clip w = model z, so that screen x = 2048 + 2048 x / z and screen depth 32768 + 32768.
    const float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    std::memcpy(s.projectionMatrix, proj, sizeof proj);
    light(0, 0, 0, 0.3f, 0.5f, 0.8f);
    light(1, 1, 0, 0.5f, 0.25f, -1); // at the first vertex, which it lights along (0, 0, 1)
    // clang-format off
    const float vertices[][6] = {
        // the normal, then the position
        {0, 0, 1, 0.5f, 0.25f, -1},
        {0, 1, 0, 0.25f, 0.5f, 0},   // clip w = 0
        {1, 0, 0, 1, 0.5f, 1},       // screen x = 4096
        {0, 0, -1, 0.5f, -0.25f, 1}, // inside
        {0, 1, 1, 0.5f, 0, -1},      // screen depth 65536, behind the near plane
    };
    // clang-format on
    g::VertexFormat f;
    g::decodeVertexType(position(3) | normal(3), f);
    for (u32 clipEnable : {0u, 1u}) {
        setReg(0x1C, clipEnable);
        g::TransformState ts;
        g::setupTransform(ts, f);
        for (u32 count : {0u, 1u, 3u, 5u}) {
            std::vector<u8> bytes(size_t(count) * f.vertexSize);
            for (u32 i = 0; i < count; ++i) std::memcpy(bytes.data() + 24 * i, vertices[i], 24);
            std::vector<g::TransformedVertex> out(count + 1);
            std::memset(static_cast<void*>(&out[count]), 0xAB, sizeof out[count]);
            g::transformVertices(ts, f, bytes.data(), count, out.data());
            const u8* guard = reinterpret_cast<const u8*>(&out[count]);
            for (size_t b = 0; b < sizeof out[count]; ++b) ASSERT_EQ(guard[b], 0xAB) << count;
            g::DecodedVertex v{};
            for (u32 i = 0; i < count; ++i) {
                g::readMorphedVertex(f, bytes.data() + 24 * i, v);
                g::TransformedVertex single;
                g::transformVertex(ts, v, false, single);
                EXPECT_TRUE(sameBits(out[i], single)) << clipEnable << " " << count << " " << i;
            }
        }
    }
}

} // namespace

// Vertices per second through vertex reading, transform with lighting and the GL vertex, for
// several vertex formats (16-bit compact, all-float, with a vertex colour, skinned) and three
// scenes: one directional light; that light and a specular point light with attenuation; four
// lights. Fog is on in all. Each is timed vertex by vertex (readMorphedVertex, transformVertex) and
// in runs as a drawing command does it (transformVertices), both followed by toBatchVertex; beside
// them the read alone. One core, best of several runs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "best_time.h"
#include "psp_recomp.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_batch.h"
#include "runtime/gpu/vertex_format.h"
#include "runtime/gpu/vertex_transform.h"

namespace {

namespace g = kt2rt::gpu;

constexpr int kRounds = 7;

void setReg(u8 command, u32 argument) {
    g::geState().registers[command] = u32(command) << 24 | (argument & 0xFFFFFF);
}
void setFloat(u8 command, float v) { setReg(command, g::geFloatBits(v)); }

// A camera, a viewport, fog and two lights, as a lit 3D scene sets them.
void setUpScene() {
    g::resetGeState();
    g::GeState& s = g::geState();
    const float world[12] = {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1, 1, 2, 3};
    const float view[12] = {1, 0, 0, 0, 0.9f, 0.43f, 0, -0.43f, 0.9f, 0, -1, -10};
    const float proj[16] = {1.5f, 0, 0, 0, 0, 2.6f, 0, 0, 0, 0, -1.01f, -1, 0, 0, -0.2f, 0};
    std::memcpy(s.worldMatrix, world, sizeof world);
    std::memcpy(s.viewMatrix, view, sizeof view);
    std::memcpy(s.projectionMatrix, proj, sizeof proj);
    setFloat(0x42, 240);
    setFloat(0x43, -136);
    setFloat(0x44, 32767.5f);
    setFloat(0x45, 2048);
    setFloat(0x46, 2048);
    setFloat(0x47, 32767.5f);
    setReg(0x4C, (2048 - 240) * 16);
    setReg(0x4D, (2048 - 136) * 16);
    setFloat(0x48, 1);
    setFloat(0x49, 1);
    setReg(0x1C, 1);
    setReg(0x1F, 1);
    setFloat(0xCD, 20);
    setFloat(0xCE, 0.05f);
    setReg(0x17, 1);
    setReg(0x18, 1);
    setReg(0x19, 1);
    setReg(0x5F, 0);          // light 0: directional, ambient and diffuse
    setReg(0x60, 1 << 8 | 1); // light 1: point, diffuse and specular
    setFloat(0x63, 0.3f);
    setFloat(0x64, 0.5f);
    setFloat(0x65, 0.8f);
    setFloat(0x66, 2);
    setFloat(0x67, 3);
    setFloat(0x68, 1);
    setFloat(0x7B, 1);
    setFloat(0x7E, 0.5f);
    setFloat(0x7F, 0.1f);
    setReg(0x90, 0xC0C0C0);
    setReg(0x93, 0x404040);
    setReg(0x94, 0xFFFFFF);
    setReg(0x55, 0x202020);
    setReg(0x56, 0xFFFFFF);
    setReg(0x57, 0x808080);
    setFloat(0x5B, 8);
    setReg(0x5C, 0x303030);
    setReg(0x5D, 0xFF);
    setReg(0x58, 0xFF);
}

template <typename Body>
double bestSeconds(Body body) {
    return kt3bench::bestSeconds(kRounds, body);
}

// Fills count vertices of the format with varied, plausible values.
std::vector<u8> makeVertices(const g::VertexFormat& f, u32 count) {
    std::vector<u8> bytes(size_t(count) * f.vertexSize);
    for (u32 i = 0; i < count; ++i) {
        u8* v = bytes.data() + size_t(i) * f.vertexSize;
        float a = i * 0.01f;
        float p[3] = {std::sin(a), std::cos(a * 1.3f), std::sin(a * 0.7f)};
        float n[3] = {p[1], p[2], p[0]};
        if (f.positionFormat == 3) {
            std::memcpy(v + f.positionOffset, p, 12);
        } else {
            for (int k = 0; k < 3; ++k) {
                s16 q = static_cast<s16>(p[k] * 32000);
                std::memcpy(v + f.positionOffset + 2 * k, &q, 2);
            }
        }
        if (f.normalFormat == 3) {
            std::memcpy(v + f.normalOffset, n, 12);
        } else {
            for (int k = 0; k < 3; ++k)
                v[f.normalOffset + k] = static_cast<u8>(static_cast<s8>(n[k] * 127));
        }
        if (f.texFormat == 3) {
            float uv[2] = {p[0], p[1]};
            std::memcpy(v + f.texOffset, uv, 8);
        } else {
            u16 uv[2] = {static_cast<u16>(i * 7), static_cast<u16>(i * 13)};
            std::memcpy(v + f.texOffset, uv, 4);
        }
        if (f.colorFormat == 7) {
            const u8 c[4] = {static_cast<u8>(i), static_cast<u8>(i * 3), 200, 255};
            std::memcpy(v + f.colorOffset, c, 4);
        }
        if (f.weightFormat == 1) {
            const u8 w[4] = {64, static_cast<u8>(i % 64), 0, static_cast<u8>(64 - i % 64)};
            std::memcpy(v + f.weightOffset, w, std::min(4, f.weightCount));
        }
    }
    return bytes;
}

constexpr u32 kDrawSize = 1024;

void measure(const char* name, u32 vtype, u32 count) {
    g::VertexFormat f;
    g::decodeVertexType(vtype, f);
    std::vector<u8> bytes = makeVertices(f, count);
    std::vector<g::BatchVertex> out(count);
    std::vector<g::TransformedVertex> draw(kDrawSize);
    g::TransformState ts;
    g::DrawScale scale;
    const bool hasColor = f.colorFormat != 0;

    double readOnly = bestSeconds([&] {
        float sum = 0;
        for (u32 i = 0; i < count; ++i) {
            g::DecodedVertex v;
            g::readMorphedVertex(f, bytes.data() + size_t(i) * f.vertexSize, v);
            sum += v.position[0];
        }
        asm volatile("" : : "g"(sum));
    });
    double single = bestSeconds([&] {
        g::setupTransform(ts, f);
        for (u32 i = 0; i < count; ++i) {
            g::DecodedVertex v;
            g::TransformedVertex t;
            g::readMorphedVertex(f, bytes.data() + size_t(i) * f.vertexSize, v);
            g::transformVertex(ts, v, hasColor, t);
            g::toBatchVertex(ts, scale, t, out[i]);
        }
        asm volatile("" : : "g"(out.data()) : "memory");
    });
    // As a drawing command does it: the set-up and a run of vertices per draw, then the GL vertices.
    double batched = bestSeconds([&] {
        for (u32 first = 0; first < count; first += kDrawSize) {
            const u32 n = std::min(kDrawSize, count - first);
            g::setupTransform(ts, f);
            g::transformVertices(ts, f, bytes.data() + size_t(first) * f.vertexSize, n,
                                 draw.data());
            for (u32 i = 0; i < n; ++i) g::toBatchVertex(ts, scale, draw[i], out[first + i]);
        }
        asm volatile("" : : "g"(out.data()) : "memory");
    });
    std::printf("  %-34s read %6.1f M/s   vertex by vertex %5.1f M/s   in runs %5.1f M/s\n", name,
                count / readOnly / 1e6, count / single / 1e6, count / batched / 1e6);
}

// Lights 2 (a spot light) and 3 (a second, specular directional light) for the four-light scene.
void addTwoLights() {
    setReg(0x1A, 1);
    setReg(0x1B, 1);
    setReg(0x61, 2 << 8);     // light 2: spot, ambient and diffuse
    setReg(0x62, 0 << 8 | 1); // light 3: directional, diffuse and specular
    setFloat(0x69, -1);
    setFloat(0x6A, 4);
    setFloat(0x6B, 2);
    setFloat(0x6C, -0.5f);
    setFloat(0x6D, 0.2f);
    setFloat(0x6E, 1);
    setFloat(0x75, 0.3f);
    setFloat(0x76, -1);
    setFloat(0x77, -0.4f);
    setFloat(0x81, 1);
    setFloat(0x82, 0.2f);
    setFloat(0x89, 4);
    setFloat(0x8D, 0.5f);
    setReg(0x96, 0x102030);
    setReg(0x97, 0x80FF80);
    setReg(0x98, 0x808080);
    setReg(0x9A, 0xFFFFFF);
}

// Four bones, each a small rotation about z and a shift.
void setUpBones() {
    g::GeState& s = g::geState();
    for (int k = 0; k < 4; ++k) {
        float a = 0.1f * k;
        const float bone[12] = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0,
                                0,           0,           1, 0.1f * k,     0,           0};
        std::memcpy(s.boneMatrices + 12 * k, bone, sizeof bone);
    }
}

} // namespace

int main(int argc, char** argv) {
    u32 count = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    count = std::clamp<u32>(count, 1, 1u << 24);
    setUpScene();
    setUpBones();
    std::printf(
        "Vertex read, transform, lighting and GL vertex, %u vertices with fog, best of %d runs;\n"
        "in runs: transformVertices over draws of %u vertices\n",
        count, kRounds, kDrawSize);
    const u32 compact = 2u | 1u << 5 | 2u << 7;
    const u32 floats = 3u | 3u << 5 | 3u << 7;
    const u32 colored = compact | 7u << 2;
    const u32 skinned = compact | 1u << 9 | 3u << 14; // four u8 weights
    setReg(0x19, 0);
    std::printf(" one directional light:\n");
    measure("u16 uv, s8 normal, s16 position", compact, count);
    measure("float uv, normal and position", floats, count);
    setReg(0x53, 3); // ambient and diffuse from the vertex colour
    measure("and an 8888 colour as material", colored, count);
    setReg(0x53, 0);
    measure("and four u8 skinning weights", skinned, count);
    setReg(0x19, 1);
    std::printf(" and a specular point light:\n");
    measure("u16 uv, s8 normal, s16 position", compact, count);
    measure("float uv, normal and position", floats, count);
    addTwoLights();
    std::printf(" four lights (directional, specular point, spot, specular directional):\n");
    measure("u16 uv, s8 normal, s16 position", compact, count);
    measure("float uv, normal and position", floats, count);
    measure("and four u8 skinning weights", skinned, count);
    return 0;
}

// Vertices per second through vertex reading, transform with lighting and the GL vertex, for two
// vertex formats (16-bit compact and all-float) and two scenes: one directional light, and that
// light with a specular point light with attenuation; fog is on in both. Beside them the read
// alone, so that the cost of the transform shows as a ratio. One core, best of several runs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "best_time.h"
#include "psp_recomp.h"
#include "runtime/gpu/ge_state.h"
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
    setReg(0x5F, 0);             // light 0: directional, ambient and diffuse
    setReg(0x60, 1 << 8 | 1);    // light 1: point, diffuse and specular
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
            for (int k = 0; k < 3; ++k) v[f.normalOffset + k] = static_cast<u8>(static_cast<s8>(n[k] * 127));
        }
        if (f.texFormat == 3) {
            float uv[2] = {p[0], p[1]};
            std::memcpy(v + f.texOffset, uv, 8);
        } else {
            u16 uv[2] = {static_cast<u16>(i * 7), static_cast<u16>(i * 13)};
            std::memcpy(v + f.texOffset, uv, 4);
        }
    }
    return bytes;
}

void measure(const char* name, u32 vtype, u32 count) {
    g::VertexFormat f;
    g::decodeVertexType(vtype, f);
    std::vector<u8> bytes = makeVertices(f, count);
    std::vector<g::BatchVertex> out(count);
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
    double full = bestSeconds([&] {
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
    std::printf("  %-32s read %7.1f M/s   read + transform + lighting %6.1f M/s (%.2fx the read)\n",
                name, count / readOnly / 1e6, count / full / 1e6, full / readOnly);
}

} // namespace

int main(int argc, char** argv) {
    u32 count = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    count = std::clamp<u32>(count, 1, 1u << 24);
    setUpScene();
    std::printf("Vertex read and transform, %u vertices with fog, best of %d runs\n", count, kRounds);
    const u32 compact = 2u | 1u << 5 | 2u << 7;
    const u32 floats = 3u | 3u << 5 | 3u << 7;
    setReg(0x19, 0);
    std::printf(" one directional light:\n");
    measure("u16 uv, s8 normal, s16 position", compact, count);
    measure("float uv, normal and position", floats, count);
    setReg(0x19, 1);
    std::printf(" and a specular point light:\n");
    measure("u16 uv, s8 normal, s16 position", compact, count);
    measure("float uv, normal and position", floats, count);
    return 0;
}

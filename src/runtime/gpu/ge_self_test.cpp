// The GE self test: four display lists and their data, written into guest memory with a small
// list builder in the GE's own command format, run through the list queue, read back from their
// render target and written as PNG files.

#include "runtime/gpu/ge_self_test.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/env_string.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_cache.h"

namespace kt2rt::gpu {
namespace {

// Where the next command word goes and the next free data address.
struct ListBuilder {
    u32 commandAddress;
    u32 dataAddress;

    // Appends one word at the list's end, so the order of calls is the order of execution. A list
    // has 0x40000 bytes, or 65536 words, before it would run into the data at kDataStart.
    void word(u32 w) {
        std::memcpy(guestPointer(commandAddress), &w, 4);
        commandAddress += 4;
    }
    void words(std::initializer_list<u32> ws) {
        for (u32 w : ws) word(w);
    }
    // The argument must fit in 24 bits, as higher bits would be ORed into the command number.
    void command(u8 number, u32 argument) { word(u32(number) << 24 | argument); }
    // A float argument keeps the top 24 bits of the single.
    void floatWord(u8 number, float v) { command(number, std::bit_cast<u32>(v) >> 8); }

    // Copies a data block to the next aligned free address and returns that address.
    u32 place(const void* data, size_t size, u32 align = 16) {
        // Rounds up to a multiple of align, which must be a power of two. With 16, a free address
        // of 0x08240018 becomes 0x08240020.
        const u32 at = (dataAddress + align - 1) & ~(align - 1);
        std::memcpy(guestPointer(at), data, size);
        dataAddress = at + static_cast<u32>(size);
        return at;
    }
    template <class T>
    u32 place(const std::vector<T>& v, u32 align = 16) {
        return place(v.data(), v.size() * sizeof(T), align);
    }

    // Bits 24 to 27 of the address move to bits 16 to 19 of the argument. For 0x08240000 the
    // argument is 0x080000, and the address command that follows carries the low part, 0x240000.
    void base(u32 a) { command(kCmdBase, (a >> 8) & 0xF0000); }
    void vertices(u32 a) {
        base(a);
        command(kCmdVertexAddress, a & 0xFFFFFF);
    }
    void indices(u32 a) {
        base(a);
        command(kCmdIndexAddress, a & 0xFFFFFF);
    }
    // The width word also carries the high address bits. A level 0 texture at 0x08240000 with a
    // width of 64 gives 0xA0240000 and 0xA8080040.
    void textureLevel(int n, u32 a, u32 bufferWidth) {
        command(static_cast<u8>(kCmdTextureAddress0 + n), a & 0xFFFFFF);
        command(static_cast<u8>(kCmdTextureBufferWidth0 + n), ((a >> 8) & 0xF0000) | bufferWidth);
    }
    void clut(u32 a) {
        command(kCmdClutAddress, a & 0xFFFFFF);
        command(kCmdClutAddressHigh, (a >> 8) & 0xF0000);
    }
};

// The vertex layouts of the scenes.
struct ColorThroughVertex { // 0x0080011C
    u32 color;
    s16 x, y;
    // The padding brings the vertex to 12 bytes, so the next vertex's 32-bit color is aligned
    // again.
    u16 z, pad;
};
struct TexThroughVertex { // 0x00800102
    // Through-mode texture coordinates count texels, whereas the float layouts below use fractions
    // of the texture.
    u16 u, v;
    s16 x, y;
    u16 z;
};
struct CubeVertex { // 0x000011FF
    float u, v;
    u32 color;
    float nx, ny, nz;
    float x, y, z;
};
struct ColorVertex { // 0x0000019C
    u32 color;
    float x, y, z;
};
struct SkinnedVertex { // 0x0000479C
    float w0, w1;
    u32 color;
    float x, y, z;
};
struct TexVertex { // 0x00000183
    float u, v;
    float x, y, z;
};
// The GE works out the vertex stride from the vertex type word, so a struct of another size would
// misplace every vertex after the first.
static_assert(sizeof(ColorThroughVertex) == 12 && sizeof(TexThroughVertex) == 10);
static_assert(sizeof(CubeVertex) == 36 && sizeof(ColorVertex) == 16 && sizeof(SkinnedVertex) == 24);
static_assert(sizeof(TexVertex) == 20);

// Must equal kSelfTestListAddress, which is where runSelfTest starts the queue.
constexpr u32 kCommandStart = 0x08200000;
constexpr u32 kDataStart = 0x08240000;
// What the test may overwrite, saved before and put back after.
constexpr u32 kSavedRam = 0x08200000;
// The saved megabyte covers all the scenes draw to: the picture at offset 0x100000 (0x88000
// bytes), its depth buffer at 0x190000 and scene 3's small target at 0x1E0000. A buffer moved out
// of this range would not be restored.
constexpr u32 kSavedVram = 0x04100000;
constexpr u32 kSavedBytes = 0x100000;
// Every scene's picture: 480 x 272 of a 512-wide 8888 buffer.
constexpr u32 kSceneVramOffset = 0x100000;
constexpr u32 kSceneStride = 512;
constexpr int kSceneWidth = 480;
constexpr int kSceneHeight = 272;
constexpr float kIdentity4x3[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Points drawing at the 512-wide 8888 picture and sets scissor, viewport and offsets for 480 x
// 272. The scissor end 0x043DDF packs 479 and 271 in ten bits each. The viewport's z scale is
// negative, so near points get depths close to 65535 and far ones close to 0, which makes 0 the
// depth to clear to.
void emitTargetSetup(ListBuilder& b) {
    b.words({0x9C100000, 0x9D040200, 0xD2000003, 0x9E190000, 0x9F040200, 0xD4000000,
             0xD5043DDF, 0x15000000, 0x16043DDF, 0x4C007100, 0x4D007780, 0x42437000,
             0x43C30800, 0x44C6FFFF, 0x45450000, 0x46450000, 0x4746FFFF, 0xD6000000,
             0xD700FFFF, 0xE8000000, 0xE9000000, 0x1C000001});
}

// Clear mode writes the rectangle's color, alpha and depth directly. Alpha doubles as the stencil
// value in an 8888 buffer, so an opaque clear color also sets the stencil to 0xFF.
void emitClear(ListBuilder& b, u32 color, u16 depth) {
    const std::vector<ColorThroughVertex> v = {{color, 0, 0, depth, 0},
                                               {color, 480, 272, depth, 0}};
    b.word(0xD3000701);
    b.word(0x1280011C);
    b.vertices(b.place(v));
    // Draws one rectangle from its two corners, then leaves clear mode, without which later draws
    // would still be treated as clears.
    b.words({0x04060002, 0xD3000000});
}

// Uses whatever tests, blending and masks are current, so the caller sets those first. The
// rectangle covers x0 to x1 - 1 and y0 to y1 - 1.
void emitSprite(ListBuilder& b, u32 color, s16 x0, s16 y0, s16 x1, s16 y1) {
    const std::vector<ColorThroughVertex> v = {{color, x0, y0, 0, 0}, {color, x1, y1, 0, 0}};
    b.word(0x1280011C);
    b.vertices(b.place(v));
    b.word(0x04060002);
}

void emitTexturedSprite(ListBuilder& b, u32 address, int format, int log2Size, s16 x, s16 y,
                        int size) {
    // A square texture's side serves as its buffer width and as the far texture coordinate. With
    // log2Size 4 and size 80, 16 texels cover 80 pixels, five per texel.
    const u16 extent = static_cast<u16>(1 << log2Size);
    const std::vector<TexThroughVertex> v = {{0, 0, x, y, 0},
                                             {extent, extent, s16(x + size), s16(y + size), 0}};
    // Mode 0 selects a single unswizzled level. An indexed format also needs its palette loaded
    // before this call.
    b.words({0xC2000000, 0xC3000000 | u32(format)});
    b.textureLevel(0, address, extent);
    // The size word holds both logarithms, 0xB8000404 for 16 x 16. The flush makes the GE read the
    // new texture's data and not what it fetched for the last one.
    b.words({0xB8000000 | u32(log2Size) | u32(log2Size) << 8, 0xCB000000, 0x12800102});
    b.vertices(b.place(v));
    b.word(0x04060002);
}

// The matrix's number command (index 0) and then its data command (the next number) per value.
void emitMatrix(ListBuilder& b, u8 numberCommand, const float* values, int count) {
    // Sets the write position to the first element; each data word then stores one value and moves
    // on by one.
    b.command(numberCommand, 0);
    for (int i = 0; i < count; ++i) b.floatWord(static_cast<u8>(numberCommand + 1), values[i]);
}

// Column-major and looking down negative z: out[11] makes w equal to -z. The near plane lands on
// -1 and the far plane on +1; for near 0.5 and far 100, z = -0.5 gives about -0.5 / 0.5 = -1.
void perspectiveMatrix(float out[16], float fovy, float aspect, float nearZ, float farZ) {
    const float e = 1.0f / std::tan(fovy / 2.0f);
    // Callers pass uninitialized arrays, and only five elements are set below.
    std::fill(out, out + 16, 0.0f);
    out[0] = e / aspect;
    out[5] = e;
    out[10] = (farZ + nearZ) / (nearZ - farZ);
    out[11] = -1.0f;
    out[14] = 2.0f * farZ * nearZ / (nearZ - farZ);
}

// Rotates by b about x first, then by a about y, and then translates. The nine rotation values are
// the images of the x, y and z axes in turn, the order in which the world matrix is uploaded.
void rotationMatrix(float out[12], float a, float b, float tx, float ty, float tz) {
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const float m[12] = {ca, 0, -sa, sb * sa, cb, sb * ca, cb * sa, -sb, cb * ca, tx, ty, tz};
    std::copy(m, m + 12, out);
}

// Projection, identity view and the world at identity + (x, y, z).
void emitCamera(ListBuilder& b, float x, float y, float z) {
    float projection[16];
    // The field of view is 1 radian and the aspect is 480 / 272.
    perspectiveMatrix(projection, 1.0f, 1.7647059f, 0.5f, 100.0f);
    emitMatrix(b, kCmdProjectionNumber, projection, 16);
    emitMatrix(b, kCmdViewNumber, kIdentity4x3, 12);
    const float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z};
    emitMatrix(b, kCmdWorldNumber, world, 12);
}

// Replaces only the world matrix, so projection and view must already have been sent.
void emitWorld(ListBuilder& b, float a, float bAngle, float tx, float ty, float tz) {
    float world[12];
    rotationMatrix(world, a, bAngle, tx, ty, tz);
    emitMatrix(b, kCmdWorldNumber, world, 12);
}

// Corners are not shared between faces because each face has its own normal, color and texture
// corners. That makes 24 vertices and 36 indices.
void buildCube(ListBuilder& b, u32* vertexAddress, u32* indexAddress) {
    struct Face {
        float n[3];
        u32 color;
        // All six faces list their corners counter-clockwise as seen from outside. Scene 1 draws
        // with culling on, so a face in the other order would vanish.
        float corners[4][3];
    };
    // clang-format off
    const Face faces[6] = {
        {{0, 0, 1}, 0xFF4040FF, {{0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}}},
        {{0, 0, -1}, 0xFF40FF40, {{-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}}},
        {{1, 0, 0}, 0xFFFF4040, {{0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}}},
        {{-1, 0, 0}, 0xFF40FFFF, {{-0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}}},
        {{0, 1, 0}, 0xFFFF40FF, {{-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}}},
        {{0, -1, 0}, 0xFFFFFF40, {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}}},
    };
    // clang-format on
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<CubeVertex> vertices;
    std::vector<u16> indices;
    for (int f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        for (int k = 0; k < 4; ++k) {
            const float* p = face.corners[k];
            vertices.push_back({uv[k][0], uv[k][1], face.color, face.n[0], face.n[1], face.n[2],
                                p[0], p[1], p[2]});
        }
        const u16 o = static_cast<u16>(4 * f);
        // Splits the face into two triangles along the diagonal from its first to its third
        // corner; face 1 gives 4, 5, 6 and 4, 6, 7.
        indices.insert(indices.end(), {o, u16(o + 1), u16(o + 2), o, u16(o + 2), u16(o + 3)});
    }
    *vertexAddress = b.place(vertices);
    *indexAddress = b.place(indices);
}

// 16-byte x 8-row blocks, left to right, then the next band of 8 rows.
std::vector<u8> swizzle(const std::vector<u8>& linear, u32 rowBytes, u32 rows) {
    // rowBytes must be a multiple of 16 and rows of 8, or the copies would run outside the arrays.
    // For 32-byte rows, output byte 128 starts the second block and comes from input byte 16,
    // while byte 256 starts the second band at row 8.
    std::vector<u8> out(linear.size());
    size_t o = 0;
    for (u32 band = 0; band < rows; band += 8)
        for (u32 bx = 0; bx < rowBytes; bx += 16)
            for (u32 r = band; r < band + 8; ++r, o += 16)
                std::memcpy(&out[o], &linear[r * rowBytes + bx], 16);
    return out;
}

void buildCheckerTexture(ListBuilder& b, u32* textureAddress, u32* clutAddress) {
    std::vector<u32> clut(16);
    clut[0] = 0xFFFFFFFF;
    clut[1] = 0xFF202020;
    // Entries from 2 up have alpha 0x80, so the texture's middle square turns half transparent
    // once blending is on.
    for (u32 k = 2; k < 16; ++k) clut[k] = 0x80FF8000 + k;
    *clutAddress = b.place(clut, 64);
    // Two texels share a byte, so a row of 64 takes 32 bytes. The zero fill matters, as texels are
    // ORed in.
    std::vector<u8> texels(32 * 64, 0);
    for (u32 y = 0; y < 64; ++y) {
        for (u32 x = 0; x < 64; ++x) {
            const bool middle = x >= 28 && x <= 35 && y >= 28 && y <= 35;
            // Squares are 8 texels wide: (8, 0) gives index 1 and (8, 8) gives 0. The central 8 x
            // 8 texels use index 2.
            const u8 index = middle ? 2 : static_cast<u8>(((x >> 3) ^ (y >> 3)) & 1);
            // The left texel of a pair takes the low four bits.
            texels[y * 32 + x / 2] |= static_cast<u8>(x % 2 ? index << 4 : index);
        }
    }
    *textureAddress = b.place(swizzle(texels, 32, 64));
}

// Draws a lit, textured cube, two lit cubes in fog, an alpha-blended sprite and a strip blended
// with fixed factors. GE state carries over from one scene to the next, so features are turned off
// again after use.
void buildScene1(ListBuilder& b) {
    emitTargetSetup(b);
    emitClear(b, 0xFF603010, 0);
    float projection[16];
    perspectiveMatrix(projection, 1.0f, 1.7647059f, 0.5f, 100.0f);
    emitMatrix(b, kCmdProjectionNumber, projection, 16);
    emitMatrix(b, kCmdViewNumber, kIdentity4x3, 12);
    u32 cubeVertices, cubeIndices, texture, clut;
    buildCube(b, &cubeVertices, &cubeIndices);
    buildCheckerTexture(b, &texture, &clut);
    b.words({0x23000001, 0xDE000007, 0xE7000000, 0x1D000001, 0x9B000000, 0x50000001,
             0x17000001, 0x18000001, 0x5F000000, 0x63BF0000, 0x643F3333, 0x653F1999,
             0x8F000000, 0x90FFFFFF, 0x91FFFFFF, 0x5C404040, 0x5D0000FF, 0x53000003,
             0x54000000, 0x1E000001, 0xC2000001, 0xC3000004, 0xC500FF03});
    b.clut(clut);
    // Loads two blocks of 32 bytes, which is 16 entries of 32 bits. The palette address has to be
    // set before this word.
    b.word(0xC4000002);
    b.textureLevel(0, texture, 64);
    // The texture scale of 2 turns the cube's 0..1 coordinates into 0..2, so each face shows the
    // texture twice in both directions.
    b.words({0xB8000606, 0xC9000100, 0xC6000101, 0xC7000000, 0x48400000, 0x49400000, 0x4A000000,
             0x4B000000, 0xC0000000, 0xCB000000, 0x120011FF});
    // Both addresses are sent again for each cube, because a draw moves the address it reads from
    // past the data it used.
    auto cube = [&] {
        b.vertices(cubeVertices);
        b.indices(cubeIndices);
        b.word(0x04030024);
    };
    emitWorld(b, 0.6f, 0.4f, -1.6f, 0.0f, -5.0f);
    cube();
    // Fog ends at distance 9 with a slope of about 1/6, so it starts at 3. The cube centered at
    // distance 7 keeps (9 - 7) / 6, a third of its own color, and the one at 5.5 keeps about 0.58.
    b.words({0x1E000000, 0x1F000001, 0xCF808080, 0xCD411000, 0xCE3E2AAA});
    emitWorld(b, -0.5f, 0.3f, 1.8f, 0.2f, -7.0f);
    cube();
    emitWorld(b, 0.2f, 0.9f, 1.2f, -0.4f, -5.5f);
    cube();
    // Ends lighting, fog, depth test and culling before the flat drawing, and turns on
    // source-alpha blending.
    b.words({0x1F000000, 0x17000000, 0x23000000, 0x1D000000, 0x1E000001, 0xC6000000, 0xC9000103,
             0x21000001, 0xDF000032, 0x12800102});
    const std::vector<TexThroughVertex> sprite = {{0, 0, 16, 16, 0}, {64, 64, 144, 144, 0}};
    b.vertices(b.place(sprite));
    // The fixed factors 0xFFFFFF and 0x808080 add the full strip color to about half of what lies
    // beneath it.
    b.words({0x04060002, 0x1E000000, 0xDF0000AA, 0xE0FFFFFF, 0xE1808080, 0x1280011C});
    const std::vector<ColorThroughVertex> strip = {{0xFF0000FF, 300, 180, 0, 0},
                                                   {0xFF00FF00, 460, 180, 0, 0},
                                                   {0xFFFF0000, 300, 260, 0, 0},
                                                   {0xFFFFFFFF, 460, 260, 0, 0}};
    b.vertices(b.place(strip));
    b.words({0x04040004, 0x21000000});
}

// Exercises the stencil, alpha and color tests, the logic operation, and then lines and points.
// Each test is turned off before the next begins, so a wrong area points to one feature.
void buildScene2(ListBuilder& b) {
    emitTargetSetup(b);
    emitClear(b, 0xFF000000, 0);
    // The stencil test passes everywhere and stores 1, while the color mask blocks red, green and
    // blue. The white sprite therefore marks its area without being seen.
    b.words({0x24000001, 0xDCFF0101, 0xDD020202, 0xE8FFFFFF});
    emitSprite(b, 0xFFFFFFFF, 120, 60, 360, 212);
    // Colors are writable again and only pixels whose stencil equals 1 pass, so the full-screen
    // red sprite appears just within 120..360 by 60..212.
    b.words({0xE8000000, 0xDCFF0102, 0xDD000000});
    emitSprite(b, 0xFF0000FF, 0, 0, 480, 272);
    // Passes alpha greater than 0x80: the green sprite with 0xC0 is drawn and the blue one with
    // 0x40 is not.
    b.words({0x24000000, 0x22000001, 0xDBFF8006});
    emitSprite(b, 0xC000FF00, 20, 20, 100, 100);
    emitSprite(b, 0x40FF0000, 380, 20, 460, 100);
    // Passes colors that differ from 0x00FFFF, so the yellow sprite is rejected and the magenta
    // one is drawn.
    b.words({0x22000000, 0x27000001, 0xD8000003, 0xD900FFFF, 0xDAFFFFFF});
    emitSprite(b, 0xFF00FFFF, 20, 180, 100, 260);
    emitSprite(b, 0xFFFF00FF, 380, 180, 460, 260);
    // XOR with white inverts the column's colors: black becomes white and red becomes cyan.
    b.words({0x27000000, 0x28000001, 0xE6000006});
    emitSprite(b, 0xFFFFFFFF, 200, 0, 280, 272);
    b.words({0x28000000, 0x1280011C});
    // The two points follow the four line vertices and are reached without new address words.
    const u32 yellow = 0xFF00FFFF;
    const std::vector<ColorThroughVertex> v = {{yellow, 10, 130, 0, 0},  {yellow, 470, 140, 0, 0},
                                               {yellow, 10, 150, 0, 0},  {yellow, 470, 160, 0, 0},
                                               {yellow, 240, 120, 0, 0}, {yellow, 250, 120, 0, 0}};
    b.vertices(b.place(v));
    // Draws two lines from four vertices; the vertex address then stands 48 bytes further on, at
    // the first point.
    b.words({0x04010004, 0x04000002});
}

// Draws a 128 x 128 picture, uses it as a texture, copies a block of the result and then draws a
// curved patch, a skinned strip and a morphed triangle.
void buildScene3(ListBuilder& b) {
    b.words({0x9C1E0000, 0x9D040080, 0xD2000003, 0xD4000000, 0xD501FC7F, 0x1601FC7F, 0xE8000000,
             0xE9000000, 0xD3000000, 0x1280011C});
    const std::vector<ColorThroughVertex> gradient = {{0xFF0000FF, 0, 0, 0, 0},
                                                      {0xFF00FF00, 128, 0, 0, 0},
                                                      {0xFFFF0000, 0, 128, 0, 0},
                                                      {0xFF00FFFF, 128, 128, 0, 0}};
    b.vertices(b.place(gradient));
    b.word(0x04040004);
    const std::vector<ColorThroughVertex> line = {{0xFFFFFFFF, 0, 0, 0, 0},
                                                  {0xFFFFFFFF, 128, 128, 0, 0}};
    b.vertices(b.place(line));
    b.word(0x04010002);

    // Switches back to the main picture, after which the small target can be sampled.
    emitTargetSetup(b);
    emitClear(b, 0xFF202020, 0);
    // The texture address and width repeat those of the small target, so the sprite shows what was
    // just drawn there. Those pixels come from the GE, not from data placed by the builder.
    b.words({0x1E000001, 0xC2000000, 0xC3000003, 0xA01E0000, 0xA8040080, 0xB8000707, 0xC9000003,
             0xC6000101, 0xC7000101, 0xCB000000, 0x12800102});
    const std::vector<TexThroughVertex> sprite = {{0, 0, 10, 10, 0}, {128, 128, 266, 266, 0}};
    b.vertices(b.place(sprite));
    // Copies 64 x 64 pixels from (10, 10) to (300, 10) inside the picture. Size words hold the
    // extent minus one, and the last word starts the copy, so the others must come before it.
    b.words({0x04060002, 0x1E000000, 0xB2100000, 0xB3040200, 0xB4100000, 0xB5040200, 0xEB00280A,
             0xEC00292C, 0xEE00FC3F, 0xEA000001});

    emitCamera(b, 2.2f, -1.3f, -5.0f);
    b.words({0x17000000, 0x23000000, 0x1D000000, 0x36000808, 0x37000000, 0x1200019C});
    std::vector<ColorVertex> patch;
    for (u32 j = 0; j < 4; ++j) {
        for (u32 i = 0; i < 4; ++i) {
            // The four inner control points are raised toward the viewer. The surface is only
            // pulled toward them: at its middle they weigh 0.5625 together, giving a height of
            // 0.675 and not 1.2.
            const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
            const u32 color = 0xFF000000 | (0xFF - 0x3C * i) << 16 | (0x50 * j) << 8 | 0x50 * i;
            patch.push_back(
                {color, (float(i) - 1.5f) * 0.6f, (float(j) - 1.5f) * 0.6f, inner ? 1.2f : 0.0f});
        }
    }
    b.vertices(b.place(patch));
    b.word(0x05000404);

    const float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -2.2f, -1.0f, -5.0f};
    emitMatrix(b, kCmdWorldNumber, world, 12);
    // Starts at the first bone value, so the 24 values below fill bones 0 and 1 in a row. Bone 1
    // differs only by a shift of 0.6 in y.
    b.word(0x2A000000);
    const float bones[24] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,    0,
                             1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.6f, 0};
    for (float v : bones) b.floatWord(kCmdBoneData, v);
    b.word(0x1200479C);
    const u32 orange = 0xFF00C0FF;
    // The left vertices follow bone 0 and stay put; the right ones follow bone 1, so their y
    // values -0.4 and 0.4 become 0.2 and 1.0.
    const std::vector<SkinnedVertex> skinned = {{1, 0, orange, -0.8f, -0.4f, 0},
                                                {0, 1, orange, 0.8f, -0.4f, 0},
                                                {1, 0, orange, -0.8f, 0.4f, 0},
                                                {0, 1, orange, 0.8f, 0.4f, 0}};
    b.vertices(b.place(skinned));
    b.word(0x04040004);

    const float raised[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -5};
    emitMatrix(b, kCmdWorldNumber, raised, 12);
    // Morph weights 0.25 and 0.75, with a vertex type that holds two shapes per vertex.
    b.words({0x2C3E8000, 0x2D3F4000, 0x1204019C});
    const u32 white = 0xFFFFFFFF, red = 0xFF0000FF;
    // The two shapes of a vertex lie side by side. The top corner ends at y = 0.25 * 0.1 + 0.75 *
    // 0.5 = 0.4, and its color is three quarters red.
    const std::vector<ColorVertex> morph = {{white, 0, 0.1f, 0},       {red, 0, 0.5f, 0},
                                            {white, -0.1f, -0.06f, 0}, {red, -0.5f, -0.3f, 0},
                                            {white, 0.1f, -0.06f, 0},  {red, 0.5f, -0.3f, 0}};
    b.vertices(b.place(morph));
    // The count is three blended vertices, not the six stored ones. The weights then return to 1
    // and 0 for later draws.
    b.words({0x04030003, 0x2C3F8000, 0x2D000000});
}

// Scene 4's 16 x 16 gradient of texture format 0..3: red 17x, green 17y, blue 255 - 17x, alpha
// 255 on the left half and 128 on the right.
std::vector<u8> gradientTexture(int format) {
    std::vector<u8> out;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 16; ++x) {
            const u32 r = 17 * x, g = 17 * y, bl = 255 - 17 * x, a = x < 8 ? 255 : 128;
            u32 texel = 0;
            switch (format) {
            case 0:
                texel = r >> 3 | (g >> 2) << 5 | (bl >> 3) << 11;
                break;
            case 1:
                // This format has one alpha bit, set for every texel, and format 0 has none, so
                // the half transparency shows only in formats 2 and 3.
                texel = r >> 3 | (g >> 3) << 5 | (bl >> 3) << 10 | 1u << 15;
                break;
            case 2:
                texel = r >> 4 | (g >> 4) << 4 | (bl >> 4) << 8 | (a >> 4) << 12;
                break;
            default:
                texel = r | g << 8 | bl << 16 | a << 24;
                break;
            }
            const int bytes = format == 3 ? 4 : 2;
            // Stores the low byte first, the byte order in which the GE reads a texel.
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<u8>(texel >> (8 * i)));
        }
    }
    return out;
}

std::vector<u8> repeatBlock(std::initializer_list<u8> block) {
    std::vector<u8> out;
    // Sixteen 4 x 4 blocks make up a 16 x 16 texture.
    for (int i = 0; i < 16; ++i) out.insert(out.end(), block);
    return out;
}

// Places all textures and palettes first, then draws each direct, indexed and compressed format as
// a sprite, and ends with a mipmapped floor.
void buildScene4(ListBuilder& b) {
    u32 gradients[4];
    for (int f = 0; f < 4; ++f) gradients[f] = b.place(gradientTexture(f));
    // Entries outside 16..31 stay magenta, so a wrong palette index stands out.
    std::vector<u32> clut8(256, 0xFFFF00FF);
    for (u32 k = 0; k < 16; ++k) clut8[16 + k] = 0xFF000000 | (255 - 17 * k) << 8 | 17 * k;
    const u32 clut8Address = b.place(clut8, 64);
    std::vector<u8> index8;
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) index8.push_back(static_cast<u8>(16 * x + y));
    const u32 index8Address = b.place(index8);
    const u32 dxt1 = b.place(repeatBlock({0xE4, 0xE4, 0xE4, 0xE4, 0x00, 0xF8, 0x1F, 0x00}));
    const u32 dxt3 = b.place(repeatBlock({0xE4, 0xE4, 0xE4, 0xE4, 0x00, 0xF8, 0x1F, 0x00, 0x5F,
                                          0xFA, 0x5B, 0xFA, 0x57, 0xFA, 0x53, 0xFA}));
    const u32 dxt5 = b.place(repeatBlock({0xE4, 0xE4, 0xE4, 0xE4, 0x00, 0xF8, 0x1F, 0x00, 0xE3,
                                          0xE3, 0xE3, 0x00, 0x3E, 0x0E, 0xFF, 0x00}));
    std::vector<u32> clut16(16);
    for (u32 k = 0; k < 16; ++k) clut16[k] = 0xFF000000 | (255 - 17 * k) << 16 | (17 * k) << 8;
    const u32 clut16Address = b.place(clut16, 64);
    std::vector<u16> index16;
    // The high byte 0x12 has to be masked off by the palette format; what remains is the row
    // number.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) index16.push_back(static_cast<u16>(0x1200 | y));
    const u32 index16Address = b.place(index16);
    u32 levels[6];
    // Level 0's entry is a placeholder that the checker pattern below overwrites. The other levels
    // have one color each, which shows which level was sampled.
    const u32 solid[6] = {0, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF};
    for (u32 n = 0; n < 6; ++n) {
        const u32 size = 32u >> n;
        std::vector<u32> level(size * size, solid[n]);
        if (n == 0)
            for (u32 y = 0; y < 32; ++y)
                for (u32 x = 0; x < 32; ++x)
                    level[y * 32 + x] = ((x ^ y) & 4) ? 0xFFFFFFFF : 0xFF0000FF;
        levels[n] = b.place(level);
    }

    emitTargetSetup(b);
    emitClear(b, 0xFF404040, 0);
    b.words({0x1E000001, 0xC9000103, 0xC6000000, 0xC7000000, 0x21000001, 0xDF000032});
    for (int f = 0; f < 4; ++f)
        emitTexturedSprite(b, gradients[f], f, 4, static_cast<s16>(10 + 90 * f), 10, 80);
    b.clut(clut8Address);
    // The palette format shifts the index right by 4, masks it with 0x0F and adds 16. Texel (3, 5)
    // holds 0x35, which becomes 3 and then entry 19, so the colors vary with x only.
    b.words({0xC5010F13, 0xC4000020});
    emitTexturedSprite(b, index8Address, 5, 4, 370, 10, 80);
    emitTexturedSprite(b, dxt1, 8, 4, 10, 110, 80);
    emitTexturedSprite(b, dxt3, 9, 4, 100, 110, 80);
    emitTexturedSprite(b, dxt5, 10, 4, 190, 110, 80);
    b.clut(clut16Address);
    b.words({0xC5000F03, 0xC4000002});
    emitTexturedSprite(b, index16Address, 6, 4, 280, 110, 80);
    b.words({0x21000000, 0xC3000003, 0xC2050000});
    for (u32 n = 0; n < 6; ++n) {
        b.textureLevel(static_cast<int>(n), levels[n], 32u >> n);
        const u32 log2 = 5 - n;
        // Level n is 32 >> n texels wide: level 0 sends 0x0505 and level 5, a single texel, sends
        // 0.
        b.command(static_cast<u8>(kCmdTextureSize0 + n), log2 | log2 << 8);
    }
    b.words({0xC6000107, 0xC8000000, 0xCB000000});
    emitCamera(b, 1.9f, -1.0f, -3.0f);
    b.words({0x48410000, 0x49410000, 0x4A000000, 0x4B000000, 0xC0000000, 0xC9000003, 0xC7000000,
             0x12000183});
    // The floor runs from 2.2 to 23 units in front of the camera with eight repeats along it, so
    // distant parts shrink the texture and call for smaller levels.
    const std::vector<TexVertex> floor = {
        {0, 0, -1.2f, 0, 0.8f}, {1, 0, 1.2f, 0, 0.8f}, {0, 1, -1.2f, 0, -20}, {1, 1, 1.2f, 0, -20}};
    b.vertices(b.place(floor));
    b.word(0x04040004);
}

void writeSceneImage(const std::string& folder, const std::string& name) {
    // Pending draws must be carried out before the target is read.
    drawBackend().flushBatch();
    RenderTarget* target = findRenderTarget(kSceneVramOffset, kSceneStride, 3);
    if (target == nullptr) {
        logMessage(kLogError, "SELFTEST", "%s: no render target", name.c_str());
        return;
    }
    // Puts the target's pixels into guest VRAM, which is where the conversion below reads them.
    readbackRenderTarget(*target, 0, 0, kSceneWidth, kSceneHeight);
    std::vector<u32> pixels(static_cast<size_t>(kSceneWidth) * kSceneHeight);
    convertGuestPixels(guestPointer(kVramBase + kSceneVramOffset), kSceneStride, 3, kSceneWidth,
                       kSceneHeight, pixels.data());
    // Alpha holds stencil values and would make parts of the PNG transparent.
    for (u32& p : pixels) p |= 0xFF000000;
    const std::string path = folder + "/selftest_" + name + ".png";
    if (writePng(path.c_str(), pixels.data(), kSceneWidth, kSceneHeight, false, false))
        logMessage(kLogInfo, "SELFTEST", "wrote %s", path.c_str());
}

} // namespace

void runSelfTest() {
    const std::string folder = getEnvString("KT2_GE_SELFTEST");
    if (folder.empty()) return;
    // Both copies must be taken before the first scene writes anything.
    const std::vector<u8> ram(guestPointer(kSavedRam), guestPointer(kSavedRam) + kSavedBytes);
    const std::vector<u8> vram(guestPointer(kSavedVram), guestPointer(kSavedVram) + kSavedBytes);
    std::memset(guestPointer(kSavedRam), 0, kSavedBytes);
    // Remembers which targets existed earlier. The pointers are only compared later, never
    // followed.
    std::vector<const RenderTarget*> before;
    for (const auto& t : renderTargets()) before.push_back(t.get());

    for (int scene = 1; scene <= 4; ++scene) {
        buildSelfTestScene(scene);
        listEnqueue(kSelfTestListAddress, 0, 0xFFFFFFFF, 0, false);
        // Waits until the list has finished, since the next scene overwrites the same command and
        // data addresses.
        drawSync(0);
        writeSceneImage(folder, "scene" + std::to_string(scene));
    }

    std::memcpy(guestPointer(kSavedRam), ram.data(), kSavedBytes);
    std::memcpy(guestPointer(kSavedVram), vram.data(), kSavedBytes);
    // State and cached textures left by the test are dropped only after the memory is back.
    initGe();
    clearTextureCache();
    // Targets left over the restored VRAM would still hold the test's pictures, and a game
    // texture at those addresses would sample them.
    std::vector<RenderTarget*> made;
    for (const auto& t : renderTargets())
        if (std::find(before.begin(), before.end(), t.get()) == before.end())
            made.push_back(t.get());
    // A separate loop, so the target list does not change while it is being walked.
    for (RenderTarget* t : made) destroyRenderTarget(t);
}

u32 buildSelfTestScene(int scene) {
    // Both addresses start over, so each scene replaces the one before.
    ListBuilder b{kCommandStart, kDataStart};
    switch (scene) {
    case 1:
        buildScene1(b);
        break;
    case 2:
        buildScene2(b);
        break;
    case 3:
        buildScene3(b);
        break;
    default:
        buildScene4(b);
        break;
    }
    // FINISH and then END stop the list; without them the GE would run on into whatever follows.
    b.words({0x0F000000, 0x0C000000});
    return (b.commandAddress - kCommandStart) / 4;
}

} // namespace kt2rt::gpu

// Vertex layouts from VTYPE words, the values read for each field kind, morphing and indices.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_format.h"
#include "vertex_registers.h"

namespace {

namespace g = kt2rt::gpu;

using namespace kt2test::vtype;

// Fields are laid out in the order weights, uv, colour, normal, position. Each starts on a
// multiple of its component size, and the stride is rounded up to the largest alignment in use.
// With eight float weights, u16 uv and s16 position, the weights fill bytes 0 to 31, the uv starts
// at 32 and the position at 36. That ends at 42, and the floats round the stride up to 44.
TEST(VertexFormat, LayoutsFromVtypeWords) {
    struct Case {
        const char* name;
        u32 vtype;
        // Offsets are in bytes from the start of one morph target. A field the format lacks is
        // expected at 0, which is also the offset of a field that comes first, so an offset alone
        // does not tell whether the field is present.
        s32 weightCount, texOffset, colorOffset, normalOffset, positionOffset, stride, vertexSize;
        s32 colorFormat;
    };
    const Case cases[] = {
        {"nothing but the zero-format position", 0, 0, 0, 0, 0, 0, 3, 3, 0},
        {"float uv, 8888, float normal and position", tex(3) | color(7) | normal(3) | position(3),
         0, 0, 8, 12, 24, 36, 36, 7},
        {"three u8 weights and a 16-bit position", weights(1, 3) | position(2), 3, 0, 0, 0, 4, 10,
         10, 0},
        {"colour format 1 takes no bytes", color(1) | position(1), 0, 0, 0, 0, 0, 3, 3, 0},
        {"colour formats 2 and 3 neither", color(3) | position(1), 0, 0, 0, 0, 0, 3, 3, 0},
        {"u8 uv, 565, s8 normal, s8 position", tex(1) | color(4) | normal(1) | position(1), 0, 0, 2,
         4, 7, 10, 10, 4},
        {"eight float weights, u16 uv, s16 position", weights(3, 8) | tex(2) | position(2), 8, 32,
         0, 0, 36, 44, 44, 0},
        {"4444 colour after a u8 uv is aligned", tex(1) | color(6) | position(3), 0, 0, 2, 0, 4, 16,
         16, 6},
        {"three morph targets", position(3) | morphs(3), 0, 0, 0, 0, 0, 12, 36, 0},
        {"through mode changes no layout", kThrough | tex(2) | color(5) | position(2), 0, 0, 4, 0,
         6, 12, 12, 5},
        {"index bits change no layout", index(2) | position(2), 0, 0, 0, 0, 0, 6, 6, 0},
    };
    for (const Case& c : cases) {
        g::VertexFormat f;
        g::decodeVertexType(c.vtype | 0xFF000000, f); // the command byte is ignored
        // The table's words have a clear top byte, so equality shows that the 0xFF set above was
        // dropped before the word was stored.
        EXPECT_EQ(f.vtype, c.vtype) << c.name;
        EXPECT_EQ(f.weightCount, c.weightCount) << c.name;
        EXPECT_EQ(f.texOffset, c.texOffset) << c.name;
        EXPECT_EQ(f.colorOffset, c.colorOffset) << c.name;
        EXPECT_EQ(f.colorFormat, c.colorFormat) << c.name;
        EXPECT_EQ(f.normalOffset, c.normalOffset) << c.name;
        EXPECT_EQ(f.positionOffset, c.positionOffset) << c.name;
        EXPECT_EQ(f.stride, c.stride) << c.name;
        // The stride covers one morph target and vertexSize the whole vertex: three targets of a
        // float position give 12 and 3 x 12 = 36. Without morphing the two are equal.
        EXPECT_EQ(f.vertexSize, c.vertexSize) << c.name;
        EXPECT_EQ(f.through, (c.vtype & kThrough) != 0) << c.name;
    }
}

struct ReadCase {
    const char* name;
    u32 vtype;
    std::vector<u8> bytes;
    std::vector<float> expected; // by the field kind named in the case
};

// Reads one target and returns the component the vtype's only non-position field names.
g::DecodedVertex readOne(u32 vtype, const std::vector<u8>& bytes) {
    g::VertexFormat f;
    g::decodeVertexType(vtype, f);
    std::vector<u8> padded = bytes;
    // The rows give just the bytes under test. The zeros stand in for the fields behind them, such
    // as the position after a uv, so that readVertex stays inside the buffer.
    padded.resize(64, 0);
    g::DecodedVertex v{};
    g::readVertex(f, padded.data(), v);
    return v;
}

// Multi-byte values are little-endian. Outside through mode, 8-bit weights, uv, normals and
// positions are divided by 128 and 16-bit ones by 32768, so the bytes 00 C0 are -16384 and read as
// -0.5. Colours are divided by the largest value of their bit field and have red in the lowest
// bits: 0xF00F in 4444 gives red 15/15 and alpha 15/15.
TEST(VertexFormat, ValuesOfEachFieldKind) {
    // The bytes are copied in the host's order, so the rows built with this need a little-endian
    // host to match the guest's layout.
    auto f32 = [](float v) {
        std::vector<u8> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto cat = [](std::vector<std::vector<u8>> parts) {
        std::vector<u8> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Each row reads a whole vertex but checks the one field its letter names. Through mode
    // changes the numbers: a u16 uv stays unscaled, so 0x0100 reads as 256, and an s16 position
    // keeps x and y signed while z is unsigned, so FF FF gives -1, -1 and 65535.
    struct Case {
        const char* name;
        u32 vtype;
        std::vector<u8> bytes;
        char field; // w weights, t uv, c colour, n normal, p position
        std::vector<float> expected;
    };
    // A through-mode float z is cut to a whole number within 0 to 65535: 12.7 becomes 12, 70000
    // becomes 65535 and -3 becomes 0. NaN has to end up as 0 too, which a clamp made of plain
    // comparisons does not guarantee.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // clang-format off
    const Case cases[] = {
        {"u8 weights", weights(1, 2) | position(1), {128, 64}, 'w', {1.0f, 0.5f}},
        {"u16 weights", weights(2, 2) | position(1), {0x00, 0x40, 0x00, 0x80}, 'w', {0.5f, 1.0f}},
        {"float weight", weights(3, 1) | position(1), f32(0.3f), 'w', {0.3f}},
        {"u8 uv", tex(1) | position(1), {64, 255}, 't', {0.5f, 255.0f / 128}},
        {"u16 uv transformed", tex(2) | position(1), {0x00, 0x01, 0x00, 0x80}, 't', {0.0078125f, 1.0f}},
        {"u16 uv in through mode", kThrough | tex(2) | position(2), {0x00, 0x01, 0xFF, 0xFF}, 't',
         {256.0f, 65535.0f}},
        {"float uv", tex(3) | position(1), cat({f32(1.5f), f32(-2.0f)}), 't', {1.5f, -2.0f}},
        {"565", color(4) | position(1), {0x1F, 0x00}, 'c', {1, 0, 0, 1}},
        {"565 green and blue", color(4) | position(1), {0xE0, 0xFF}, 'c', {0, 1, 1, 1}},
        {"5551 without alpha", color(5) | position(1), {0x00, 0x7C}, 'c', {0, 0, 1, 0}},
        {"5551 alpha bit", color(5) | position(1), {0xE0, 0x83}, 'c', {0, 1, 0, 1}},
        {"4444", color(6) | position(1), {0x0F, 0xF0}, 'c', {1, 0, 0, 1}},
        {"8888", color(7) | position(1), {255, 0, 51, 102}, 'c', {1, 0, 0.2f, 0.4f}},
        {"s8 normal", normal(1) | position(1), {0x80, 0x40, 0x00}, 'n', {-1.0f, 0.5f, 0.0f}},
        {"s16 normal", normal(2) | position(1), {0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF}, 'n',
         {-1.0f, 0.5f, -1.0f / 32768}},
        {"float normal", normal(3) | position(1), cat({f32(1), f32(2), f32(3)}), 'n', {1, 2, 3}},
        {"zero-format position", 0, {0x7F, 0x7F, 0x7F}, 'p', {0, 0, 0}},
        {"s8 position", position(1), {0x80, 0x40, 0x01}, 'p', {-1.0f, 0.5f, 1.0f / 128}},
        {"s16 position", position(2), {0x00, 0xC0, 0x00, 0x20, 0x01, 0x00}, 'p',
         {-0.5f, 0.25f, 1.0f / 32768}},
        {"float position", position(3), cat({f32(1), f32(-2), f32(3.5f)}), 'p', {1, -2, 3.5f}},
        {"through s16: z is unsigned", kThrough | position(2), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         'p', {-1, -1, 65535}},
        {"through float z above the range", kThrough | position(3),
         cat({f32(10.5f), f32(-3), f32(70000)}), 'p', {10.5f, -3, 65535}},
        {"through float z truncated", kThrough | position(3), cat({f32(0), f32(0), f32(12.7f)}), 'p',
         {0, 0, 12}},
        {"through float z below zero", kThrough | position(3), cat({f32(0), f32(0), f32(-3)}), 'p',
         {0, 0, 0}},
        {"through float z NaN", kThrough | position(3), cat({f32(0), f32(0), f32(nan)}), 'p', {0, 0, 0}},
        {"through s8 reads as zero", kThrough | position(1), {5, 6, 7}, 'p', {0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        g::DecodedVertex v = readOne(c.vtype, c.bytes);
        const float* got = c.field == 'w'   ? v.weights
                           : c.field == 't' ? v.uv
                           : c.field == 'c' ? v.color
                           : c.field == 'n' ? v.normal
                                            : v.position;
        // The length of the expected list sets how many components are compared, so a row with two
        // weights says nothing about the other six.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.name << " [" << i << "]";
    }
}

// The blend weights come from the global GE state and not from the vertex data, hence the reset
// before they are set. Position x is 0.75 x 4 + 0.5 x 2 = 4, y is 0.75 x 8 + 0.5 x 2 = 7 and z is
// 0.75 x -4 + 0.5 x 2 = -2.
TEST(VertexFormat, MorphTargetsBlendWithTheMorphWeights) {
    g::resetGeState();
    g::GeState& s = g::geState();
    s.morphWeights[0] = 0.75f;
    s.morphWeights[1] = 0.5f;
    g::VertexFormat f;
    g::decodeVertexType(color(7) | position(3) | morphs(2), f);
    // The copies below place the second target at byte 16 by hand, so another stride would make
    // the rest of the test meaningless.
    ASSERT_EQ(f.stride, 16);
    std::vector<u8> bytes(32);
    const float p0[3] = {4, 8, -4};
    const float p1[3] = {2, 2, 2};
    // Four 0xFF bytes are an opaque white 8888 colour. Both targets get one, so each channel sums
    // to 0.75 + 0.5 = 1.25 before the clamp.
    std::memset(bytes.data(), 0xFF, 4);
    std::memcpy(bytes.data() + 4, p0, 12);
    std::memset(bytes.data() + 16, 0xFF, 4);
    std::memcpy(bytes.data() + 20, p1, 12);
    g::DecodedVertex v{};
    g::readMorphedVertex(f, bytes.data(), v);
    EXPECT_FLOAT_EQ(v.position[0], 4.0f); // 3 + 1: positions are not clamped
    EXPECT_FLOAT_EQ(v.position[1], 7.0f);
    EXPECT_FLOAT_EQ(v.position[2], -2.0f);
    for (float c : v.color) EXPECT_FLOAT_EQ(c, 1.0f); // 1.25 clamped
    // Without a colour the blend is white whatever the weights.
    g::decodeVertexType(position(3) | morphs(2), f);
    // The weights now add up to 0.75, so a white that went through the blend would come out as
    // 0.75 and fail the check.
    s.morphWeights[0] = 0.25f;
    // Starting four bytes in skips the first colour. The targets are now 12 bytes apart, so the
    // second one begins at byte 16 on the old colour bytes, and the blended position means nothing
    // here.
    g::readMorphedVertex(f, bytes.data() + 4, v);
    for (float c : v.color) EXPECT_FLOAT_EQ(c, 1.0f);
    // One target: the preset normal, uv and colour where the format has none.
    g::decodeVertexType(0, f);
    // These values differ from the presets, so the checks below pass only if the call overwrites
    // what an earlier vertex left behind.
    v.normal[0] = 9;
    v.uv[0] = 9;
    v.color[0] = 0;
    g::readMorphedVertex(f, bytes.data(), v);
    EXPECT_EQ(v.normal[0], 0.0f);
    EXPECT_EQ(v.uv[0], 0.0f);
    EXPECT_EQ(v.color[0], 1.0f);
    EXPECT_EQ(v.position[0], 0.0f);
}

TEST(VertexFormat, IndicesOfEachSizeMoveTheIndexAddress) {
    kt2test::requireGuestMemory();
    g::GeState& s = g::geState();
    constexpr u32 kIndices = 0x08A00000;
    // The same bytes serve three index sizes. As u16 they are 5, 1, 7, 0xFFFF; as u32 they are
    // 0x00010005, 0xFFFF0007 and 0x00000102, whose low halves are 5, 7 and 0x0102.
    const u8 bytes[] = {5, 0, 1, 0, 7, 0, 0xFF, 0xFF, 2, 1, 0, 0};
    std::memcpy(kt2rt::guestPointer(kIndices), bytes, sizeof bytes);
    struct Case {
        u32 vtype;
        u32 count;
        std::vector<u16> expected;
        // The address moves by count x index size, such as 3 x 4 = 12 for 32-bit indices. Without
        // an index format the result counts up from 0 and the address stays put.
        u32 advance;
    };
    const Case cases[] = {
        {index(1), 4, {5, 0, 1, 0}, 4},
        {index(2), 4, {5, 1, 7, 0xFFFF}, 8},
        {index(3), 3, {5, 7, 0x0102}, 12}, // the upper half of each entry is ignored
        {index(0), 3, {0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        g::VertexFormat f;
        g::decodeVertexType(c.vtype | position(1), f);
        // A successful read moves this address, so it has to be set again for each row.
        s.indexAddress = kIndices;
        std::vector<u16> got;
        ASSERT_TRUE(g::readIndices(f, c.count, got)) << c.vtype;
        EXPECT_EQ(got, c.expected) << c.vtype;
        EXPECT_EQ(s.indexAddress, kIndices + c.advance) << c.vtype;
    }

    g::VertexFormat f;
    g::decodeVertexType(index(2) | position(1), f);
    std::vector<u16> got;
    s.indexAddress = 0x0A000000; // outside every region
    EXPECT_FALSE(g::readIndices(f, 2, got));
    EXPECT_EQ(s.indexAddress, 0x0A000000u);
    // A read that starts at the last index of RAM sees zeros past its end.
    std::memcpy(kt2rt::guestPointer(0x09FFFFFE), bytes, 2);
    // The marker bytes just past RAM would show up as 0xABAB if the read ran on into host memory
    // instead of supplying zeros.
    std::memset(kt2rt::guestPointer(0x0A000000), 0xAB, 4);
    s.indexAddress = 0x09FFFFFE;
    ASSERT_TRUE(g::readIndices(f, 3, got));
    EXPECT_EQ(got, (std::vector<u16>{5, 0, 0}));
    std::memset(kt2rt::guestPointer(0x0A000000), 0, 4);
}

TEST(VertexFormat, GuestBytesAreShownWholeOrPaddedWithZeros) {
    kt2test::requireGuestMemory();
    std::vector<u8> scratch;
    // Comparing pointers shows that a range lying wholly inside a region is handed out in place,
    // without a copy.
    EXPECT_EQ(g::guestBytes(0x08800000, 64, scratch), kt2rt::guestPointer(0x08800000));
    EXPECT_EQ(g::guestBytes(0x00000000, 64, scratch), nullptr);
    EXPECT_EQ(g::guestBytes(0x08800000, 0, scratch), nullptr);
    // The end of VRAM: four bytes inside, the rest zeros.
    std::memset(kt2rt::guestPointer(0x047FFFFC), 0x11, 8);
    // VRAM ends at 0x04800000, so four of the eight bytes are inside. The fill above ran past that
    // end, so zeros in the second half cannot have come from memory.
    const u8* p = g::guestBytes(0x047FFFFC, 8, scratch);
    ASSERT_NE(p, nullptr);
    // A padded result lives in the caller's scratch vector, so it is valid only until that vector
    // is changed or destroyed.
    EXPECT_EQ(p, scratch.data());
    const u8 expected[8] = {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p, expected, 8), 0);
    std::memset(kt2rt::guestPointer(0x047FFFFC), 0, 8);
}

TEST(VertexFormat, TheCurrentFormatFollowsTheRegister) {
    g::GeState& s = g::geState();
    s.registers[0x12] = 0x12000000 | position(3);
    EXPECT_EQ(g::currentVertexFormat().stride, 12);
    // The register is written directly, with no call to announce it, so the format must be checked
    // against it on each request. The u16 uv takes 4 bytes and the s16 position 6, which gives 10.
    s.registers[0x12] = 0x12000000 | position(2) | tex(2);
    EXPECT_EQ(g::currentVertexFormat().stride, 10);
}

} // namespace

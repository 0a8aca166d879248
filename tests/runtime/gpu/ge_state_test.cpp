// The GE register file's reset and the dirty bits each command sets.

#include <gtest/gtest.h>

#include "runtime/gpu/ge_state.h"

namespace {

namespace g = kt2rt::gpu;

// The GE state is one object shared by the tests in this program, so the test first stores values
// a reset has to replace and clears dirty. Without that, a reset that did nothing could pass on
// values that were already right.
TEST(GeState, ResetLeavesArgumentZeroIdentityMatricesAndEveryDirtyBit) {
    g::GeState& s = g::geState();
    s.registers[0x12] = 0x12345678;
    s.worldMatrix[1] = 5.0f;
    s.morphWeights[3] = 0.5f;
    s.offset = 0x100;
    s.clutBytes = 64;
    s.vertexAddress = 0x08801000;
    s.dirty = 0;
    g::resetGeState();
    EXPECT_EQ(s.registers[0x12], 0x12000000u);
    // Each register keeps its command number in the top byte, so a zero argument for 0x12 reads
    // back as 0x12000000. 0xC5 is the one checked here that resets to a non-zero argument,
    // 0x00FF00.
    EXPECT_EQ(s.registers[0xC5], 0xC500FF00u);
    EXPECT_EQ(s.registers[0xFF], 0xFF000000u);
    const float identity4x3[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(s.worldMatrix[i], identity4x3[i]) << i;
        EXPECT_EQ(s.viewMatrix[i], identity4x3[i]) << i;
        EXPECT_EQ(s.texgenMatrix[i], identity4x3[i]) << i;
        // Matrices lie 12 floats apart, and 84 is 7 x 12, so this reads the eighth bone matrix.
        EXPECT_EQ(s.boneMatrices[84 + i], identity4x3[i]) << i;
    }
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.projectionMatrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(s.morphWeights[0], 1.0f);
    EXPECT_EQ(s.morphWeights[3], 0.0f);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.clutBytes, 0u);
    EXPECT_EQ(s.vertexAddress, 0x08801000u); // addresses survive a reset
    EXPECT_EQ(s.dirty, g::kDirtyAll);
}

TEST(GeState, DirtyTableSortsCommandsIntoTheirGroups) {
    // Built here so that the test does not depend on another one having filled the table.
    g::buildDirtyTable();
    const g::GeState& s = g::geState();
    struct Case {
        u8 command;
        u8 bits;
    };
    // Texture and framebuffer commands mark the draw state as well as their own group, so each
    // expectation is two bits. Many rows below sit on both sides of a group's edge, such as 0x4D
    // and 0x4E, to catch a range that is off by one.
    constexpr u8 kTex = g::kDirtyDrawState | g::kDirtyTexture;
    constexpr u8 kFb = g::kDirtyDrawState | g::kDirtyFramebuffer;
    // clang-format off
    const Case cases[] = {
        {0x00, 0},    {0x02, 0},    {0x03, g::kDirtyDrawState}, {0x04, 0},   {0x0C, 0},
        {0x0D, 1},    {0x10, 0},    {0x11, 1},  {0x12, 1},      {0x14, 0},   {0x15, 1},
        {0x17, 0},    {0x1B, 0},    {0x1C, 1},  {0x26, 0},      {0x2A, 0},   {0x33, 0},
        {0x34, 1},    {0x38, 0},    {0x39, 1},  {0x3A, 0},      {0x4D, 0},   {0x4E, 1},
        {0x51, 0},    {0x52, 1},    {0x53, 0},  {0x9A, 0},      {0x9B, 1},   {0x9C, kFb},
        {0x9F, kFb},  {0xA0, kTex}, {0xB1, kTex}, {0xB2, 0},    {0xB5, 0},   {0xB6, 1},
        {0xB8, kTex}, {0xC0, kTex}, {0xC1, 1},  {0xC2, kTex},   {0xC8, kTex}, {0xC9, 1},
        {0xCB, kTex}, {0xCC, 0},    {0xCE, 0},  {0xCF, 1},      {0xD0, kTex}, {0xD1, 1},
        {0xD2, kFb},  {0xE9, 1},    {0xEA, 0},  {0xEC, 0},      {0xED, 1},   {0xEE, 0},
        {0xEF, 1},    {0xF0, 0},    {0xF9, 0},  {0xFA, 1},      {0xFF, 1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(s.dirtyTable[c.command], c.bits) << "command 0x" << std::hex << int(c.command);
}

// A 24-bit argument becomes the upper 24 bits of a float: 0x3F8000 turns into 0x3F800000, which is
// 1.0. The lowest eight mantissa bits cannot be carried.
TEST(GeState, FloatsAreTheArgumentShiftedIntoTheHighBits) {
    EXPECT_EQ(g::geFloat(0x3F8000), 1.0f);
    EXPECT_EQ(g::geFloat(0xBF0000), -0.5f);
    EXPECT_EQ(g::geFloatBits(1.0f), 0x3F8000u);
    g::geState().registers[0x42] = 0x42400000 | 0x43F000; // SX = 480
    EXPECT_EQ(g::geState().floatArgument(0x42), 480.0f);
    EXPECT_EQ(g::geState().argument(0x42), 0x43F000u);
}

} // namespace

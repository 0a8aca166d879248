/*
 * Checks the emblem's colour function at single points, then the star and triangle hit tests, and
 * last a whole rendered picture. Points are measured from the centre at (0, 0) with y growing
 * downwards, so a negative y is up. Checks on blended or averaged colours allow a margin.
 */
#include "launcher/emblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

std::array<int, 4> bytes(const kt2l::EmblemColor& c) {
    return {int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
            int(std::lround(c[2] * 255)), int(std::lround(c[3] * 255))};
}

// With y growing downwards, angles turn clockwise on screen from the right: 45 degrees is the
// lower right diagonal and -82.5 lies just right of straight up.
kt2l::EmblemColor atPolar(float degrees, float radius) {
    float a = degrees * kPi / 180;
    return kt2l::emblemColor(radius * std::cos(a), radius * std::sin(a));
}

TEST(Emblem, LayersAtChosenPoints) {
    struct Case {
        const char* name;
        kt2l::EmblemColor color;
        std::array<int, 4> expected;
    } cases[] = {
        {"corner", kt2l::emblemColor(0.99f, -0.99f), {0, 0, 0, 0}},
        {"centre point", kt2l::emblemColor(0, 0), {255, 255, 255, 255}},
        {"centre", kt2l::emblemColor(0.06f, 0), {21, 26, 68, 255}},
        {"up, left half", kt2l::emblemColor(-0.02f, -0.4f), {255, 224, 138, 255}},
        {"up, right half", kt2l::emblemColor(0.02f, -0.4f), {255, 176, 59, 255}},
        {"right, upper half", kt2l::emblemColor(0.4f, -0.02f), {242, 247, 255, 255}},
        {"down, right half", kt2l::emblemColor(0.02f, 0.4f), {127, 230, 255, 255}},
        {"down, left half", kt2l::emblemColor(-0.02f, 0.4f), {34, 166, 224, 255}},
        {"left, lower half", kt2l::emblemColor(-0.4f, 0.02f), {242, 247, 255, 255}},
        {"diagonal star", atPolar(45, 0.3f), {143, 132, 255, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes(c.color), c.expected) << c.name;

    // Teeth centred 7.5 degrees past each multiple of 30; the gaps show the dark disc.
    for (float tooth : {7.5f, 37.5f, 187.5f, -82.5f}) {
        EXPECT_GT(atPolar(tooth, 0.9f)[0], 0.85f) << tooth;
        // Teeth repeat every 30 degrees, so 15 past one is midway to the next: 22.5 lies between
        // 7.5 and 37.5. Low red with full alpha means disc there, not a hole.
        EXPECT_LT(atPolar(tooth + 15, 0.9f)[0], 0.1f) << tooth;
        EXPECT_EQ(atPolar(tooth + 15, 0.9f)[3], 1.0f) << tooth;
    }
    EXPECT_EQ(atPolar(7.5f, 0.95f)[3], 1.0f); // the disc still
    EXPECT_EQ(atPolar(7.5f, 0.98f)[3], 0.0f);
    // The thin ring lets 5 % of the disc through.
    std::array<int, 4> ring = bytes(atPolar(22.5f, 0.55f));
    EXPECT_NEAR(ring[0], 157 * 0.95 + 0.05 * 14, 4);
    EXPECT_NEAR(ring[2], 255 * 0.95 + 0.05 * 49, 4);
    EXPECT_EQ(ring[3], 255);
}

TEST(Emblem, StarFacetsAndTriangleEdges) {
    EXPECT_EQ(kt2l::starFacet(-0.01f, -0.5f, 4, 0.6f, 0.15f, -kPi / 2), 0);
    EXPECT_EQ(kt2l::starFacet(0.01f, -0.5f, 4, 0.6f, 0.15f, -kPi / 2), 1);
    // Facets count clockwise, two to an arm, from the left half of the upward arm, so the upper
    // half of the left arm is the last of eight.
    EXPECT_EQ(kt2l::starFacet(-0.5f, -0.01f, 4, 0.6f, 0.15f, -kPi / 2), 7);
    // The diagonal is the notch between two arms, where the star reaches only 0.15; this point is
    // about 0.42 out.
    EXPECT_EQ(kt2l::starFacet(0.3f, 0.3f, 4, 0.6f, 0.15f, -kPi / 2), -1);
    // About 0.14 out, inside even the inner radius, so it is the zero point count that gives -1.
    EXPECT_EQ(kt2l::starFacet(0.1f, 0.1f, 0, 0.6f, 0.15f, 0), -1);

    const kt2l::EmblemPoint a{0, 0}, b{1, 0}, c{0, 1};
    EXPECT_TRUE(kt2l::pointInTriangle({0.2f, 0.2f}, a, b, c));
    EXPECT_TRUE(kt2l::pointInTriangle({0.2f, 0.2f}, a, c, b)); // either winding
    EXPECT_TRUE(kt2l::pointInTriangle({0.5f, 0}, a, b, c));    // on an edge
    EXPECT_TRUE(kt2l::pointInTriangle({1, 0}, a, b, c));       // a corner
    EXPECT_FALSE(kt2l::pointInTriangle({0.6f, 0.6f}, a, b, c));
}

TEST(Emblem, RenderedImage) {
    kt2l::RgbaImage image = kt2l::renderEmblem(32);
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32);
    ASSERT_EQ(image.rgba.size(), 32u * 32 * 4);
    auto px = [&](int x, int y) {
        const std::uint8_t* p = &image.rgba[(y * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
        EXPECT_EQ(px(x, y), (std::array<int, 4>{0, 0, 0, 0}));
    // The four centre pixels share the white point with the dark centre around it.
    for (auto [x, y] : {std::pair{15, 15}, {16, 15}, {15, 16}, {16, 16}}) {
        // The dark centre alone has a red of 21, so more than 80 shows that white was averaged in.
        EXPECT_GT(px(x, y)[0], 80);
        EXPECT_EQ(px(x, y)[3], 255);
    }
    // The pixel's centre is at x = 15.5 / 16 - 1 = -0.03 and y = 11.5 / 16 - 1 = -0.28, in the
    // left half of the upward arm.
    std::array<int, 4> gold = px(15, 11);
    EXPECT_NEAR(gold[0], 255, 1);
    EXPECT_NEAR(gold[1], 224, 1);
    EXPECT_NEAR(gold[2], 138, 1);
    EXPECT_EQ(gold[3], 255);

    EXPECT_EQ(kt2l::emblemSupersampling(64), 6);
    EXPECT_EQ(kt2l::emblemSupersampling(65), 4);
    EXPECT_EQ(kt2l::renderEmblem(65).rgba.size(), 65u * 65 * 4);
    EXPECT_TRUE(kt2l::renderEmblem(0).empty());
}

} // namespace

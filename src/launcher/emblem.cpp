/*
 * Works out the emblem point by point: emblemColor decides which shapes cover a point of the
 * square from -1 to 1, and renderEmblem averages it over a grid of samples in each pixel. The
 * layers are painted from back to front (disc, cog ring, thin circle, diagonal star, upright star,
 * hub), so a later one replaces or tints what lies under it and their order matters. Outside the
 * disc a point stays fully transparent, which is where the soft edge of the finished image comes
 * from.
 */
#include "launcher/emblem.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace kt2l {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

constexpr EmblemColor rgb(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
}

// Alpha is blended along with the colour. t is not clamped, so callers keep it within 0 to 1.
EmblemColor mix(const EmblemColor& from, const EmblemColor& to, float t) {
    EmblemColor out;
    for (int c = 0; c < 4; ++c) out[c] = from[c] + (to[c] - from[c]) * t;
    return out;
}

// The cog's outer edge: 12 flat teeth with sloped flanks.
float cogRadius(float theta) {
    // theta from -pi to pi gives u from 0.25 to 12.25, never negative, so fmod yields a true
    // fraction. Both ends have the same fraction, which lets the teeth meet without a seam at the
    // left.
    float u = (theta + kPi) / (2.0f * kPi) * 12.0f + 0.25f;
    // Distance from the middle of a tooth, 0 to 0.5 of one period. theta = 0 gives u = 6.25 and d
    // = 0.25, halfway into a flank, with a radius of about 0.88.
    float d = std::fabs(std::fmod(u, 1.0f) - 0.5f);
    if (d < 0.22f) return 0.93f;
    if (d < 0.3f) return 0.93f - (d - 0.22f) / 0.08f * 0.13f;
    return 0.8f;
}

constexpr EmblemColor kDiagonalStar[2] = {rgb(143, 132, 255), rgb(107, 92, 255)};
// Up (gold), right, down (cyan), left; each point's two halves.
constexpr EmblemColor kCrossStar[8] = {rgb(255, 224, 138), rgb(255, 176, 59),  rgb(242, 247, 255),
                                       rgb(183, 196, 232), rgb(127, 230, 255), rgb(34, 166, 224),
                                       rgb(242, 247, 255), rgb(183, 196, 232)};

} // namespace

bool pointInTriangle(EmblemPoint p, EmblemPoint c0, EmblemPoint c1, EmblemPoint c2) {
    auto cross = [](EmblemPoint q, EmblemPoint a, EmblemPoint b) {
        return (q.x - a.x) * (b.y - a.y) - (q.y - a.y) * (b.x - a.x);
    };
    float d0 = cross(p, c0, c1);
    float d1 = cross(p, c1, c2);
    float d2 = cross(p, c2, c0);
    // The three signs agree inside the triangle; accepting both signs lets the corners come in
    // either winding.
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

int starFacet(float x, float y, int points, float tipRadius, float innerRadius, float startAngle) {
    if (points < 1) return -1;
    // Half the angle between two tips: 45 degrees for four points. The inner corners lie h to
    // either side of a tip.
    const float h = kPi / static_cast<float>(points);
    const EmblemPoint p{x, y};
    const EmblemPoint centre{0, 0};
    auto at = [](float angle, float radius) {
        return EmblemPoint{radius * std::cos(angle), radius * std::sin(angle)};
    };
    for (int i = 0; i < points; ++i) {
        float tipAngle = startAngle + 2.0f * static_cast<float>(i) * h;
        EmblemPoint tip = at(tipAngle, tipRadius);
        // A point on an edge shared by two triangles goes to the one tested first, so the centre
        // itself is facet 0.
        if (pointInTriangle(p, centre, at(tipAngle - h, innerRadius), tip)) return 2 * i;
        if (pointInTriangle(p, centre, tip, at(tipAngle + h, innerRadius))) return 2 * i + 1;
    }
    return -1;
}

EmblemColor emblemColor(float x, float y) {
    const float r = std::sqrt(x * x + y * y);
    const float theta = std::atan2(y, x);
    EmblemColor color{0, 0, 0, 0};
    if (r < 0.97f) color = mix(rgb(42, 47, 110), rgb(14, 17, 49), std::min(r / 0.97f, 1.0f));
    // The teeth reach 0.93, short of the disc's 0.97, so a dark rim stays visible round the cog.
    if (r > 0.64f && r < cogRadius(theta)) {
        float s = (y + 1.0f) / 2.0f;
        // Two gradients from top to bottom that meet in the same colour at s = 0.5, so no line
        // shows across the middle.
        color = s < 0.5f ? mix(rgb(255, 194, 74), rgb(255, 111, 97), s * 2.0f)
                         : mix(rgb(255, 111, 97), rgb(224, 66, 154), (s - 0.5f) * 2.0f);
        if (r < 0.68f) // the inner lip catches the light
            for (int c = 0; c < 3; ++c) color[c] += (1.0f - color[c]) * 0.35f;
    }
    if (r > 0.53f && r < 0.565f)
        color = mix(color, {157 / 255.0f, 140 / 255.0f, 1.0f, 1.0f}, 0.95f);
    // Starting at pi/4 puts the tips on the diagonals; the remainder gives each point one light
    // and one dark half.
    if (int facet = starFacet(x, y, 4, 0.44f, 0.09f, kPi / 4); facet >= 0)
        color = kDiagonalStar[facet % 2];
    // With y growing downward, -pi/2 is up and growing angles turn clockwise, which is the order
    // of kCrossStar: facets 0 and 1 are the upper point, 2 and 3 the right one.
    if (int facet = starFacet(x, y, 4, 0.6f, 0.15f, -kPi / 2); facet >= 0)
        color = kCrossStar[facet];
    if (r < 0.085f) color = rgb(21, 26, 68);
    if (r < 0.045f) color = rgb(255, 255, 255);
    return color;
}

// Small images get 36 samples a pixel, larger ones 16.
int emblemSupersampling(int side) { return side <= 64 ? 6 : 4; }

RgbaImage renderEmblem(int side) {
    // Bounds the allocation: the largest side allowed takes 16384 * 16384 * 4 bytes, 1 GiB.
    if (side < 1 || side > 16384) return {};
    const int s = emblemSupersampling(side);
    const float n = static_cast<float>(side);
    const float samples = static_cast<float>(s * s);
    const std::size_t m = static_cast<std::size_t>(side);
    RgbaImage image{side, side, std::vector<std::uint8_t>(m * m * 4)};
    // Clamped first, because converting a float outside the byte's range is undefined; the
    // fraction is cut off, not rounded.
    auto toByte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            float sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < s; ++k)
                for (int l = 0; l < s; ++l) {
                    // Samples sit in the middle of their cells. For side 64 the first is 0.5 / 6 /
                    // 64 * 2 - 1, about -0.997.
                    float x = ((static_cast<float>(l) + 0.5f) / s + j) / n * 2.0f - 1.0f;
                    float y = ((static_cast<float>(k) + 0.5f) / s + i) / n * 2.0f - 1.0f;
                    EmblemColor c = emblemColor(x, y);
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += c[ch];
                }
            // Transparent samples add no colour, so the colour is the mean over covered ones.
            float alpha = sum[3] / samples;
            std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(i) * m + j) * 4];
            // Colour is stored without being multiplied by alpha. If 18 of 36 samples are white
            // and the rest transparent, alpha is 0.5 and 18 / 36 / 0.5 restores 255, while the
            // alpha byte becomes 127.
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = alpha > 0 ? toByte(255.0f * (sum[ch] / samples / alpha)) : 0;
            px[3] = toByte(255.0f * alpha);
        }
    return image;
}

} // namespace kt2l

#include "launcher/rgba_image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kt2l {

namespace {

// Beyond this an image is not one of ours; it also keeps every byte count far from overflow.
constexpr int kMaxSide = 16384;

// Catmull-Rom: sharp, and exact on the source grid when the scale is 1.
float cubic(float x) {
    x = std::fabs(x);
    if (x < 1.0f) return (1.5f * x - 2.5f) * x * x + 1.0f;
    if (x < 2.0f) return ((-0.5f * x + 2.5f) * x - 4.0f) * x + 2.0f;
    return 0.0f;
}

// For each target index, the first source index and the normalised weights. When shrinking, the
// filter is widened by the scale so that every source pixel contributes.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count[i] weights per target, packed
    std::vector<std::size_t> start;
};

Taps makeTaps(int from, int to) {
    Taps taps;
    float scale = static_cast<float>(from) / static_cast<float>(to);
    float width = std::max(1.0f, scale);
    float support = 2.0f * width;
    for (int i = 0; i < to; ++i) {
        float centre = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
        int hi = std::min(from - 1, static_cast<int>(std::ceil(centre + support)) - 1);
        if (hi < lo) lo = hi = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
        taps.first.push_back(lo);
        taps.count.push_back(hi - lo + 1);
        taps.start.push_back(taps.weights.size());
        float sum = 0.0f;
        for (int s = lo; s <= hi; ++s) {
            float w = cubic((static_cast<float>(s) - centre) / width);
            taps.weights.push_back(w);
            sum += w;
        }
        if (std::fabs(sum) < 1e-6f) {
            std::fill(taps.weights.begin() + static_cast<std::ptrdiff_t>(taps.start.back()),
                      taps.weights.end(), 0.0f);
            taps.weights[taps.start.back()] = 1.0f;
        } else {
            for (std::size_t k = taps.start.back(); k < taps.weights.size(); ++k)
                taps.weights[k] /= sum;
        }
    }
    return taps;
}

} // namespace

bool RgbaImage::valid() const {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

RgbaImage resizeImage(const RgbaImage& source, int width, int height) {
    if (!source.valid() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return {};
    if (width == source.width && height == source.height) return source;

    const std::size_t sw = static_cast<std::size_t>(source.width);
    const std::size_t sh = static_cast<std::size_t>(source.height);
    const std::size_t tw = static_cast<std::size_t>(width);
    const std::size_t th = static_cast<std::size_t>(height);

    // Premultiply in integers, as the stored form of the colour the filter blends.
    std::vector<float> pre(sw * sh * 4);
    for (std::size_t p = 0; p < sw * sh; ++p) {
        const std::uint8_t* px = &source.rgba[p * 4];
        unsigned a = px[3];
        for (int c = 0; c < 3; ++c) pre[p * 4 + c] = static_cast<float>((px[c] * a + 127) / 255);
        pre[p * 4 + 3] = static_cast<float>(a);
    }

    // Horizontal pass, then vertical.
    Taps across = makeTaps(source.width, width);
    std::vector<float> mid(tw * sh * 4, 0.0f);
    for (std::size_t y = 0; y < sh; ++y)
        for (std::size_t x = 0; x < tw; ++x) {
            float* out = &mid[(y * tw + x) * 4];
            const float* w = &across.weights[across.start[x]];
            for (int k = 0; k < across.count[x]; ++k) {
                const float* in =
                    &pre[(y * sw + static_cast<std::size_t>(across.first[x] + k)) * 4];
                for (int c = 0; c < 4; ++c) out[c] += w[k] * in[c];
            }
        }
    Taps down = makeTaps(source.height, height);
    RgbaImage result{width, height, std::vector<std::uint8_t>(tw * th * 4)};
    for (std::size_t y = 0; y < th; ++y)
        for (std::size_t x = 0; x < tw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &down.weights[down.start[y]];
            for (int k = 0; k < down.count[y]; ++k) {
                const float* in = &mid[(static_cast<std::size_t>(down.first[y] + k) * tw + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * in[c];
            }
            // The filter's negative lobes can leave a colour above its alpha; a premultiplied
            // pixel never has one.
            unsigned a = static_cast<unsigned>(std::clamp(std::lround(acc[3]), 0L, 255L));
            std::uint8_t* px = &result.rgba[(y * tw + x) * 4];
            px[3] = static_cast<std::uint8_t>(a);
            for (int c = 0; c < 3; ++c) {
                if (a == 0) {
                    px[c] = 0;
                    continue;
                }
                unsigned p = static_cast<unsigned>(
                    std::clamp(std::lround(acc[c]), 0L, static_cast<long>(a)));
                px[c] = static_cast<std::uint8_t>(std::min(255u, (a / 2 + p * 255) / a));
            }
        }
    return result;
}

RgbaImage fitSquare(const RgbaImage& source, int side, double margin) {
    if (side < 1 || side > kMaxSide) return {};
    const std::size_t m = static_cast<std::size_t>(side);
    RgbaImage square{side, side, std::vector<std::uint8_t>(m * m * 4, 0)};
    if (!source.valid()) return square;
    double inner = (1.0 - 2.0 * margin) * side;
    double scale = std::min(inner / source.height, inner / source.width);
    // A negative margin must not push the picture past the square's edges.
    auto fit = [&](int length) {
        double v = length * scale;
        if (!(v >= 1.0)) // also a margin that makes no number
            return 1;
        return v >= side ? side : static_cast<int>(std::lround(v));
    };
    RgbaImage scaled = resizeImage(source, fit(source.width), fit(source.height));
    if (scaled.empty()) return square;
    const std::size_t left = static_cast<std::size_t>((side - scaled.width) / 2);
    const std::size_t top = static_cast<std::size_t>((side - scaled.height) / 2);
    const std::size_t rowBytes = static_cast<std::size_t>(scaled.width) * 4;
    for (std::size_t row = 0; row < static_cast<std::size_t>(scaled.height); ++row)
        std::copy_n(&scaled.rgba[row * rowBytes], rowBytes,
                    &square.rgba[((top + row) * m + left) * 4]);
    return square;
}

} // namespace kt2l

/*
 * Converts the whole source once into luma, chroma and alpha floats, then walks the texels in row
 * order, filling each one's block with its own colour before offering its four corners for
 * blending. Edge decisions read the converted image, and the colours mixed in come from the source
 * words, so no block depends on output written for its neighbours. The source must therefore stay
 * unchanged, and not overlap the output, during a call.
 */
#include "runtime/gpu/texture_upscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kt2rt::gpu {

namespace {

struct Ycca {
    // Chroma is centred on 0 with no 128 offset, which would cancel in the differences taken
    // below.
    float y, cb, cr, a;
};

// One entry per source texel, grown and reused between calls.
std::vector<Ycca> workingImage;

Ycca toYcca(u32 c) {
    const float r = static_cast<float>(c & 0xff);
    const float g = static_cast<float>((c >> 8) & 0xff);
    const float b = static_cast<float>((c >> 16) & 0xff);
    const float a = static_cast<float>(c >> 24);
    return {0.299f * r + 0.587f * g + 0.114f * b, -0.169f * r - 0.331f * g + 0.5f * b,
            0.5f * r - 0.419f * g - 0.081f * b, a};
}

float distance(const Ycca& p, const Ycca& q) {
    return 48.0f * std::fabs(p.y - q.y) + 7.0f * std::fabs(p.cb - q.cb) +
           6.0f * std::fabs(p.cr - q.cr) + 32.0f * std::fabs(p.a - q.a);
}

// Greys differ in y alone, so a step of 3 counts as alike (144) and a step of 4 does not (192).
// The relation does not chain: greys 0, 3 and 6 are alike only pairwise in sequence.
bool alike(const Ycca& p, const Ycca& q) { return distance(p, q) < 180.0f; }

// Mixes all four bytes, alpha included; 0 and 255 at a = 0.5 give 128.
u32 blend(u32 c, u32 p, float a) {
    u32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float cv = static_cast<float>((c >> shift) & 0xff);
        const float pv = static_cast<float>((p >> shift) & 0xff);
        const long v = std::lround(cv + (pv - cv) * a);
        out |= static_cast<u32>(std::clamp(v, 0L, 255L)) << shift;
    }
    return out;
}

class Neighbourhood {
public:
    Neighbourhood(const u32* source, const Ycca* image, int width, int height)
        : source_(source), image_(image), width_(width), height_(height) {}

    // Coordinates outside the image repeat the border texel, so callers may reach two texels out;
    // width and height must be at least 1.
    size_t index(int x, int y) const {
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    }
    const Ycca& at(int x, int y) const { return image_[index(x, y)]; }
    u32 colour(int x, int y) const { return source_[index(x, y)]; }

private:
    const u32* source_;
    const Ycca* image_;
    int width_, height_;
};

// Blends the corner (dx, dy) of the block of source texel (x, y) at out, row stride outStride.
void blendCorner(const Neighbourhood& n, int x, int y, int dx, int dy, int factor, u32* block,
                 size_t outStride) {
    // The letters follow the corner's direction, so one set of rules serves all four corners.
    const Ycca& E = n.at(x, y);
    const Ycca& F = n.at(x + dx, y);
    const Ycca& H = n.at(x, y + dy);
    if (alike(E, F) || alike(E, H)) return;
    const Ycca& I = n.at(x + dx, y + dy);
    const Ycca& B = n.at(x, y - dy);
    const Ycca& D = n.at(x - dx, y);
    const Ycca& C = n.at(x + dx, y - dy);
    const Ycca& G = n.at(x - dx, y + dy);
    const Ycca& F4 = n.at(x + 2 * dx, y);
    const Ycca& I4 = n.at(x + 2 * dx, y + dy);
    const Ycca& H5 = n.at(x, y + 2 * dy);
    const Ycca& I5 = n.at(x + dx, y + 2 * dy);

    const float wd1 =
        distance(E, C) + distance(E, G) + distance(I, F4) + distance(I, H5) + 4 * distance(H, F);
    const float wd2 =
        distance(H, D) + distance(H, I5) + distance(F, I4) + distance(F, B) + 4 * distance(E, I);
    if (!(wd2 > wd1)) return;
    const bool edge = (!alike(F, B) && !alike(H, D)) ||
                      (alike(E, I) && !alike(F, I4) && !alike(H, I5)) || alike(E, G) || alike(E, C);
    if (!edge) return;
    const float dHC = distance(H, C);
    const float dFG = distance(F, G);
    const bool steep = dHC >= 2 * dFG && !alike(E, G) && !alike(D, G);
    const bool shallow = dFG >= 2 * dHC && !alike(E, C) && !alike(B, C);
    const u32 P = distance(E, F) <= distance(E, H) ? n.colour(x + dx, y) : n.colour(x, y + dy);

    const float scale = static_cast<float>(factor);
    for (int k = 0; k < factor; ++k) {
        for (int l = 0; l < factor; ++l) {
            float u = (static_cast<float>(l) + 0.5f) / scale;
            float v = (static_cast<float>(k) + 0.5f) / scale;
            // Mirrors the sample so that the blended corner lies at u = v = 1.
            if (dx < 0) u = 1 - u;
            if (dy < 0) v = 1 - v;
            // Positive beyond the line u + v = 1.5; the constant normalises the distance to source
            // texels.
            float s = (u + v - 1.5f) * 0.70710677f;
            if (steep) s = std::max(s, (u / 2 + v - 1) * 0.8944272f);
            if (shallow) s = std::max(s, (v / 2 + u - 1) * 0.8944272f);
            // In output texels, half coverage falls on the line: at factor 2 the sample (0.75,
            // 0.75) gets 0.5.
            const float a = std::clamp(scale * s + 0.5f, 0.0f, 1.0f);
            if (a <= 0.0f) continue;
            u32& texel = block[static_cast<size_t>(k) * outStride + static_cast<size_t>(l)];
            texel = a >= 1.0f ? P : blend(texel, P, a);
        }
    }
}

} // namespace

void upscaleTexture(const u32* source, int width, int height, int factor, u32* out) {
    if (width <= 0 || height <= 0) return;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (factor <= 1) {
        std::memcpy(out, source, count * 4);
        return;
    }
    if (workingImage.size() < count) workingImage.resize(count);
    for (size_t i = 0; i < count; ++i) workingImage[i] = toYcca(source[i]);
    // Built after the resize, which may move the storage it points into.
    const Neighbourhood n(source, workingImage.data(), width, height);
    const size_t outStride = static_cast<size_t>(width) * static_cast<size_t>(factor);
    static constexpr int kCorners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            u32* block = out + static_cast<size_t>(y) * static_cast<size_t>(factor) * outStride +
                         static_cast<size_t>(x) * static_cast<size_t>(factor);
            const u32 e = source[n.index(x, y)];
            for (int k = 0; k < factor; ++k)
                std::fill_n(block + static_cast<size_t>(k) * outStride, factor, e);
            for (const auto& corner : kCorners)
                blendCorner(n, x, y, corner[0], corner[1], factor, block, outStride);
        }
    }
}

} // namespace kt2rt::gpu

// The launcher's emblem, drawn from geometry (no image file ships with the launcher): a cog ring
// round a dark disc with two four-pointed stars. Stateless; any thread.
#pragma once

#include <array>

#include "launcher/rgba_image.h"

namespace kt2l {

// Red, green, blue, alpha, each 0 to 1.
using EmblemColor = std::array<float, 4>;
struct EmblemPoint {
    float x;
    float y;
};

// The emblem as a side x side image, supersampled.
RgbaImage renderEmblem(int side);
// Samples per pixel along each axis for an image of that side.
int emblemSupersampling(int side);
// The colour at one point of the square from -1 to 1, y growing downward.
EmblemColor emblemColor(float x, float y);
// The index of the star's triangle that holds the point (2 per point), or -1.
int starFacet(float x, float y, int points, float tipRadius, float innerRadius, float startAngle);
// Points on an edge count as inside.
bool pointInTriangle(EmblemPoint p, EmblemPoint c0, EmblemPoint c1, EmblemPoint c2);

} // namespace kt2l

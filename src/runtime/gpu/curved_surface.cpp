// Control-point fetching, Bezier and B-spline evaluation, grid normals and cell assembly.

#include "runtime/gpu/curved_surface.h"

#include <algorithm>
#include <cmath>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/vertex_batch.h"

namespace kt2rt::gpu {
namespace {

// Only this many control points of each direction take part in a spline.
constexpr u32 kSplineDirectionLimit = 64;

// Process-wide and reused, so a patch allocates nothing once the largest was seen.
std::vector<DecodedVertex> points;
std::vector<u16> pointIndices;
std::vector<u8> pointScratch;
// Reused for every Bezier patch and every spline, so its contents last only until the next
// evaluation.
std::vector<DecodedVertex> grid;
std::vector<float> uBasis, uParam; // a spline's u basis values and u of each grid column
std::vector<TransformedVertex> transformed;
std::vector<u32> cellIndices;
std::vector<BatchVertex> assembled;
bool gridCapLogged = false;

// The four cubic Bezier weights, which add up to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and
// 0.125; at t = 0 or 1 only the first or last point counts, so neighbouring patches meet along
// their shared control points.
void bernstein(float t, float out[4]) {
    const float s = 1.0f - t;
    out[0] = s * s * s;
    out[1] = 3.0f * t * s * s;
    out[2] = 3.0f * t * t * s;
    out[3] = t * t * t;
}

// Repeated knots make a span of zero width. Its term has to count as 0, or the division would put
// a NaN or infinity into the basis.
float distanceTerm(float numerator, float denominator) {
    return denominator > 0.0f ? numerator / denominator : 0.0f;
}

void sub3(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// Runs one command from start to end. The grid size is worked out from the argument and registers
// first, so an oversized surface is turned down before any control point is read or any grid
// memory is allocated.
void drawPatch(u32 argument, bool spline) {
    const u64 gridPoints = spline ? splineGridPoints(argument) : bezierGridPoints(argument);
    if (gridPoints == 0) return;
    if (gridPoints > kMaxPatchGridPoints) {
        if (!gridCapLogged) {
            gridCapLogged = true;
            logMessage(kLogWarning, "GE",
                       "%s %06x would evaluate %llu grid points; not drawn (limit %llu)",
                       spline ? "SPLINE" : "BEZIER", argument,
                       static_cast<unsigned long long>(gridPoints),
                       static_cast<unsigned long long>(kMaxPatchGridPoints));
        }
        return;
    }
    const int type = patchPrimType();
    if (!prepareDraw(type)) return;
    if (!fetchControlPoints(patchUCount(argument) * patchVCount(argument))) return;
    setDrawState(currentDrawState());

    const VertexFormat& format = currentVertexFormat();
    TransformState ts;
    setupTransform(ts, format);
    PrimSetup setup = currentPrimSetup();
    // setup points at the local ts, so it must not outlive this call. The evaluators call the sink
    // before they return, which keeps both valid.
    setup.transform = &ts;
    // Called once for a spline and once for each patch of a Bezier surface. It has to finish with
    // the grid before returning, because evaluateBezier writes the next patch into the same
    // vector.
    const PatchGridSink emit = [&](std::vector<DecodedVertex>& grid, int width, int height) {
        transformPatchGrid(grid, width, height, format, ts, transformed);
        patchCellIndices(width, height, type, cellIndices);
        assembled.clear();
        assemblePrim(setup, type, cellIndices.data(), static_cast<u32>(cellIndices.size()),
                     transformed.data(), assembled);
        appendToBatch(assembled);
    };
    if (spline) evaluateSpline(argument, format, emit);
    else evaluateBezier(argument, format, emit);
}

} // namespace

void drawBezier(u32 argument) { drawPatch(argument, false); }
void drawSpline(u32 argument) { drawPatch(argument, true); }

// The fields are 7 bits wide, and raising 0 to 1 also keeps the evaluators from dividing by zero.
u32 patchUDivision() { return std::max(1u, geState().registers[kCmdPatchDivision] & 0x7F); }
u32 patchVDivision() { return std::max(1u, (geState().registers[kCmdPatchDivision] >> 8) & 0x7F); }

int patchPrimType() {
    switch (geState().registers[kCmdPatchPrimitive] & 3) {
    case 0:
        return 3;
    case 1:
        return 1;
    default:
        return 0;
    }
}

const std::vector<DecodedVertex>& controlPoints() { return points; }

// Fills points with count morphed vertices, ready for the evaluators. They check the size of
// points against the argument, so the fetch must come before them and use the same counts.
bool fetchControlPoints(u32 count) {
    const VertexFormat& format = currentVertexFormat();
    GeState& s = geState();
    points.resize(count);
    if (!readIndices(format, count, pointIndices)) return false;
    // The highest index decides how many bytes must be readable from the vertex address: with a
    // highest index of 15 and 20-byte vertices, 16 * 20 = 320 bytes.
    u32 largest = 0;
    for (u16 i : pointIndices) largest = std::max<u32>(largest, i);
    const u64 size = static_cast<u64>(std::max(format.vertexSize, 1));
    const u64 length = (u64(largest) + 1) * size;
    if (clampGuestLength(s.vertexAddress, static_cast<u32>(length)) == 0) return false;
    const u8* bytes = guestBytes(s.vertexAddress, static_cast<u32>(length), pointScratch);
    if (bytes == nullptr) return false;
    for (u32 i = 0; i < count; ++i)
        readMorphedVertex(format, bytes + pointIndices[i] * size, points[i]);
    // Only a list without indices is used up in order. With indices the address is the base they
    // count from, so it stays put.
    if (indexFormat(format.vtype) == 0) s.vertexAddress += static_cast<u32>(count * size);
    return true;
}

// Plain knots are i - 3, which puts the drawn range between knot 3 (value 0) and knot n (value n -
// 3). For n = 5 they run from -3 to 5; with both ends clamped they become 0, 0, 0, 0, 1, 2, 2, 2,
// 2.
std::vector<float> makeKnots(u32 n, u32 clampBits) {
    std::vector<float> knots(n + 4);
    for (u32 i = 0; i < n + 4; ++i) knots[i] = static_cast<float>(static_cast<int>(i) - 3);
    // Four equal knots at an end pull the surface onto the outermost control points there; without
    // them it stops short of those points.
    if (clampBits & 1)
        for (u32 i = 0; i < 4; ++i) knots[i] = 0.0f;
    if (clampBits & 2)
        for (u32 i = n; i < n + 4; ++i) knots[i] = static_cast<float>(static_cast<int>(n) - 3);
    return knots;
}

// Blends two bases of the next lower degree until degree 0, which is 1 inside a single knot span.
// It reads knots i to i + degree + 1, so for cubics the last control point, n - 1, reaches knot n
// + 3, the last one that makeKnots creates.
float splineBasis(int i, int degree, float t, const std::vector<float>& knots) {
    // The span includes its start but not its end, so t on an inner knot belongs to just one span.
    // It also means that t equal to a clamped end knot lies in no span at all.
    if (degree == 0) return knots[i] <= t && t < knots[i + 1] ? 1.0f : 0.0f;
    const float left = distanceTerm(t - knots[i], knots[i + degree] - knots[i]);
    const float right =
        distanceTerm(knots[i + degree + 1] - t, knots[i + degree + 1] - knots[i + 1]);
    return left * splineBasis(i, degree - 1, t, knots) +
           right * splineBasis(i + 1, degree - 1, t, knots);
}

// The first call for a grid point assigns instead of adding, which discards whatever the reused
// grid still held there. The weights are not blended but set to zero.
void accumulateVertex(DecodedVertex& out, const DecodedVertex& p, float w, bool first) {
    if (first) {
        for (int i = 0; i < 3; ++i) out.position[i] = w * p.position[i];
        for (int i = 0; i < 3; ++i) out.normal[i] = w * p.normal[i];
        for (int i = 0; i < 2; ++i) out.uv[i] = w * p.uv[i];
        for (int i = 0; i < 4; ++i) out.color[i] = w * p.color[i];
        std::fill(std::begin(out.weights), std::end(out.weights), 0.0f);
        return;
    }
    for (int i = 0; i < 3; ++i) out.position[i] += w * p.position[i];
    for (int i = 0; i < 3; ++i) out.normal[i] += w * p.normal[i];
    for (int i = 0; i < 2; ++i) out.uv[i] += w * p.uv[i];
    for (int i = 0; i < 4; ++i) out.color[i] += w * p.color[i];
}

// Neighbouring patches share a row or column of control points, so n points make (n - 1) / 3
// patches: 7 make two, and an eighth adds nothing. A 7 x 4 surface at 8 x 8 divisions has 2 * 9 *
// 9 = 162 grid points.
u64 bezierGridPoints(u32 argument) {
    const u32 uCount = patchUCount(argument), vCount = patchVCount(argument);
    if (uCount < 4 || vCount < 4) return 0;
    const u64 patches = u64((uCount - 1) / 3) * ((vCount - 1) / 3);
    return patches * (patchUDivision() + 1) * (patchVDivision() + 1);
}

// Each control point after the third adds one span, and spans share their border points. A 5 x 4
// spline at 8 x 8 divisions has (8 * 2 + 1) * (8 * 1 + 1) = 153 grid points.
u64 splineGridPoints(u32 argument) {
    const u32 uCount = patchUCount(argument), vCount = patchVCount(argument);
    if (uCount < 4 || vCount < 4) return 0;
    return (u64(patchUDivision()) * (uCount - 3) + 1) * (u64(patchVDivision()) * (vCount - 3) + 1);
}

// For each patch, every grid point is the sum of 16 control points weighted by bv[m] * bu[h]. The
// grid goes to the sink patch by patch, row of patches after row.
void evaluateBezier(u32 argument, const VertexFormat& format, const PatchGridSink& sink) {
    const u32 uCount = patchUCount(argument), vCount = patchVCount(argument);
    if (uCount < 4 || vCount < 4 || points.size() < u64(uCount) * vCount) return;
    const int nu = static_cast<int>((uCount - 1) / 3), nv = static_cast<int>((vCount - 1) / 3);
    const int du = static_cast<int>(patchUDivision()), dv = static_cast<int>(patchVDivision());
    const int width = du + 1, height = dv + 1;
    grid.resize(static_cast<size_t>(width) * height);
    float bu[4], bv[4];
    for (int pi = 0; pi < nv; ++pi) {
        for (int pj = 0; pj < nu; ++pj) {
            for (int k = 0; k < height; ++k) {
                const float v = static_cast<float>(k) / static_cast<float>(dv);
                bernstein(v, bv);
                for (int l = 0; l < width; ++l) {
                    const float u = static_cast<float>(l) / static_cast<float>(du);
                    bernstein(u, bu);
                    DecodedVertex& out = grid[static_cast<size_t>(k) * width + l];
                    bool first = true;
                    for (int m = 0; m < 4; ++m) {
                        // Patches start every third row and column, so the last control points of
                        // one are the first of the next. With uCount = 7, row m = 2 of patch (pi
                        // 0, pj 1) starts at 2 * 7 + 3 = 17.
                        const DecodedVertex* row =
                            &points[static_cast<size_t>(3 * pi + m) * uCount + 3 * pj];
                        for (int h = 0; h < 4; ++h) {
                            accumulateVertex(out, row[h], bv[m] * bu[h], first);
                            first = false;
                        }
                    }
                    // Without texture coordinates in the vertex format they are generated over the
                    // whole surface, not per patch: u = 0.5 in the second of two patches gives (1
                    // + 0.5) / 2 = 0.75.
                    if (format.texFormat == 0) {
                        out.uv[0] = (static_cast<float>(pj) + u) / static_cast<float>(nu);
                        out.uv[1] = (static_cast<float>(pi) + v) / static_cast<float>(nv);
                    }
                }
            }
            sink(grid, width, height);
        }
    }
}

// Evaluates the whole spline as one grid and calls the sink once. Basis values are worked out
// separately for columns and rows, and each grid point then combines a column's set with its row's
// set.
void evaluateSpline(u32 argument, const VertexFormat& format, const PatchGridSink& sink) {
    const u32 uCount = patchUCount(argument), vCount = patchVCount(argument);
    if (uCount < 4 || vCount < 4 || points.size() < u64(uCount) * vCount) return;
    // Bits 16 and 17 of the argument clamp the start and end in u, bits 18 and 19 those in v.
    const std::vector<float> ku = makeKnots(uCount, (argument >> 16) & 3);
    const std::vector<float> kv = makeKnots(vCount, (argument >> 18) & 3);
    const int su = static_cast<int>(uCount) - 3, sv = static_cast<int>(vCount) - 3;
    const int du = static_cast<int>(patchUDivision()), dv = static_cast<int>(patchVDivision());
    const int width = du * su + 1, height = dv * sv + 1;
    // bv below has a fixed size, so this limit also keeps the loops over y inside it.
    const int xs = static_cast<int>(std::min(uCount, kSplineDirectionLimit));
    const int ys = static_cast<int>(std::min(vCount, kSplineDirectionLimit));

    // The u basis of a column is the same in every row: work it out once per column.
    uBasis.resize(static_cast<size_t>(width) * xs);
    uParam.resize(width);
    for (int j = 0; j < width; ++j) {
        const float u = static_cast<float>(j) / static_cast<float>(du * su);
        // Knot values run from 0 to su, so u is scaled by su and held just below the end. At
        // exactly su with a clamped end every basis value would be 0 and the last column would
        // collapse to the origin. With su = 2 the last column uses 1.9999.
        const float tu = std::min(static_cast<float>(su) - 0.0001f, u * static_cast<float>(su));
        uParam[j] = u;
        for (int x = 0; x < xs; ++x)
            uBasis[static_cast<size_t>(j) * xs + x] = splineBasis(x, 3, tu, ku);
    }

    grid.resize(static_cast<size_t>(width) * height);
    float bv[kSplineDirectionLimit];
    for (int i = 0; i < height; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(dv * sv);
        const float tv = std::min(static_cast<float>(sv) - 0.0001f, v * static_cast<float>(sv));
        for (int y = 0; y < ys; ++y) bv[y] = splineBasis(y, 3, tv, kv);
        for (int j = 0; j < width; ++j) {
            DecodedVertex& out = grid[static_cast<size_t>(i) * width + j];
            // If every basis value is 0, accumulateVertex is not called for this point, so it must
            // be cleared here or it would keep a vertex from an earlier surface.
            out = DecodedVertex{};
            bool first = true;
            const float* bu = &uBasis[static_cast<size_t>(j) * xs];
            for (int x = 0; x < xs; ++x) {
                // A cubic has at most four nonzero basis values at any parameter, so skipping
                // zeros leaves at most 16 control points to add up.
                if (bu[x] == 0.0f) continue;
                for (int y = 0; y < ys; ++y) {
                    if (bv[y] == 0.0f) continue;
                    accumulateVertex(out, points[static_cast<size_t>(y) * uCount + x],
                                     bv[y] * bu[x], first);
                    first = false;
                }
            }
            if (format.texFormat == 0) {
                out.uv[0] = uParam[j];
                out.uv[1] = v;
            }
        }
    }
    sink(grid, width, height);
}

// The normal is the cross product of the differences between the right and left neighbours and
// between the lower and upper ones. Clamping the neighbour indices makes the difference one-sided
// on the border. Columns running along +x and rows along +y give a normal along +z before any
// flip.
void makeGridNormals(std::vector<DecodedVertex>& grid, int width, int height, bool flip) {
    auto at = [&](int r, int c) -> const float* {
        return grid[static_cast<size_t>(r) * width + c].position;
    };
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            float du[3], dv[3];
            sub3(at(r, std::min(c + 1, width - 1)), at(r, std::max(c - 1, 0)), du);
            sub3(at(std::min(r + 1, height - 1), c), at(std::max(r - 1, 0), c), dv);
            // Only normals are written while positions are read, so updating the grid in place
            // does not disturb later points.
            float* n = grid[static_cast<size_t>(r) * width + c].normal;
            n[0] = du[1] * dv[2] - du[2] * dv[1];
            n[1] = du[2] * dv[0] - du[0] * dv[2];
            n[2] = du[0] * dv[1] - du[1] * dv[0];
            normalize3(n);
            if (flip)
                for (int i = 0; i < 3; ++i) n[i] = -n[i];
        }
    }
}

// Here r and c name the lower right corner of a cell, hence the start at 1. In a grid 3 wide, the
// cell at r = 1, c = 2 has tl = 1, tr = 2, bl = 4 and br = 5. Its two triangles share the tr-bl
// edge; lines draw just the top and left edges.
void patchCellIndices(int width, int height, int primType, std::vector<u32>& out) {
    out.clear();
    for (int r = 1; r < height; ++r) {
        for (int c = 1; c < width; ++c) {
            const u32 tl = static_cast<u32>((r - 1) * width + c - 1), tr = tl + 1;
            const u32 bl = static_cast<u32>(r * width + c - 1), br = bl + 1;
            if (primType == 3) out.insert(out.end(), {tl, bl, tr, tr, bl, br});
            else if (primType == 1) out.insert(out.end(), {tl, tr, tl, bl});
            else out.push_back(tl);
        }
    }
}

void transformPatchGrid(std::vector<DecodedVertex>& grid, int width, int height,
                        const VertexFormat& format, const TransformState& ts,
                        std::vector<TransformedVertex>& out) {
    // The normals come from the evaluated positions and must be in place before the transform
    // below reads the grid.
    if (format.normalFormat == 0)
        makeGridNormals(grid, width, height, (geState().registers[kCmdPatchFacing] & 1) != 0);
    out.resize(static_cast<size_t>(width) * height);
    transformDecodedVertices(ts, grid.data(), static_cast<u32>(out.size()), format.colorFormat != 0,
                             out.data());
}

} // namespace kt2rt::gpu

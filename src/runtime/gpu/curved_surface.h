#pragma once
// Curved surfaces: BEZIER (0x05) and SPLINE (0x06) draw a surface given by a grid of cubic control
// points, u count points a row and v count rows, fetched like vertices. The surface is evaluated
// on the CPU on a regular grid, PSUB divisions per patch or span, and the grid's cells become
// triangles, lines or points by PPRIM. Bezier patches each get a grid of their own, so their
// shared edges are drawn twice; a spline is one grid over all its spans.
//
// The evaluation and the cell assembly here need no GL; drawBezier and drawSpline put them
// between the draw preparation and the batch. Emulation thread only.

#include <functional>
#include <vector>

#include "psp_recomp.h"
#include "runtime/gpu/vertex_format.h"
#include "runtime/gpu/vertex_transform.h"

namespace kt2rt::gpu {

// Grids of more points than this in one command are not drawn: a spline of 255 x 255 control
// points at 127 divisions would need about 10^9 of them.
inline constexpr u64 kMaxPatchGridPoints = u64(1) << 20;

// Argument and register fields.
inline u32 patchUCount(u32 argument) { return argument & 0xFF; }
inline u32 patchVCount(u32 argument) { return (argument >> 8) & 0xFF; }
// PSUB: divisions across (u) and down (v); 0 counts as 1.
u32 patchUDivision();
u32 patchVDivision();
// PPRIM 0 triangles, 1 lines, 2 and 3 points, as the matching PRIM type (3, 1 or 0).
int patchPrimType();

// The control points of the last fetch, row after row.
const std::vector<DecodedVertex>& controlPoints();

// Reads count control points in the current vertex format (through the index list when it has
// one); data running past the end of guest memory reads as zeros. False when the vertex or
// index data starts outside guest memory. Without indices the vertex address moves past them.
bool fetchControlPoints(u32 count);

// The n + 4 knots of a spline direction with n control points; clampBits bit 0 clamps the start,
// bit 1 the end.
std::vector<float> makeKnots(u32 n, u32 clampBits);
// The Cox-de Boor basis value N(i, degree) at t.
float splineBasis(int i, int degree, float t, const std::vector<float>& knots);

// out = weight x point (first) or out += weight x point, over position, normal, uv and colour.
void accumulateVertex(DecodedVertex& out, const DecodedVertex& point, float weight, bool first);

// Receives each evaluated grid: width columns a row, height rows.
using PatchGridSink = std::function<void(std::vector<DecodedVertex>& grid, int width, int height)>;

// Number of grid points the command would evaluate (0 when it has fewer than 4 control points in
// a direction).
u64 bezierGridPoints(u32 argument);
u64 splineGridPoints(u32 argument);

// Evaluate the fetched control points of a BEZIER or SPLINE argument in format and hand each grid
// to sink.
void evaluateBezier(u32 argument, const VertexFormat& format, const PatchGridSink& sink);
void evaluateSpline(u32 argument, const VertexFormat& format, const PatchGridSink& sink);

// Normals made from the neighbouring grid points, turned the other way when flip is set.
void makeGridNormals(std::vector<DecodedVertex>& grid, int width, int height, bool flip);

// The index list of a grid's cells for assembly as PRIM type primType (3 triangles, 1 lines,
// 0 points): lines and points leave out the last row and column.
void patchCellIndices(int width, int height, int primType, std::vector<u32>& out);

// Transforms an evaluated grid into out, first making its normals (flipped by PFACE) when the
// format has none.
void transformPatchGrid(std::vector<DecodedVertex>& grid, int width, int height,
                        const VertexFormat& format, const TransformState& ts,
                        std::vector<TransformedVertex>& out);

// The commands: the draw set-up, the control points, then every grid through the primitive
// emitters into the GL batch. Fewer than 4 control points in a direction draw nothing, and so
// does a grid beyond kMaxPatchGridPoints (with one log line for the process).
void drawBezier(u32 argument);
void drawSpline(u32 argument);

} // namespace kt2rt::gpu

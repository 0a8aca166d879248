// Control points, Bezier and spline grids, knots and basis values, grid normals, the cells of a
// grid and the bounding-box test, on vertices written into guest memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "draw_registers.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/bounding_box.h"
#include "runtime/gpu/curved_surface.h"
#include "runtime/gpu/ge_state.h"

namespace {

namespace g = kt2rt::gpu;
using kt2test::setGeRegister;

// Checks the curved-surface code and the bounding-box test by placing small vertex sets in guest
// memory and comparing results with values worked out by hand. The fixture helpers write points
// and aim the GE's vertex address at them; evaluate then fetches the control points and collects
// the grids that the Bezier or spline evaluator hands to its sink. Vertex type, subdivision,
// addresses and matrices live in the global GE state, so a test must set them before it fetches or
// evaluates. The knot and cell-index tests need no guest memory and use plain TEST.
constexpr u32 kFloatPosition = 3u << 7;
constexpr u32 kFloatUv = 3u;
constexpr u32 kIndex8 = 1u << 11;
constexpr u32 kThrough = 1u << 23;
constexpr u32 kVertices = 0x08800000;
constexpr u32 kIndices = 0x08900000;

// Copied raw into guest memory as one float-position vertex, so it must stay three packed floats,
// 12 bytes.
struct Point {
    float x, y, z;
};

// One evaluated patch, stored row by row: in a grid 3 wide, column 1 of row 2 is points[7]. The
// pointer from at() lasts only as long as the points vector is left alone.
struct Grid {
    int width, height;
    std::vector<g::DecodedVertex> points;
    const float* at(int column, int row) const {
        return points[size_t(row) * width + column].position;
    }
};

class Surfaces : public testing::Test {
protected:
    // Runs before each test of the fixture. If the memory cannot be reserved, the fatal assertion
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        kt2test::setDrawRegisters({{0x12, kFloatPosition}});
    }

    // Writes float positions from address on and points the GE at them.
    static void putPositions(const std::vector<Point>& ps, u32 address = kVertices) {
        std::memcpy(kt2rt::guestPointer(address), ps.data(), ps.size() * sizeof(Point));
        // Set on every call because a fetch without indices moves this address past the points it
        // read.
        g::geState().vertexAddress = address;
    }

    // Control point (x, y) of a u x v grid sits at (x, y, x + 10y) unless flat.
    static void putControlGrid(u32 u, u32 v, bool flat = false) {
        // With x running fastest and z = x + 10y, every control point of a grid up to 10 wide has
        // its own z, so a swapped axis or wrong stride shows: point (3, 6) has z 63.
        std::vector<Point> ps;
        for (u32 y = 0; y < v; ++y)
            for (u32 x = 0; x < u; ++x)
                ps.push_back({float(x), float(y), flat ? 0.0f : float(x + 10 * y)});
        putPositions(ps);
    }

    // Fetches and evaluates a BEZIER (spline false) or SPLINE argument, keeping every grid.
    static std::vector<Grid> evaluate(u32 argument, bool spline) {
        std::vector<Grid> grids;
        // The low byte of the argument is the u count and the next byte the v count. This check is
        // not fatal, so evaluation goes on after a failed fetch.
        EXPECT_TRUE(g::fetchControlPoints(g::patchUCount(argument) * g::patchVCount(argument)));
        auto sink = [&](std::vector<g::DecodedVertex>& grid, int w, int h) {
            // Copies the grid, since the reference is only lent for the call and the tests read
            // the points after evaluation ends.
            grids.push_back({w, h, grid});
        };
        g::VertexFormat format;
        // The register's low 24 bits carry the argument, so the mask drops the top byte before
        // decoding.
        g::decodeVertexType(g::geState().registers[0x12] & 0xFFFFFF, format);
        if (spline) g::evaluateSpline(argument, format, sink);
        else g::evaluateBezier(argument, format, sink);
        return grids;
    }
};

void expectPoint(const float* p, float x, float y, float z, const char* what) {
    EXPECT_NEAR(p[0], x, 1e-2f) << what;
    EXPECT_NEAR(p[1], y, 1e-2f) << what;
    EXPECT_NEAR(p[2], z, 1e-2f) << what;
}

TEST_F(Surfaces, GridCountsAndCornerPoints) {
    // Bezier patches share their border points, so a side of 7 gives (7 - 1) / 3 = 2 patches and a
    // side of 6 only one. A spline side of n has n - 3 spans: 6x5 at one division gives a grid of
    // 3 + 1 by 2 + 1 points. PSUB holds the u divisions in its low byte and the v divisions in the
    // next, so 0x0203 gives 4x3 points.
    struct Case {
        const char* name;
        bool spline;
        u32 argument, psub;
        size_t grids;
        int width, height;
        // Control points under the first and last point of the last grid.
        int firstX, firstY, lastX, lastY;
    };
    const Case cases[] = {
        {"bezier 4x4 at 1x1: one cell through the corners", false, 0x0404, 0x0101, 1, 2, 2, 0, 0, 3,
         3},
        {"bezier 7x4: two patches side by side", false, 0x0407, 0x0101, 2, 2, 2, 3, 0, 6, 3},
        {"bezier 6x4: the extra points are unused", false, 0x0406, 0x0101, 1, 2, 2, 0, 0, 3, 3},
        {"bezier 4x7 at 3x2", false, 0x0704, 0x0203, 2, 4, 3, 0, 3, 3, 6},
        {"bezier with PSUB 0 divides by 1", false, 0x0404, 0, 1, 2, 2, 0, 0, 3, 3},
        {"bezier 3x4 draws nothing", false, 0x0403, 0x0101, 0, 0, 0, 0, 0, 0, 0},
        {"spline 4x4 clamped at 2x2: a 3x3 grid", true, 0x0F0404, 0x0202, 1, 3, 3, 0, 0, 3, 3},
        {"spline 6x5 clamped at 1x1", true, 0x0F0506, 0x0101, 1, 4, 3, 0, 0, 5, 4},
        {"spline 4x3 draws nothing", true, 0x0F0304, 0x0101, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setGeRegister(0x36, c.psub);
        putControlGrid(c.argument & 0xFF, (c.argument >> 8) & 0xFF);
        const std::vector<Grid> grids = evaluate(c.argument, c.spline);
        ASSERT_EQ(grids.size(), c.grids);
        // The count was already compared, so an empty result here is an expected one, and back()
        // on an empty vector would be undefined.
        if (grids.empty()) continue;
        const Grid& last = grids.back();
        EXPECT_EQ(last.width, c.width);
        EXPECT_EQ(last.height, c.height);
        expectPoint(last.at(0, 0), float(c.firstX), float(c.firstY),
                    float(c.firstX + 10 * c.firstY), "first");
        expectPoint(last.at(last.width - 1, last.height - 1), float(c.lastX), float(c.lastY),
                    float(c.lastX + 10 * c.lastY), "last");
        // The predicted total must match what was produced over all patches: 4x7 control points at
        // 3x2 divisions give 2 * 4 * 3 = 24.
        EXPECT_EQ(c.spline ? g::splineGridPoints(c.argument) : g::bezierGridPoints(c.argument),
                  grids.size() * last.width * last.height);
    }
}

TEST_F(Surfaces, UnclampedSplineStartsInsideItsFirstSpan) {
    // Uniform knots: the first point is (1/6, 4/6, 1/6) of the first three control points.
    setGeRegister(0x36, 0x0101);
    putControlGrid(5, 4);
    const std::vector<Grid> grids = evaluate(0x0405, true);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids[0].width, 3);
    EXPECT_EQ(grids[0].height, 2);
    // In x the weights give (0 + 4 * 1 + 2) / 6 = 1, and y comes out the same, so z = 1 + 10 * 1 =
    // 11.
    expectPoint(grids[0].at(0, 0), 1.0f, 1.0f, 11.0f, "first");
}

TEST(Knots, VectorsAndBasisValues) {
    // There are n + 4 knots. Bit 0 of the clamp raises the three leading knots to 0, and bit 1
    // holds the trailing ones at n - 3, which is 2 for five control points.
    EXPECT_EQ(g::makeKnots(4, 3), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(g::makeKnots(4, 0), (std::vector<float>{-3, -2, -1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(g::makeKnots(5, 1), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g::makeKnots(5, 2), (std::vector<float>{-3, -2, -1, 0, 1, 2, 2, 2, 2}));

    // At t = 1 all four values are 0 because a span excludes its right end. A point blended there
    // from the basis alone would be the origin, although the clamped splines above must end on
    // their last control point.
    struct Case {
        const char* name;
        u32 n, clamp;
        float t;
        float basis[4]; // N(0..3, 3) at t
    };
    const Case cases[] = {
        {"uniform at a span start", 4, 0, 0.0f, {1 / 6.0f, 4 / 6.0f, 1 / 6.0f, 0}},
        {"uniform mid-span", 4, 0, 0.5f, {1 / 48.0f, 23 / 48.0f, 23 / 48.0f, 1 / 48.0f}},
        {"clamped is Bernstein at 0", 4, 3, 0.0f, {1, 0, 0, 0}},
        {"clamped is Bernstein at 1/2", 4, 3, 0.5f, {0.125f, 0.375f, 0.375f, 0.125f}},
        {"clamped at the end of the span is 0", 4, 3, 1.0f, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> knots = g::makeKnots(c.n, c.clamp);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(g::splineBasis(i, 3, c.t, knots), c.basis[i], 1e-6f) << i;
    }
}

TEST_F(Surfaces, BezierUvSpansAllPatchesWithoutTextureCoordinates) {
    setGeRegister(0x36, 0x0202);
    putControlGrid(7, 4);
    const std::vector<Grid> grids = evaluate(0x0407, false);
    ASSERT_EQ(grids.size(), 2u);
    const g::DecodedVertex& firstEnd = grids[0].points.back();
    // The end of the first patch and the start of the second lie on the same border, so both must
    // have u = 1 of 2 patches = 0.5; v already reaches 1 because there is one patch in that
    // direction.
    const g::DecodedVertex& secondStart = grids[1].points.front();
    EXPECT_FLOAT_EQ(grids[0].points.front().uv[0], 0.0f);
    EXPECT_FLOAT_EQ(firstEnd.uv[0], 0.5f);
    EXPECT_FLOAT_EQ(firstEnd.uv[1], 1.0f);
    EXPECT_FLOAT_EQ(secondStart.uv[0], 0.5f);
    EXPECT_FLOAT_EQ(grids[1].points.back().uv[0], 1.0f);

    // With texture coordinates in the format they are blended like the position.
    struct TexPoint {
        float u, v, x, y, z;
    };
    std::vector<TexPoint> ps;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ps.push_back({x * 10.0f, y * 20.0f, float(x), float(y), 0});
    std::memcpy(kt2rt::guestPointer(kVertices), ps.data(), ps.size() * sizeof(TexPoint));
    // The evaluation above moved the address past its 28 points, so it has to be set back.
    g::geState().vertexAddress = kVertices;
    setGeRegister(0x12, kFloatPosition | kFloatUv);
    const std::vector<Grid> textured = evaluate(0x0404, false);
    ASSERT_EQ(textured.size(), 1u);
    EXPECT_FLOAT_EQ(textured[0].points.back().uv[0], 30.0f);
    EXPECT_FLOAT_EQ(textured[0].points.back().uv[1], 60.0f);
}

TEST_F(Surfaces, GridNormalsFollowTheSurfaceAndFlipWithPface) {
    setGeRegister(0x36, 0x0303);
    putControlGrid(4, 4, true); // the plane z = 0, u along x, v along y
    std::vector<Grid> grids = evaluate(0x0404, false);
    ASSERT_EQ(grids.size(), 1u);
    Grid& grid = grids[0];
    for (bool flip : {false, true}) {
        // Overwrites the normals in place, so the second pass also shows that a flip does not
        // depend on what the first one left.
        g::makeGridNormals(grid.points, grid.width, grid.height, flip);
        for (const g::DecodedVertex& p : grid.points) {
            EXPECT_FLOAT_EQ(p.normal[0], 0.0f);
            EXPECT_FLOAT_EQ(p.normal[1], 0.0f);
            EXPECT_FLOAT_EQ(p.normal[2], flip ? -1.0f : 1.0f);
        }
    }

    // transformPatchGrid makes them only when the format has no normals.
    g::VertexFormat format;
    g::decodeVertexType(kFloatPosition, format);
    g::TransformState ts;
    g::setupTransform(ts, format);
    std::vector<g::TransformedVertex> out;
    setGeRegister(0x38, 1);
    // 5 is a marker no unit normal can hold: it must turn into -1 where normals are generated,
    // with PFACE set to 1, and survive below where the format supplies them.
    grid.points[0].normal[2] = 5.0f;
    g::transformPatchGrid(grid.points, grid.width, grid.height, format, ts, out);
    EXPECT_EQ(out.size(), grid.points.size());
    EXPECT_FLOAT_EQ(grid.points[0].normal[2], -1.0f);
    g::decodeVertexType(kFloatPosition | 3u << 5, format);
    grid.points[0].normal[2] = 5.0f;
    g::transformPatchGrid(grid.points, grid.width, grid.height, format, ts, out);
    EXPECT_FLOAT_EQ(grid.points[0].normal[2], 5.0f);
}

TEST(PatchCells, IndicesByPrimitive) {
    // Each of the two cells starts at its top-left point. As lines it gives its top and left
    // edges, 0-1 and 0-3 for the first cell, so edges 3-4, 4-5 and 2-5 never appear.
    struct Case {
        const char* name;
        int primType;
        std::vector<u32> indices;
    };
    // A 3 x 2 grid: points 0 1 2 over 3 4 5.
    const Case cases[] = {
        {"triangles (TL, BL, TR), (TR, BL, BR)", 3, {0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5}},
        {"lines leave out the last row and column", 1, {0, 1, 0, 3, 1, 2, 1, 4}},
        {"points are the top-left corners", 0, {0, 1}},
    };
    // Shared by all cases, so the function must replace the old contents rather than append to
    // them.
    std::vector<u32> out;
    for (const Case& c : cases) {
        g::patchCellIndices(3, 2, c.primType, out);
        EXPECT_EQ(out, c.indices) << c.name;
    }
    struct Register {
        u32 pprim;
        int type;
    };
    // Register value 3 selects points, just as 2 does.
    for (Register r : {Register{0, 3}, Register{1, 1}, Register{2, 0}, Register{3, 0}}) {
        kt2test::setGeRegister(0x37, r.pprim);
        EXPECT_EQ(g::patchPrimType(), r.type) << r.pprim;
    }
}

TEST_F(Surfaces, ControlPointsThroughIndicesAndPastTheEndOfMemory) {
    // Indexed: the points come in index order and the vertex address stays.
    putPositions({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    const u8 order[] = {2, 0, 1, 2};
    std::memcpy(kt2rt::guestPointer(kIndices), order, sizeof order);
    g::geState().indexAddress = kIndices;
    setGeRegister(0x12, kFloatPosition | kIndex8);
    ASSERT_TRUE(g::fetchControlPoints(4));
    // The first index is 2, which picks the third point written, (3, 3, 3).
    EXPECT_EQ(g::controlPoints()[0].position[0], 3.0f);
    EXPECT_EQ(g::controlPoints()[1].position[0], 1.0f);
    EXPECT_EQ(g::geState().vertexAddress, kVertices);
    // Four indices of one byte each were consumed.
    EXPECT_EQ(g::geState().indexAddress, kIndices + 4);

    // Not indexed, starting 24 bytes before the end of RAM: two points are read, the rest are 0,
    // and the vertex address moves past all four.
    setGeRegister(0x12, kFloatPosition);
    const u32 nearEnd = 0x0A000000 - 24;
    putPositions({{7, 7, 7}, {8, 8, 8}}, nearEnd);
    ASSERT_TRUE(g::fetchControlPoints(4));
    EXPECT_EQ(g::controlPoints()[1].position[2], 8.0f);
    EXPECT_EQ(g::controlPoints()[2].position[0], 0.0f);
    EXPECT_EQ(g::controlPoints()[3].position[2], 0.0f);
    EXPECT_EQ(g::geState().vertexAddress, nearEnd + 48);

    g::geState().vertexAddress = 0x0C000000;
    EXPECT_FALSE(g::fetchControlPoints(16));
    // Restores a valid vertex address so that the zero index address alone makes the next fetch
    // fail.
    g::geState().vertexAddress = kVertices;
    g::geState().indexAddress = 0;
    setGeRegister(0x12, kFloatPosition | kIndex8);
    EXPECT_FALSE(g::fetchControlPoints(16));
}

TEST_F(Surfaces, BoundingBoxTable) {
    // Identity matrices: clip space is the position with w = 1.
    struct Case {
        const char* name;
        u32 vtype;
        std::vector<Point> vertices;
        bool visible;
    };
    const Case cases[] = {
        {"one vertex inside", kFloatPosition, {{0, 0, 0}}, true},
        {"three beyond x = w", kFloatPosition, {{2, 0, 0}, {3, -5, 0}, {1.5f, 5, 0.5f}}, false},
        {"one beyond x, one beyond y: no common plane",
         kFloatPosition,
         {{2, 0, 0}, {0, 2, 0}},
         true},
        {"all behind z = -w", kFloatPosition, {{0, 0, -2}, {0.5f, 0.5f, -3}}, false},
        {"the last one comes back inside",
         kFloatPosition,
         {{-2, 0, 0}, {-3, 0, 0}, {0, 0, 0}},
         true},
        {"through mode is always visible", kFloatPosition | kThrough, {{2, 0, 0}, {3, 0, 0}}, true},
    };
    for (const Case& c : cases) {
        setGeRegister(0x12, c.vtype);
        putPositions(c.vertices);
        EXPECT_EQ(g::boundingBoxTest(u32(c.vertices.size())), c.visible) << c.name;
        // Unlike a control point fetch, the test leaves the vertex address where it was.
        EXPECT_EQ(g::geState().vertexAddress, kVertices) << c.name;
    }

    // A translation in the world matrix moves a vertex out of view.
    setGeRegister(0x12, kFloatPosition);
    putPositions({{0, 0, 0}});
    // Element 9 is the x translation, so the origin lands at x = 5, beyond w = 1. It comes after
    // the table because it would shift every case there.
    g::geState().worldMatrix[9] = 5.0f;
    EXPECT_FALSE(g::boundingBoxTest(1));
    g::geState().vertexAddress = 0x0C000000; // no guest memory: answer visible
    // The translation is still in place, so a visible answer can only come from the unreadable
    // address.
    EXPECT_TRUE(g::boundingBoxTest(1));
}

} // namespace

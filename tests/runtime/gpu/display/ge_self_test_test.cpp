// The GE self test on a GL context: four pictures written, each holding what its scene draws at
// probe pixels, the copied block equal to its source, guest memory and VRAM as they were, and
// no render target left over the restored VRAM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/gpu/display/gl_draw_fixture.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_self_test.h"
#include "runtime/gpu/ge_testing.h"
#include "runtime/gpu/png_file_reader.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace kt2rt::gpu;

// Runs the GE self test against a temporary folder and judges it from outside, through the log,
// the picture files and guest memory. One test fills a stretch of RAM and of VRAM with known
// bytes, runs the self test, compares both stretches with copies taken beforehand, then decodes
// the four pictures and checks colours at chosen pixels. The other runs it twice into one folder
// and compares the files byte for byte, then tries a folder that does not exist. The picture
// helpers share one layout: 480 by 272 pixels in row order, red in the low byte.
constexpr u32 kRam = 0x08200000;
constexpr u32 kVram = 0x04100000;
// Starting at kVram, this covers VRAM offsets 0x100000 to 0x1FFFFF, so both offsets later looked
// up as render targets, 0x100000 and 0x1E0000, lie inside the compared bytes.
constexpr u32 kBytes = 0x100000;

struct Rgb {
    int r, g, b;
};

class GeSelfTest : public kt2test::GlDrawTest {
protected:
    // The base set-up comes first because it clears VRAM and resets the GE registers and render
    // targets; the queue is reset and the GE initialised on top of that state.
    void SetUp() override {
        GlDrawTest::SetUp();
        resetGeQueueForTesting();
        initGe();
    }

    // Runs the whole test into folder and returns the number of "wrote" lines.
    static u32 runInto(const std::filesystem::path& folder) {
        // The output folder reaches the self test through this environment variable, so it must be
        // set before runSelfTest and is set only around that call.
        kt3test::setEnvironment("KT2_GE_SELFTEST", folder.string().c_str());
        kt2rt::setLogWatchText("wrote ");
        // The result is a difference of two readings, so hits counted before this run, such as
        // those of an earlier run in the same test, do not add to it.
        const u32 before = kt2rt::logWatchHits();
        runSelfTest();
        kt3test::setEnvironment("KT2_GE_SELFTEST", nullptr);
        // Read while the "wrote " text is still being watched, before the watch text is emptied.
        const u32 lines = kt2rt::logWatchHits() - before;
        kt2rt::setLogWatchText("");
        return lines;
    }

    static kt2test::PngPixels scene(const std::filesystem::path& folder, int n) {
        kt2test::PngPixels png;
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function returning void.
        EXPECT_TRUE(
            kt2test::readPngFile(folder / ("selftest_scene" + std::to_string(n) + ".png"), png))
            << n;
        // The size matters beyond the picture itself: at() and the copied-block check index rows
        // with a fixed width of 480.
        EXPECT_EQ(png.width, 480);
        EXPECT_EQ(png.height, 272);
        return png;
    }
};

// Unpacks one pixel and drops its alpha. The index is y * 480 + x, so (2, 1) reads element 482,
// and 0xFF603010 gives red 0x10, green 0x30, blue 0x60. There is no bounds check: x must stay
// within 0 to 479 and y within 0 to 271.
Rgb at(const kt2test::PngPixels& png, int x, int y) {
    const u32 p = png.rgba[static_cast<size_t>(y) * 480 + x];
    return {static_cast<int>(p & 0xFF), static_cast<int>(p >> 8 & 0xFF),
            static_cast<int>(p >> 16 & 0xFF)};
}

// Each channel is compared on its own and the limit is inclusive: with tolerance 8, a red of 247
// matches 255 and 246 does not.
bool closeTo(Rgb c, Rgb e, int tolerance) {
    return std::abs(c.r - e.r) <= tolerance && std::abs(c.g - e.g) <= tolerance &&
           std::abs(c.b - e.b) <= tolerance;
}

// Whether the colour lies within a pixel of (x, y): points and lines may land a pixel off.
bool colourNear(const kt2test::PngPixels& png, int x, int y, Rgb e) {
    // Reads a 3 by 3 block, so (x, y) must be at least one pixel inside the picture's edge.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (closeTo(at(png, x + dx, y + dy), e, 8)) return true;
    return false;
}

// x1 and y1 are exclusive, and one matching pixel is enough.
bool inRegion(const kt2test::PngPixels& png, int x0, int y0, int x1, int y1, Rgb e) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (closeTo(at(png, x, y), e, 8)) return true;
    return false;
}

struct Probe {
    int x, y;
    Rgb expected;
    // Largest allowed difference per channel, inclusive; blended and interpolated colours get more
    // room than flat ones.
    int tolerance;
    const char* what;
};

// Checks channels separately and without stopping, so one run reports every probe and channel that
// is off.
void expectProbes(const kt2test::PngPixels& png, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        const Rgb c = at(png, p.x, p.y);
        EXPECT_NEAR(c.r, p.expected.r, p.tolerance) << p.what << " at " << p.x << ", " << p.y;
        EXPECT_NEAR(c.g, p.expected.g, p.tolerance) << p.what << " at " << p.x << ", " << p.y;
        EXPECT_NEAR(c.b, p.expected.b, p.tolerance) << p.what << " at " << p.x << ", " << p.y;
    }
}

TEST_F(GeSelfTest, WritesFourPicturesAndLeavesMemoryAsItWas) {
    // The multipliers are odd, so any 256 consecutive bytes hold each value once; cleared or
    // shifted memory would therefore differ from the copies.
    for (u32 i = 0; i < kBytes; ++i) {
        kt2rt::guestPointer(kRam + i)[0] = static_cast<u8>(i * 13 + 5);
        kt2rt::guestPointer(kVram + i)[0] = static_cast<u8>(i * 7 + 3);
    }
    const std::vector<u8> ram(kt2rt::guestPointer(kRam), kt2rt::guestPointer(kRam) + kBytes);
    const std::vector<u8> vram(kt2rt::guestPointer(kVram), kt2rt::guestPointer(kVram) + kBytes);

    kt3test::TempDir dir;
    // Fatal on a wrong count, since the checks below need all four files.
    ASSERT_EQ(runInto(dir.path()), 4u);
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kRam), ram.data(), kBytes), 0) << "guest RAM changed";
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kVram), vram.data(), kBytes), 0) << "VRAM changed";
    // Offsets are relative to the VRAM base, so 0x100000 is the address kVram.
    EXPECT_EQ(findRenderTarget(0x100000, 512, 3), nullptr) << "a test target outlived the test";
    EXPECT_EQ(findRenderTarget(0x1E0000, 128, 3), nullptr);

    const kt2test::PngPixels s1 = scene(dir.path(), 1);
    const kt2test::PngPixels s2 = scene(dir.path(), 2);
    const kt2test::PngPixels s3 = scene(dir.path(), 3);
    const kt2test::PngPixels s4 = scene(dir.path(), 4);
    for (const kt2test::PngPixels* png : {&s1, &s2, &s3, &s4})
        for (u32 p : png->rgba) ASSERT_EQ(p >> 24, 0xFFu) << "alpha";

    // Scene 1: the background, the checker sprite with its half-transparent middle over the
    // background, the gradient quad plus half the background, and the three cubes.
    expectProbes(s1, {{470, 10, {0x10, 0x30, 0x60}, 2, "background"},
                      {20, 20, {255, 255, 255}, 4, "checker white"},
                      {36, 20, {0x20, 0x20, 0x20}, 4, "checker dark"},
                      {80, 80, {9, 88, 176}, 6, "blended middle square"},
                      {458, 258, {255, 255, 255}, 4, "white gradient corner"},
                      {302, 182, {255, 30, 45}, 16, "red corner over half the background"},
                      {302, 258, {8, 28, 255}, 16, "blue corner over half the background"}});
    // The cubes' shades are not pinned down; it is enough that these pixels differ from the
    // background.
    for (auto [x, y] : {std::pair{160, 136}, {300, 140}, {295, 150}})
        EXPECT_FALSE(closeTo(at(s1, x, y), {0x10, 0x30, 0x60}, 8))
            << "a cube at " << x << ", " << y;

    // Scene 2: stencil, alpha and colour tests, the inverted band, lines and points.
    expectProbes(s2, {{150, 100, {255, 0, 0}, 2, "red where the stencil is 1"},
                      {450, 5, {0, 0, 0}, 2, "black outside it"},
                      {60, 60, {0, 255, 0}, 2, "alpha 0xC0 passes"},
                      {420, 60, {0, 0, 0}, 2, "alpha 0x40 fails"},
                      {60, 220, {0, 0, 0}, 2, "yellow fails the colour test"},
                      {420, 220, {255, 0, 255}, 2, "magenta passes"},
                      {240, 30, {255, 255, 255}, 2, "band over black"},
                      {240, 100, {0, 255, 255}, 2, "band over red"}});
    EXPECT_TRUE(colourNear(s2, 100, 131, {255, 255, 0})) << "first line";
    EXPECT_TRUE(colourNear(s2, 100, 151, {255, 255, 0})) << "second line";
    EXPECT_TRUE(colourNear(s2, 240, 120, {255, 255, 0})) << "first point";
    EXPECT_TRUE(colourNear(s2, 250, 120, {255, 255, 0})) << "second point";
    // The search covers x 244 to 246, so points at 240 and 250 may each land a pixel off without
    // being found here.
    EXPECT_FALSE(colourNear(s2, 245, 120, {255, 255, 0})) << "between the points";

    // Scene 3: the render-to-texture gradient, its block copied exactly, the patch, the skinned
    // quad with its raised right edge and the morphed triangle.
    expectProbes(s3, {{5, 5, {0x20, 0x20, 0x20}, 2, "background"},
                      {14, 30, {230, 8, 20}, 16, "red corner of the gradient"},
                      {260, 20, {8, 248, 8}, 16, "green corner"},
                      {20, 250, {8, 12, 240}, 16, "blue corner"},
                      {255, 235, {215, 245, 10}, 24, "yellow corner"},
                      {130, 186, {255, 192, 0}, 2, "skinned quad"},
                      {165, 145, {255, 192, 0}, 2, "its raised right edge"},
                      {240, 90, {255, 64, 64}, 3, "morphed triangle"}});
    EXPECT_FALSE(closeTo(at(s3, 95, 145), {255, 192, 0}, 16)) << "the left edge is not raised";
    EXPECT_FALSE(closeTo(at(s3, 349, 201), {0x20, 0x20, 0x20}, 8)) << "the patch";
    // The smallest channel must exceed 170, which only a bright, nearly colourless pixel meets;
    // the yellow corner, with blue near 10, would fail.
    const Rgb diagonal = at(s3, 100, 100);
    EXPECT_GT(std::min({diagonal.r, diagonal.g, diagonal.b}), 170) << "the white diagonal";
    // Compares the 64 by 64 block at (10, 10) with the one 290 pixels to the right, at (300, 10).
    // Whole pixels must be equal, with no tolerance, and the first mismatch ends the test.
    for (int y = 10; y < 74; ++y)
        for (int x = 10; x < 74; ++x)
            ASSERT_EQ(s3.rgba[y * 480 + x], s3.rgba[y * 480 + x + 290])
                << "copied block at " << x << ", " << y;

    // Scene 4: the direct-colour gradients, the CLUT8 and CLUT16 squares, DXT columns and the
    // mipmapped floor.
    expectProbes(s4, {{5, 5, {0x40, 0x40, 0x40}, 2, "background"},
                      {12, 12, {0, 0, 255}, 4, "565 top left"},
                      {87, 12, {255, 0, 0}, 4, "565 top right"},
                      {102, 12, {0, 0, 255}, 4, "5551"},
                      {177, 12, {255, 0, 0}, 4, "5551 opaque on the right"},
                      {267, 12, {166, 30, 30}, 10, "4444 half transparent on the right"},
                      {357, 12, {160, 32, 32}, 6, "8888 half transparent on the right"},
                      {372, 50, {0, 255, 0}, 4, "CLUT8 left"},
                      {447, 50, {255, 0, 0}, 4, "CLUT8 right"},
                      {282, 112, {0, 0, 255}, 4, "CLUT16 top"},
                      {282, 187, {0, 255, 0}, 4, "CLUT16 bottom"},
                      {12, 112, {248, 0, 0}, 8, "DXT1 first column"},
                      {17, 112, {0, 0, 248}, 8, "DXT1 second column"},
                      {32, 112, {248, 0, 0}, 8, "DXT1 repeats after four texels"},
                      {300, 170, {0, 255, 0}, 4, "floor: green level"},
                      {300, 160, {0, 0, 255}, 4, "floor: blue level"}});
    // Scans the whole 80 by 80 square, where the two CLUT8 probes above look at one pixel each.
    for (int y = 10; y < 90; ++y)
        for (int x = 370; x < 450; ++x)
            ASSERT_FALSE(closeTo(at(s4, x, y), {255, 0, 255}, 8)) << "magenta in CLUT8";
    // Both colours must occur somewhere in the same strip. A checker averaged to pink, such as
    // (255, 128, 128), would match neither.
    EXPECT_TRUE(inRegion(s4, 330, 235, 470, 245, {255, 0, 0})) << "red checker near the viewer";
    EXPECT_TRUE(inRegion(s4, 330, 235, 470, 245, {255, 255, 255}))
        << "white checker near the viewer";
}

TEST_F(GeSelfTest, RunningTwiceRewritesTheSamePicturesAndAMissingFolderWritesNone) {
    kt3test::TempDir dir;
    ASSERT_EQ(runInto(dir.path()), 4u);
    auto file = [&](int n) {
        return kt3test::readFileBytes(dir / ("selftest_scene" + std::to_string(n) + ".png"));
    };
    // The bytes are kept in memory because the second run writes to the same file names.
    std::string first[4];
    for (int n = 1; n <= 4; ++n) first[n - 1] = file(n);
    // The count shows that the second run wrote the files again, which equal contents alone would
    // not prove.
    ASSERT_EQ(runInto(dir.path()), 4u);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(file(n), first[n - 1]) << n;

    // A missing folder must give no "wrote" line and must not be created by the run.
    EXPECT_EQ(runInto(dir / "missing"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace

/*
 * Tests the PNG writer, the dump paths, the number parser, the statistics line and the hook that
 * runs once per frame. Configuration goes from environment variables through initDumps into
 * frameDumpSettings, so a test sets its variables first, then calls initDumps, and then drives
 * frames by setting frameCounter and calling frameHook. The counter, the statistics and the
 * settings are globals shared by the tests. Log output is checked by counting the hits of a
 * watched text.
 */
#include "runtime/gpu/frame_dumps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/png_file_reader.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/host/settings.h"
#include "support/temp_dir.h"
#include "support/child_process.h"

namespace {

namespace g = kt2rt::gpu;

// Sets the variables for one test and clears them afterwards.
class DumpVariables : public testing::Test {
protected:
    void TearDown() override {
        for (const char* name :
             {"KT2_DUMP_DIR", "KT2_DUMP_EVERY", "KT2_DUMP_AT", "KT2_GPU_STATS", "KT2_SET_SCALE"}) {
            kt3test::setEnvironment(name, nullptr);
        }
        // Has to follow the clearing above: it reads the environment again, and without it the
        // parsed settings of one test would stay in force for the next.
        g::initDumps();
        kt2rt::host::settings() = GameSettings{};
    }
    static void set(const char* name, const char* value) { kt3test::setEnvironment(name, value); }
};

TEST(PngWriter, WritesRowsFlippedOrNotWithAlphaKeptOrForced) {
    kt3test::TempDir dir;
    // The six values differ and the row count is odd, so a flip must swap the outer rows and leave
    // the middle one in place.
    const u32 pixels[6] = {0x11223344, 0x00000000, 0x80FF0000,
                           0x7F00FF00, 0xFF0000FF, 0x01020304}; // 2 x 3
    struct Case {
        bool flip, keepAlpha;
        u32 expected[6];
    };
    // A flip reverses whole rows and keeps the order within each. Without keepAlpha the top byte
    // becomes FF, so 0x01020304 is read back as 0xFF020304.
    const Case cases[] = {
        {false, true, {0x11223344, 0x00000000, 0x80FF0000, 0x7F00FF00, 0xFF0000FF, 0x01020304}},
        {true, true, {0xFF0000FF, 0x01020304, 0x80FF0000, 0x7F00FF00, 0x11223344, 0x00000000}},
        {true, false, {0xFF0000FF, 0xFF020304, 0xFFFF0000, 0xFF00FF00, 0xFF223344, 0xFF000000}},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / "image.png").string();
        ASSERT_TRUE(g::writePng(path.c_str(), pixels, 2, 3, c.flip, c.keepAlpha));
        kt2test::PngPixels png;
        ASSERT_TRUE(kt2test::readPngFile(path, png));
        ASSERT_EQ(png.width, 2);
        ASSERT_EQ(png.height, 3);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(png.rgba[i], c.expected[i]) << "flip " << c.flip << " pixel " << i;
    }
    EXPECT_FALSE(g::writePng((dir / "none.png").string().c_str(), pixels, 0, 3, false, false));
    // The writer does not create a missing folder; it reports failure.
    EXPECT_FALSE(
        g::writePng((dir / "missing" / "x.png").string().c_str(), pixels, 2, 3, false, false));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
}

TEST(FrameDumps, DumpPathsKeepTheWholeFolderName) {
    // A two-byte UTF-8 letter and 1200 more characters: a path cut to a fixed buffer or converted
    // with the wrong encoding would not compare equal.
    const std::string folder = "/tmp/d\xC3\xBCmps/" + std::string(1200, 'a');
    // As paths: Windows joins with its own separator.
    EXPECT_EQ(kt2rt::pathFromUtf8(g::dumpPath(folder, 60)),
              kt2rt::pathFromUtf8(folder) / "frame_000060.png");
    // Six digits are the minimum width: 60 is padded to 000060, while eight digits stay whole.
    EXPECT_EQ(kt2rt::pathFromUtf8(g::dumpPath("out", 12345678)),
              std::filesystem::path("out/frame_12345678.png"));
}

TEST(FrameDumps, DecimalNumbersAreWholeAndFit) {
    EXPECT_EQ(g::parseDecimal("0"), 0u);
    EXPECT_EQ(g::parseDecimal("18446744073709551615"), UINT64_MAX);
    // The C function strtoull would take a sign, leading spaces or a numeric prefix such as 12ab;
    // this parser refuses them. The last entry is UINT64_MAX + 1.
    for (const char* bad : {"", "-1", "+1", " 5", "5 ", "12ab", "0x10", "18446744073709551616"}) {
        EXPECT_EQ(g::parseDecimal(bad), std::nullopt) << bad;
    }
}

TEST(FrameDumps, TheStatisticsLineAveragesPerFrame) {
    g::GpuStats s;
    s.prims = 300;
    s.verts = 9001;
    s.batches = 30;
    s.tex = 20;
    s.uploads = 3;
    s.fbsw = 5;
    s.xfers = 1;
    s.lists = 11;
    s.done = 10;
    s.reentered = 2;
    s.deferred = 4;
    s.cpuGeUs = 25000;
    s.cbUs = 1000;
    s.texUs = 2500;
    s.fbUs = 500;
    s.vtxUs = 7500;
    s.presentUs = 12340;
    // The third argument is the number of frames covered. 9001 vertices / 10 print as 900, 3
    // uploads / 10 as 0.3, and 25000 us / 10 as 2.50 ms. The counts after the bar are totals and
    // are not divided.
    EXPECT_EQ(
        g::formatStatsLine(120, 59.94, 10, s),
        "frame 120 (59.9 fps): per frame prims 30 verts 900 batches 3 tex 2 uploads 0.3 fbsw 0.5 xfers 0.1 | "
        "lists 11 done 10 reentered 2 deferred 4 | cpu ge 2.50ms (cb 0.10 tex 0.25 fb 0.05 vtx 0.75) present "
        "1.23ms");
}

TEST_F(DumpVariables, StatisticsAreLoggedEveryNFramesAndZeroed) {
    set("KT2_GPU_STATS", "0");
    g::initDumps();
    EXPECT_EQ(g::frameDumpSettings().statsPeriod, 1u) << "0 means every frame";
    kt2rt::setLogWatchText("frame 7 (0.0 fps): per frame prims 4 ");
    const u32 before = kt2rt::logWatchHits();
    g::frameCounter = 7;
    g::gpuStats.prims = 4;
    g::frameHook();
    EXPECT_EQ(kt2rt::logWatchHits(), before + 1) << "the first line reports 0 fps";
    EXPECT_EQ(g::gpuStats.prims, 0u);
    kt2rt::setLogWatchText("");

    set("KT2_GPU_STATS", "3");
    g::initDumps();
    EXPECT_EQ(g::frameDumpSettings().statsPeriod, 3u);
    g::gpuStats.prims = 4;
    g::frameCounter = 8;
    g::frameHook();
    // Counts keep adding up until a frame that is a multiple of the period, here 9, prints and
    // clears them.
    EXPECT_EQ(g::gpuStats.prims, 4u) << "8 is no multiple of 3";
    g::frameCounter = 9;
    g::frameHook();
    EXPECT_EQ(g::gpuStats.prims, 0u);
}

TEST_F(DumpVariables, MalformedNumbersAreIgnoredWithAWarning) {
    kt3test::TempDir dir;
    set("KT2_DUMP_DIR", (dir / "dumps").string().c_str());
    set("KT2_DUMP_EVERY", "ten");
    set("KT2_DUMP_AT", "5,x,-3,7,,99999999999999999999");
    set("KT2_GPU_STATS", "1e3");
    kt2rt::setLogWatchText("ignored");
    const u32 before = kt2rt::logWatchHits();
    g::initDumps();
    // The five are ten, x, -3, the number too large for 64 bits, and 1e3. The empty field between
    // two commas is skipped silently.
    EXPECT_EQ(kt2rt::logWatchHits(), before + 5);
    kt2rt::setLogWatchText("");
    const g::FrameDumpSettings& s = g::frameDumpSettings();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "dumps")) << "the folder is created";
    // A rejected value leaves the default: a period of 60 and, below, statistics off.
    EXPECT_EQ(s.period, 60u);
    EXPECT_EQ(s.fixedFrames, (std::vector<u64>{5, 7}));
    EXPECT_EQ(s.statsPeriod, 0u);
}

TEST_F(DumpVariables, TheScaleScheduleSwitchesInternalScaleAtItsFrames) {
    set("KT2_SET_SCALE", "100:2,nocolon,200:4,5:6:7,x:3,300:-1");
    // Entries with no colon, a third field or a frame that is no number are dropped; a negative
    // scale is accepted.
    EXPECT_EQ(g::parseScaleSchedule(),
              (std::vector<g::ScaleChange>{{100, 2}, {200, 4}, {300, -1}}));
    g::initDumps();
    kt2rt::host::settings().InternalScale = 3;
    for (u64 frame = 1; frame <= 250; ++frame) {
        g::frameCounter = frame;
        g::frameHook();
        // A change applies in the hook of its own frame: 99 still has 3, 100 already has 2. The
        // loop ends before the entry for frame 300.
        const int expected = frame < 100 ? 3 : frame < 200 ? 2 : 4;
        ASSERT_EQ(kt2rt::host::settings().InternalScale, expected) << "frame " << frame;
    }
}

} // namespace

/*
 * Drives the font self test through the guest's own font calls and checks what a font's first open
 * leaves behind: two grey pictures, log lines, and pass and fail counts. The fixture installs a
 * guest allocator, points the log path into a folder of its own and switches the self test on
 * through an environment variable. A test makes a library with newLib, passes its handle to open,
 * and then reads the pictures from disk and the standard error that open gathered in log_. One
 * test compares the pixels with boxes worked out from the host font's own metrics.
 */
#include "runtime/utility/font_self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/kernel/row_call.h"
#include "runtime/utility/font_library.h"
#include "runtime/utility/host_fonts.h"
#include "self_test_fixture.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;
namespace k = kt2rt::kernel;

constexpr u32 kAllocFunc = 0x08804000;
constexpr u32 kFreeFunc = 0x08804100;
constexpr u32 kParams = 0x08820000;
constexpr u32 kErr = 0x08820100;
constexpr u32 kHeap = 0x08900000;
constexpr u32 kNidNewLib = 0x67f17ed7;
constexpr u32 kNidOpen = 0xa834319d;
constexpr u32 kNidClose = 0x3aea8cb6;
// The header "P5 320 24 255\n" is 14 bytes long and one byte per pixel follows, so a whole picture
// is 14 + 7680 = 7694 bytes.
constexpr u32 kPictureBytes = 14 + 320 * 24;
constexpr char kSample[] = "Kestrada II - Troop 5: gjpq";

u32 gNext = kHeap;
// Takes the size from the second argument register and returns the block in r[2]. Sizes round up
// to 16 bytes, so a request for 20 moves gNext by 32. As guestFree does nothing, no block is
// handed out twice within a test.
void guestAlloc(PspContext* c) {
    c->r[2] = gNext;
    gNext += (c->r[5] + 15) & ~15u;
}
void guestFree(PspContext*) {}

// One picture: its header and its grey pixels.
struct Picture {
    std::string header;
    std::vector<u8> grey;
};
Picture readPicture(const fs::path& path) {
    const std::string bytes = kt3test::readFileBytes(path);
    Picture p;
    // A file of any other size gives an empty header and no pixels, so an ASSERT on the header
    // stops the test before it indexes grey.
    if (bytes.size() != kPictureBytes) return p;
    p.header = bytes.substr(0, 14);
    p.grey.assign(bytes.begin() + 14, bytes.end());
    return p;
}

class FontSelfTest : public SelfTestFixture {
protected:
    void SetUp() override {
        SelfTestFixture::SetUp();
        image_.funcs = {{kAllocFunc, 0x100, guestAlloc}, {kFreeFunc, 0x100, guestFree}};
        image_.install();
        resetFontLibrariesForTesting();
        // The self test draws for two opens at most; without this reset a later test in the same
        // process could find its runs used up.
        resetFontSelfTestForTesting();
        gNext = kHeap;
        logFolder_ = temp_ / "game";
        fs::create_directories(logFolder_);
        // The pictures go into the log file's folder, so the path has to be set before the first
        // open.
        kt2rt::runtimePaths().logPath = logFolder_ / "kt3recomp.log";
        c_.r[29] = 0x09F00F00;
        kt3test::setEnvironment("KT2_UTIL_SELFTEST", "1");
    }
    void TearDown() override {
        kt2rt::runtimePaths().logPath.clear();
        resetFontLibrariesForTesting();
        resetFontSelfTestForTesting();
        // The switch goes back before the cache is cleared, so that a later test neither meets the
        // switch nor a remembered lack of fonts.
        setHostFontsUnavailableForTesting(false);
        resetHostFontsForTesting();
        SelfTestFixture::TearDown();
    }

    // Fills in the font count and the two guest callbacks, and returns the library handle that
    // open needs. The callbacks must be installed in image_ by then.
    u32 newLib(u32 fonts) {
        setGuestWord(kParams + 4, fonts);
        setGuestWord(kParams + 12, kAllocFunc);
        setGuestWord(kParams + 16, kFreeFunc);
        return callRow(&c_, "sceLibFont", kNidNewLib, {kParams, kErr});
    }
    // Opens the font with standard error captured into log_.
    u32 open(u32 lib, u32 index) {
        u32 handle = 0;
        log_ += captured([&] {
            handle = callRow(&c_, "sceLibFont", kNidOpen, {lib, index, 0, kErr});
        });
        EXPECT_EQ(guestWord(kErr), 0u);
        return handle;
    }
    fs::path picture(int run, const char* depth) const {
        return logFolder_ / ("font_selftest_" + std::to_string(run) + "_" + depth + "bpp.pgm");
    }
    std::vector<std::string> pictures() const {
        std::vector<std::string> names;
        // Directory order is unspecified, hence the sort. Each entry of the folder is listed, so
        // an unexpected file fails the comparisons too.
        for (const auto& e : fs::directory_iterator(logFolder_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    GuestImage image_;
    PspContext c_{};
    fs::path logFolder_;
    std::string log_;
};

TEST_F(FontSelfTest, TheFirstTwoFontsAreDrawnIntoPicturesBesideTheLog) {
    const u32 lib = newLib(4);
    ASSERT_NE(lib, 0u);
    const u32 freeBefore = k::totalFreeMemSize();
    const u32 font = open(lib, 1);
    EXPECT_EQ(font, lib + 76); // the game gets its font as always
    // Equal totals show that the run gave back the scratch memory it took.
    EXPECT_EQ(k::totalFreeMemSize(), freeBefore);
    EXPECT_EQ(failed(), 0u) << log_;
    EXPECT_EQ(passed(), 3u); // the metrics and the ink of both pictures

    // The sample line as the library lays it out: a box per glyph on the baseline.
    HostFont* host = hostFontFor(1, 128.0f);
    ASSERT_NE(host, nullptr);
    const HostFontMetrics& m = host->metrics();
    const s32 baseline = m.maxTop;
    // The cell spans the highest top, the lowest descent and one more row; with no font at all it
    // is 0 + 0 + 1 = 1.
    const s32 cell = m.maxTop + m.maxBelow + 1;
    std::vector<u8> inBox(320 * 24, 0);
    s32 pen = 2;
    for (const char* p = kSample; *p; ++p) {
        const HostGlyph* g = host->glyph(static_cast<unsigned char>(*p));
        ASSERT_NE(g, nullptr) << *p;
        // The top counts upwards from the baseline: with baseline 17, top 13 and height 13 the box
        // covers rows 4 to 16.
        for (s32 y = baseline - g->top; y < baseline - g->top + g->height; ++y) {
            for (s32 x = pen + g->left; x < pen + g->left + g->width; ++x) {
                if (x >= 0 && x < 320 && y >= 0 && y < std::min(cell, 24)) inBox[y * 320 + x] = 1;
            }
        }
        pen += g->advance;
    }
    ASSERT_LT(pen, 320) << "the sample line runs past the picture";

    const Picture eight = readPicture(picture(0, "8"));
    const Picture four = readPicture(picture(0, "4"));
    ASSERT_EQ(eight.header, "P5 320 24 255\n");
    ASSERT_EQ(four.header, "P5 320 24 255\n");
    // Whole pixels of a 4-bit coverage: both formats show the same picture.
    EXPECT_TRUE(eight.grey == four.grey);
    u32 inked = 0;
    u32 strayInk = 0;
    for (u32 i = 0; i < 320 * 24; ++i) {
        inked += eight.grey[i] != 0;
        strayInk += eight.grey[i] != 0 && !inBox[i];
    }
    // The bound is the one the self test uses itself; its failure line prints it as 000000c8,
    // which is 200.
    EXPECT_GT(inked, 200u);
    EXPECT_EQ(strayInk, 0u);
    // Probes: ink inside the 'K', none left of the pen or at the picture's right edge.
    const HostGlyph* kay = host->glyph('K');
    // The sample begins with 'K', so the loop above has already asserted that this glyph exists.
    u32 kayInk = 0;
    for (s32 y = baseline - kay->top; y < baseline - kay->top + kay->height; ++y) {
        for (s32 x = 2 + kay->left; x < 2 + kay->left + kay->width; ++x)
            kayInk += eight.grey[y * 320 + x] != 0;
    }
    EXPECT_GT(kayInk, static_cast<u32>(kay->height));
    for (u32 y = 0; y < 24; ++y) {
        EXPECT_EQ(eight.grey[y * 320 + 0], 0) << y;
        EXPECT_EQ(eight.grey[y * 320 + 319], 0) << y;
    }

    // The count comes from the pixels in the file, so the log must agree with what was really
    // written.
    const std::string line = "I TEST     font self test: cell " + std::to_string(cell) +
                             " px, baseline row " + std::to_string(baseline) + ", " +
                             std::to_string(inked) + " inked pixels -> " + picture(0, "8").string();
    EXPECT_NE(log_.find(line), std::string::npos) << log_;
    const std::string totals =
        "I TEST     sceLibFont self test: " + std::to_string(kt2rt::utility::selfTestPassed()) +
        " passed, " + std::to_string(kt2rt::utility::selfTestFailed()) + " failed (cumulative)";
    EXPECT_NE(log_.find(totals), std::string::npos) << log_;

    // Opening the same font again is no first open; a font in a new slot is the second run.
    EXPECT_EQ(open(lib, 1), font);
    EXPECT_EQ(pictures().size(), 2u);
    EXPECT_NE(open(lib, 2), 0u);
    // Two runs at most: later first opens, also of a slot closed and opened again, draw nothing.
    EXPECT_NE(open(lib, 3), 0u);
    // Font 1 was opened twice under one handle, so it takes two closes to free its slot. Font 5
    // then comes back with that same handle.
    callRow(&c_, "sceLibFont", kNidClose, {font});
    callRow(&c_, "sceLibFont", kNidClose, {font});
    EXPECT_EQ(open(lib, 5), font);
    EXPECT_EQ(pictures(),
              (std::vector<std::string>{"font_selftest_0_4bpp.pgm", "font_selftest_0_8bpp.pgm",
                                        "font_selftest_1_4bpp.pgm", "font_selftest_1_8bpp.pgm"}));
    EXPECT_EQ(fs::file_size(picture(1, "4")), kPictureBytes);
    // Two runs with three checks each.
    EXPECT_EQ(passed(), 6u);
    EXPECT_EQ(failed(), 0u) << log_;
}

TEST_F(FontSelfTest, NothingRunsWithoutTheVariable) {
    kt3test::setEnvironment("KT2_UTIL_SELFTEST", nullptr);
    const u32 lib = newLib(2);
    // Kernel ids count up: a block taken and given back in between would use one.
    u32 address = 0;
    // The library exists before the first probe, so only the open can use up an id between the two
    // probes.
    const u32 before = k::allocMemory(256, 0, 0, "probe", &address);
    EXPECT_NE(open(lib, 1), 0u);
    const u32 after = k::allocMemory(256, 0, 0, "probe", &address);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(log_.find("TEST"), std::string::npos) << log_;
    EXPECT_EQ(passed() + failed(), 0u);
    EXPECT_TRUE(pictures().empty());
}

TEST_F(FontSelfTest, WithoutAHostFontTheInkChecksFail) {
    setHostFontsUnavailableForTesting(true);
    // Fonts remembered from an earlier test would still be served, so the cache is cleared before
    // the library opens anything.
    resetHostFontsForTesting();
    const u32 lib = newLib(1);
    EXPECT_EQ(open(lib, 1), lib + 76);
    // The label appears twice because the 8-bit and the 4-bit picture are each checked for ink.
    EXPECT_EQ(failedLabels(log_),
              (std::vector<std::string>{"font rendered ink", "font rendered ink"}))
        << log_;
    EXPECT_NE(log_.find("FAIL: font rendered ink (got 00000000, want 000000c8)"),
              std::string::npos);
    EXPECT_EQ(passed(), 1u); // the metrics call itself answers
    EXPECT_NE(log_.find("font self test: cell 1 px, baseline row 0, 0 inked pixels"),
              std::string::npos)
        << log_;
    const Picture eight = readPicture(picture(0, "8"));
    // The pictures are written even without a font, full size and all zero.
    ASSERT_EQ(eight.grey.size(), 320u * 24);
    EXPECT_EQ(std::count(eight.grey.begin(), eight.grey.end(), 0), 320 * 24);
}

TEST_F(FontSelfTest, WithoutScratchMemoryTheRunIsSkippedNotCounted) {
    const u32 lib = newLib(2);
    u32 address = 0;
    // Holding the largest free block leaves the self test without scratch memory, while the game's
    // open must still succeed.
    const u32 all = k::allocMemory(k::maxFreeMemSize(), 0, 0, "everything", &address);
    ASSERT_NE(all, 0u);
    EXPECT_NE(open(lib, 1), 0u);
    EXPECT_EQ(passed() + failed(), 0u);
    EXPECT_TRUE(pictures().empty());
    k::freeMemory(all);
    EXPECT_NE(open(lib, 2), 0u);
    EXPECT_TRUE(fs::exists(picture(0, "8"))); // the first run made is still run 0
    EXPECT_EQ(failed(), 0u) << log_;
}

} // namespace

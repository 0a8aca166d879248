// The overlay's logic that needs no window: the scale rule, UTF-16 lengths, icon decoding and the
// failed-icon memory, and a registration attempt before the window exists.
#include "runtime/utility/dialog_overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host/overlays.h"
#include "runtime/utility/dialog_icons.h"
#include "runtime/utility/dialog_windows.h"
#include "runtime/utility/icon_png.h"

namespace {

using namespace kt2rt::utility;

TEST(DialogScale, FollowsTheDisplayHeightWithinItsBounds) {
    struct Case {
        float height;
        bool font;
        float scale;
    };
    // clang-format off
    const Case cases[] = {
        {1080, true, 26.0f / 32}, {360, true, 16.0f / 32}, {2160, true, 52.0f / 32},
        {200, true, 16.0f / 32},  {4320, true, 56.0f / 32},
        {1080, false, 2.0f},      {270, false, 1.0f},      {2160, false, 3.0f}, {720, false, 720.0f / 540},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(dialogScale(c.height, c.font), c.scale)
            << c.height << (c.font ? " with font" : "");
    }
}

TEST(Utf16Length, CountsSurrogatePairsTwiceAndStopsAtTheNul) {
    struct Case {
        std::string text;
        size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9t\xC3\xA9", 3}, // été
        {"\xE2\x82\xAC"
         "5",
         2},                      // €5
        {"a\xF0\x9F\x98\x80", 3}, // a and U+1F600
        {"ab\xE2", 3},            // a sequence cut short by the end
        {"\xF0\x9F", 2},
    };
    for (const Case& c : cases) {
        // The cut sequences sit at the buffer's end: the walk must stop at the NUL.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back('\0');
        EXPECT_EQ(utf16Length(buffer.data()), c.units) << c.text;
    }
}

TEST(IconPng, DecodesWithinTheSizeLimitsAndRejectsTheRest) {
    const auto valid = kt2test::solidIconPng(3, 2, 0xFF0000FFu);
    ASSERT_NE(valid, nullptr);
    std::vector<u8> damaged(valid->begin(), valid->end() - 20);
    // 4096 x 4096 claimed by the header of a 3 x 2 file (checksum mended): more than it can hold.
    std::vector<u8> oversized = *valid;
    for (size_t at : {16u, 20u}) {
        oversized[at] = 0, oversized[at + 1] = 0, oversized[at + 2] = 0x10, oversized[at + 3] = 0;
    }
    const u32 crc = kt3test::crc32(oversized.data() + 12, 17);
    for (int i = 0; i < 4; ++i) oversized[29 + i] = static_cast<u8>(crc >> (24 - 8 * i));
    std::vector<u8> notPng(64, 0x42);
    struct Case {
        const char* name;
        std::vector<u8> png;
        bool decodes;
    };
    const Case cases[] = {
        {"3x2", *valid, true},
        {"4096 wide", *kt2test::solidIconPng(4096, 1, 0xFF00FF00u), true},
        {"4097 wide", *kt2test::solidIconPng(4097, 1, 0xFF00FF00u), false},
        {"4097 high", *kt2test::solidIconPng(1, 4097, 0xFF00FF00u), false},
        {"damaged", damaged, false},
        {"4096 x 4096 header on a few pixels", oversized, false},
        {"not a PNG", notPng, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<u8> rgba;
        int width = -1, height = -1;
        EXPECT_EQ(decodeIconPng(c.png, rgba, width, height), c.decodes) << c.name;
        if (!c.decodes) {
            EXPECT_TRUE(rgba.empty()) << c.name;
        }
    }
    std::vector<u8> rgba;
    int width = 0, height = 0;
    ASSERT_TRUE(decodeIconPng(*valid, rgba, width, height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ(std::vector<u8>(rgba.begin(), rgba.begin() + 4), (std::vector<u8>{0xFF, 0, 0, 0xFF}));
}

// A failed icon is remembered for its key: the same key is never decoded again, even when its
// bytes would decode now. (No GL call is made on that path.)
TEST(IconTextureCache, RemembersAFailedIconUntilTheCacheIsReleased) {
    SaveListEntry noIcon;
    noIcon.iconKey = nextIconKey();
    EXPECT_EQ(iconTextureFor(noIcon), nullptr);
    noIcon.iconPng = std::make_shared<std::vector<u8>>();
    EXPECT_EQ(iconTextureFor(noIcon), nullptr);
    EXPECT_EQ(cachedIconCount(), 0u);

    SaveListEntry oversize;
    oversize.iconKey = nextIconKey();
    oversize.iconPng = kt2test::solidIconPng(4097, 80, 0xFF0000FFu);
    EXPECT_EQ(iconTextureFor(oversize), nullptr);
    EXPECT_EQ(cachedIconCount(), 1u);
    oversize.iconPng = kt2test::solidIconPng(144, 80, 0xFF0000FFu);
    EXPECT_EQ(iconTextureFor(oversize), nullptr);
    EXPECT_EQ(cachedIconCount(), 1u);
    releaseIconTextures();
    EXPECT_EQ(cachedIconCount(), 0u);
}

TEST(DialogOverlayRegistration, WaitsForTheWindowAndTheGameStillSeesNoInputWhileADialogIsOpen) {
    registerDialogOverlay(); // no window yet: nothing is registered
    DialogOverlayState& state = dialogState();
    state.kind = kDialogKindMessage;
    EXPECT_FALSE(kt2rt::host::overlayWantsInput());
    EXPECT_TRUE(dialogWantsInput());
    state.kind = kDialogKindNone;
    EXPECT_FALSE(dialogWantsInput());
}

TEST(IconKeys, AreNeverReused) {
    const u64 first = nextIconKey();
    EXPECT_EQ(nextIconKey(), first + 1);
    EXPECT_EQ(dialogState().iconKeyCounter, first + 2);
}

} // namespace

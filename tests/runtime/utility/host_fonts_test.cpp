#include "runtime/utility/host_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/core/log.h"

namespace {

using namespace kt2rt::utility;

constexpr float kLibraryDpi = 128.0f;

class HostFonts : public testing::Test {
protected:
    void SetUp() override { resetHostFontsForTesting(); }
    void TearDown() override {
        setHostFontsUnavailableForTesting(false);
        resetHostFontsForTesting();
        kt2rt::setLogWatchText("");
    }
    void watchLog(const std::string& text) {
        kt2rt::setLogWatchText(text);
        base_ = kt2rt::logWatchHits();
    }
    u32 logHits() const { return kt2rt::logWatchHits() - base_; }

private:
    u32 base_ = 0;
};

TEST_F(HostFonts, FamiliesFollowLanguageThenFamily) {
    const auto& table = pspFontTable();
    using List = std::vector<std::string>;
    EXPECT_EQ(hostFontFamilies(table[0]),
              (List{"Yu Gothic UI", "Meiryo UI", "MS UI Gothic", "MS Gothic", "Arial"}));
    EXPECT_EQ(hostFontFamilies(table[17]), (List{"Malgun Gothic", "Gulim", "Arial"}));
    EXPECT_EQ(hostFontFamilies(table[2]), (List{"Times New Roman", "Georgia", "Cambria"}));
    EXPECT_EQ(hostFontFamilies(table[7]), (List{"Arial", "Segoe UI", "Tahoma"}));
}

// DejaVu Sans is what the Latin sans-serif fonts are drawn with. Its metrics are checked with a
// pixel of room, so another FreeType version's hinting still passes.
TEST_F(HostFonts, LatinSansIsDejaVuSansWithItsMetrics) {
    watchLog("ltn0.pgf (FTT-NewRodin Pro Latin 10.125pt) -> host font \"DejaVu Sans\" 18px");
    HostFont* font = hostFontFor(1, kLibraryDpi);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(font->faceName(), "DejaVu Sans");
    const HostFontMetrics& m = font->metrics();
    // 1901 and 483 of 2048 units above and below the baseline, at an 18-pixel em.
    EXPECT_NEAR(m.ascent, 17, 1);
    EXPECT_NEAR(m.descent, 4, 1);
    EXPECT_EQ(m.cellHeight, m.ascent + m.descent);
    EXPECT_NEAR(m.maxTop, 17, 2);     // accents over capitals
    EXPECT_NEAR(m.maxBelow, 4, 1);    // descenders
    EXPECT_NEAR(m.maxAdvance, 17, 2); // the widest Latin-1 letters
    EXPECT_GE(m.maxWidth, 14);
    EXPECT_LE(m.maxWidth, m.maxAdvance + 2);
    EXPECT_GE(m.maxHeight, 17);
    EXPECT_LE(m.maxHeight, m.maxTop + m.maxBelow);
    EXPECT_GE(m.minCenterX, 0);
    EXPECT_LE(m.minCenterX, 3);
    EXPECT_GT(m.glyphCount, 3000u);

    const HostGlyph* space = font->glyph(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->width, 0);
    EXPECT_EQ(space->height, 0);
    EXPECT_NEAR(space->advance, 6, 1); // 651 units

    const HostGlyph* h = font->glyph('H');
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(h->top, 13, 1); // cap height 1493 units
    EXPECT_NEAR(h->height, 13, 1);
    EXPECT_NEAR(h->advance, 14, 1); // 1540 units
    EXPECT_NEAR(h->left, 2, 1);
    ASSERT_EQ(h->coverage.size(), static_cast<size_t>(h->width * h->height));
    EXPECT_EQ(*std::max_element(h->coverage.begin(), h->coverage.end()), 15); // solid stems

    const HostGlyph* g = font->glyph('g');
    ASSERT_NE(g, nullptr);
    EXPECT_LT(g->top - g->height, 0); // reaches below the baseline

    // The 7-point fonts get 12 pixels, a font of their own.
    HostFont* small = hostFontFor(9, kLibraryDpi);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, font);
    EXPECT_NEAR(small->metrics().cellHeight, 14, 1);
}

TEST_F(HostFonts, EachBuiltInFontGetsItsStyle) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the faces are Debian's stand-ins, chosen by fontconfig; GDI answers with the system's own "
           "(wine's, without the Windows fonts: DejaVu Sans for every family)";
#endif
    struct Case {
        s32 index;
        const char* face; // the Debian family standing in for the Windows one
    };
    const Case cases[] = {
        {0, "Noto Sans CJK JP"}, {1, "DejaVu Sans"},  {2, "DejaVu Serif"},
        {7, "DejaVu Sans"},      {8, "DejaVu Serif"}, {17, "Noto Sans CJK KR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        HostFont* font = hostFontFor(c.index, kLibraryDpi);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->faceName(), c.face);
    }
    // Bold and italic faces are drawn wider and slanted: the bold italic 'l' has more ink than
    // the regular one, and its top row sits further right than its bottom row.
    auto ink = [](const HostGlyph* g) {
        int sum = 0;
        for (u8 v : g->coverage) sum += v;
        return sum;
    };
    const HostGlyph* regular = hostFontFor(1, kLibraryDpi)->glyph('l');
    const HostGlyph* boldItalic = hostFontFor(7, kLibraryDpi)->glyph('l');
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(boldItalic, nullptr);
    EXPECT_GT(ink(boldItalic), ink(regular));
    EXPECT_GT(boldItalic->width, regular->width);

    // The Japanese font has kana; the Latin one has none and caches the miss.
    const HostGlyph* kana = hostFontFor(0, kLibraryDpi)->glyph(0x3042);
    ASSERT_NE(kana, nullptr);
    EXPECT_GT(kana->width, 8);
    EXPECT_EQ(hostFontFor(1, kLibraryDpi)->glyph(0x3042), nullptr);
}

TEST_F(HostFonts, FirstFamilyTheHostHasWinsElseTheLastOne) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the faces are Debian's stand-ins, chosen by fontconfig; GDI answers with the system's own "
           "(wine's, without the Windows fonts: DejaVu Sans for every family)";
#endif
    struct Case {
        std::vector<std::string> families;
        const char* face; // null: whatever the host gives
    };
    const Case cases[] = {
        {{"Arial", "Times New Roman"}, "DejaVu Sans"},
        {{"No Such Family", "Georgia", "Arial"}, "DejaVu Serif"},
        {{"No Such Family", "Times New Roman"}, "DejaVu Serif"},
        {{"No Such Family", "Nor This One"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.families.front() + ", " + c.families.back());
        HostFont font;
        ASSERT_TRUE(font.open(c.families, 18, 400, false));
        if (c.face != nullptr) {
            EXPECT_EQ(font.faceName(), c.face);
        } else {
            EXPECT_FALSE(font.faceName().empty());
        }
        EXPECT_GT(font.metrics().cellHeight, 0);
    }
    HostFont none;
    EXPECT_FALSE(none.open({}, 18, 400, false));
}

TEST_F(HostFonts, CharactersWithoutGlyphs) {
    HostFont* font = hostFontFor(1, kLibraryDpi);
    ASSERT_NE(font, nullptr);
    const u32 codes[] = {0, 31, 0xD800, 0xDFFF, 0x10000, 0x4E00, 0xFFFF};
    for (u32 code : codes) EXPECT_EQ(font->glyph(code), nullptr) << std::hex << code;
    const HostGlyph* a = font->glyph('A');
    EXPECT_EQ(font->glyph('A'), a); // rendered once, then cached
}

TEST_F(HostFonts, NoHostFontIsRememberedForTheProcess) {
    setHostFontsUnavailableForTesting(true);
    watchLog("no host font for ltn1.pgf");
    EXPECT_EQ(hostFontFor(2, kLibraryDpi), nullptr);
    EXPECT_EQ(logHits(), 1u);
    setHostFontsUnavailableForTesting(false);
    EXPECT_EQ(hostFontFor(2, kLibraryDpi), nullptr); // the pair stays without a font
    EXPECT_EQ(logHits(), 1u);
    EXPECT_NE(hostFontFor(2, 2 * kLibraryDpi), nullptr); // another height is another pair
    EXPECT_EQ(hostFontFor(-1, kLibraryDpi), nullptr);
    EXPECT_EQ(hostFontFor(18, kLibraryDpi), nullptr);
}

TEST_F(HostFonts, PixelHeightFromPointsAndDpi) {
    // 10.125 pt at 128 dpi is 18 pixels: the same font as an explicit 18-pixel open.
    HostFont* font = hostFontFor(1, kLibraryDpi);
    ASSERT_NE(font, nullptr);
    HostFont direct;
    ASSERT_TRUE(direct.open(hostFontFamilies(pspFontTable()[1]), 18, 400, false));
    EXPECT_EQ(font->metrics().cellHeight, direct.metrics().cellHeight);
    EXPECT_EQ(font->metrics().maxAdvance, direct.metrics().maxAdvance);
    // A dpi so small that the height rounds below 2 pixels still opens a 1-pixel font.
    EXPECT_NE(hostFontFor(1, 1.0f), nullptr);
}

} // namespace

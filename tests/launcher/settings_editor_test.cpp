#include "launcher/settings_editor.h"

#include <gtest/gtest.h>

#include "launcher/gui_look.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

TEST(SettingsEditor, LoadFillsMissingBindingsAndStaysClean) {
    kt3test::TempDir dir;
    kt3test::writeFileBytes(dir / "kt3recomp.ini", "[Keys]\nCross=K\nCircle=\n");
    SettingsEditor e;
    e.load(dir / "kt3recomp.ini");
    EXPECT_TRUE(e.fileExists);
    EXPECT_EQ(e.edited.keys["Cross"], "K");
    EXPECT_EQ(e.edited.keys["Circle"], "");  // an empty entry is the user's choice
    EXPECT_EQ(e.edited.keys["StickUp"], "W");
    EXPECT_FALSE(e.dirty());
    e.edited.HighFrameRate = !e.edited.HighFrameRate;  // not shown, so not an edit
    EXPECT_FALSE(e.dirty());
    e.edited.MSAA = 4;
    EXPECT_TRUE(e.dirty());

    SettingsEditor missing;
    missing.load(dir / "nothing" / "kt3recomp.ini");
    EXPECT_FALSE(missing.fileExists);
    EXPECT_EQ(missing.edited.keys.size(), 16u);
    // Save creates the folder and the file with the sixteen bindings.
    ASSERT_TRUE(missing.save());
    EXPECT_TRUE(missing.fileExists);
    EXPECT_NE(kt3test::readFileBytes(dir / "nothing" / "kt3recomp.ini").find("StickRight=D"),
              std::string::npos);
}

TEST(SettingsEditor, CaptureReplacesOrAddsOnce) {
    struct Case {
        const char* before;
        bool adds;
        const char* key;
        const char* after;
    };
    for (Case c : {Case{"Space,Return", false, "K", "K"}, Case{"Space,Return", true, "K", "Space,Return,K"},
                   Case{"Space,Return", true, "Return", "Space,Return"}, Case{"", true, "Escape", "Escape"}}) {
        SettingsEditor e;
        e.edited.keys["Cross"] = c.before;
        e.captureAction = "Cross";
        e.captureAdds = c.adds;
        EXPECT_TRUE(e.captureKeyName(c.key, 2.5));
        EXPECT_EQ(e.edited.keys["Cross"], c.after) << c.before << " + " << c.key;
        EXPECT_EQ(e.statusText, std::string("Cross bound to ") + c.after);
        EXPECT_TRUE(e.captureAction.empty());
    }
    SettingsEditor e;
    EXPECT_FALSE(e.captureKeyName("K", 0));  // nothing pending
    e.captureAction = "Cross";
    EXPECT_TRUE(e.captureKeyName("", 0));  // a nameless key is swallowed, the capture waits
    EXPECT_EQ(e.captureAction, "Cross");
}

TEST(GuiLook, ColourHelpers) {
    EXPECT_EQ(withAlpha(palette::violet, 0.3f), 0x4CFF6C8Bu);
    EXPECT_EQ(withAlpha(palette::violet, 5.0f), palette::violet);
    EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF808080u);
    EXPECT_EQ(lerpColor(palette::cyan, palette::pink, 2.0f), palette::pink);
    EXPECT_EQ(lerpColor(palette::cyan, palette::pink, -1.0f), palette::cyan);
}

}  // namespace
}  // namespace kt2l

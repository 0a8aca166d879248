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
    EXPECT_EQ(e.edited.keys["Circle"], ""); // an empty entry is the user's choice
    EXPECT_EQ(e.edited.keys["StickUp"], "W");
    EXPECT_FALSE(e.dirty());
    e.edited.HighFrameRate = !e.edited.HighFrameRate; // not shown, so not an edit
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

TEST(SettingsEditor, SaveKeepsWhatTheGameWroteBehindTheTab) {
    kt3test::TempDir dir;
    const fs::path ini = dir / "kt3recomp.ini";
    kt3test::writeFileBytes(ini, "[Display]\nShowFPS=0\nMSAA=0\n[Keys]\nCross=K\n");
    SettingsEditor e;
    e.load(ini);
    e.edited.MSAA = 4;
    e.edited.keys["Circle"] = "X";
    // The game's overlay writes its own choices while the tab is open.
    kt3test::writeFileBytes(ini,
                            "[Display]\nShowFPS=1\nHighFrameRate=1\nMSAA=0\n[Keys]\nCross=J\n");
    ASSERT_TRUE(e.save());
    GameSettings onDisk;
    ASSERT_TRUE(onDisk.load(ini));
    EXPECT_TRUE(onDisk.ShowFPS);
    EXPECT_TRUE(onDisk.HighFrameRate);
    EXPECT_EQ(onDisk.keys["Cross"], "J");
    EXPECT_EQ(onDisk.MSAA, 4);
    EXPECT_EQ(onDisk.keys["Circle"], "X");
    // The tab now shows the file and is clean.
    EXPECT_TRUE(e.edited.ShowFPS);
    EXPECT_FALSE(e.dirty());

    // A reload shows what changed on disk and keeps the tab's unsaved edit.
    e.edited.LatencyMs = 128;
    kt3test::writeFileBytes(ini, "[Display]\nShowFPS=0\n[Audio]\nLatencyMs=32\n");
    e.reload();
    EXPECT_FALSE(e.edited.ShowFPS);
    EXPECT_EQ(e.edited.LatencyMs, 128);
    EXPECT_EQ(e.saved.LatencyMs, 32);
    EXPECT_TRUE(e.dirty());

    // A file that appears behind a tab that had none turns "not created yet" into "Saved".
    SettingsEditor fresh;
    fresh.load(dir / "later" / "kt3recomp.ini");
    EXPECT_FALSE(fresh.fileExists);
    fs::create_directories(dir / "later");
    kt3test::writeFileBytes(dir / "later" / "kt3recomp.ini", "[Display]\nShowFPS=1\n");
    fresh.reload();
    EXPECT_TRUE(fresh.fileExists);
    EXPECT_TRUE(fresh.edited.ShowFPS);
    EXPECT_FALSE(fresh.dirty());
}

TEST(SettingsEditor, ApplyChangesCarriesEveryField) {
    // Every field changed at once: a field the copy forgets stays at its default and shows here.
    GameSettings before, after;
    after.WindowMode = 2, after.WindowWidth = 1000, after.WindowHeight = 600, after.VSync = false;
    after.InternalScale = 5, after.Aspect = 2, after.TextureFilter = 0, after.Anisotropy = 4;
    after.MSAA = 8, after.TextureUpscale = 3, after.FXAA = true, after.ShowFPS = true;
    after.FrameLimit = 30, after.HighFrameRate = true, after.MasterVolume = 40,
    after.LatencyMs = 100;
    after.StickDeadzone = 33, after.SwapConfirm = true, after.LogHLE = true;
    after.keys["Cross"] = "K";
    before.keys["Gone"] = "G";
    GameSettings target;
    target.keys["Gone"] = "G";
    applyChanges(before, after, target);
    EXPECT_EQ(target, after);
    EXPECT_NE(GameSettings().canonicalText(), target.canonicalText());
}

TEST(SettingsEditor, CaptureReplacesOrAddsOnce) {
    struct Case {
        const char* before;
        bool adds;
        const char* key;
        const char* after;
    };
    for (Case c :
         {Case{"Space,Return", false, "K", "K"}, Case{"Space,Return", true, "K", "Space,Return,K"},
          Case{"Space,Return", true, "Return", "Space,Return"},
          Case{"", true, "Escape", "Escape"}}) {
        SettingsEditor e;
        e.edited.keys["Cross"] = c.before;
        e.captureAction = "Cross";
        e.captureAdds = c.adds;
        EXPECT_TRUE(e.captureKeyName(c.key, 2.5));
        EXPECT_EQ(e.edited.keys["Cross"], c.after) << c.before << " + " << c.key;
        EXPECT_EQ(e.statusText, std::string("Cross (confirm) bound to ") + c.after);
        EXPECT_TRUE(e.captureAction.empty());
    }
    SettingsEditor e;
    EXPECT_FALSE(e.captureKeyName("K", 0)); // nothing pending
    e.captureAction = "Cross";
    EXPECT_TRUE(e.captureKeyName("", 0)); // a nameless key is swallowed, the capture waits
    EXPECT_EQ(e.captureAction, "Cross");
}

TEST(SettingsEditor, AKeyOnSeveralActionsIsAClashToKeepOrMove) {
    SettingsEditor e;
    fillDefaultBindings(e.edited);
    e.edited.keys["L"] = "Q,Return";
    // SDL reads key names in any letter case, so "return" is the same key as Return.
    e.captureAction = "Start";
    e.captureAdds = true;
    ASSERT_TRUE(e.captureKeyName("return", 1));
    ASSERT_TRUE(e.clash);
    EXPECT_EQ(e.clash->action, "Start");
    EXPECT_EQ(e.clash->keys, std::vector<std::string>{"return"});
    EXPECT_EQ(e.clash->others, (std::vector<std::string>{"Cross", "L"}));
    e.moveClash(2);
    EXPECT_FALSE(e.clash);
    EXPECT_EQ(e.edited.keys["Cross"], "Space");
    EXPECT_EQ(e.edited.keys["L"], "Q");
    EXPECT_EQ(e.edited.keys["Start"], "Tab,return");
    EXPECT_EQ(e.statusText, "return moved to Start, off Cross (confirm) and L trigger");

    // A key of the action's own list, or one no other action has, is no clash.
    for (const char* key : {"Tab", "K"}) {
        e.captureAction = "Start";
        ASSERT_TRUE(e.captureKeyName(key, 3));
        EXPECT_FALSE(e.clash) << key;
    }
}

// SDL names the comma key ","; in a list it is written as the game's reader takes it, and the tab
// reads it back the same way, from what it saved or from a file written before.
TEST(SettingsEditor, TheCommaKeyStaysBound) {
    kt3test::TempDir dir;
    const fs::path ini = dir / "kt3recomp.ini";
    kt3test::writeFileBytes(ini, "[Keys]\nSquare=,,F\n");
    SettingsEditor e;
    e.load(ini);
    e.captureAction = "Cross";
    e.captureAdds = true;
    ASSERT_TRUE(e.captureKeyName(",", 1));
    EXPECT_EQ(e.edited.keys["Cross"], "Space,Return,,");
    ASSERT_TRUE(e.clash);
    EXPECT_EQ(e.clash->others, std::vector<std::string>{"Square"});
    e.keepClash(2);
    ASSERT_TRUE(e.save());

    SettingsEditor again;
    again.load(ini);
    EXPECT_EQ(again.edited.keys["Cross"], "Space,Return,,");
    again.captureAction = "Cross";
    again.captureAdds = true;
    ASSERT_TRUE(again.captureKeyName(",", 3)); // already there: added once
    EXPECT_EQ(again.edited.keys["Cross"], "Space,Return,,");
    // Moving the comma onto Circle takes it off Cross and Square and leaves their other keys.
    again.captureAction = "Circle";
    ASSERT_TRUE(again.captureKeyName(",", 4));
    ASSERT_TRUE(again.clash);
    EXPECT_EQ(again.clash->others, (std::vector<std::string>{"Cross", "Square"}));
    again.moveClash(5);
    EXPECT_EQ(again.edited.keys["Circle"], "Escape,Backspace,,");
    EXPECT_EQ(again.edited.keys["Cross"], "Space,Return");
    EXPECT_EQ(again.edited.keys["Square"], "F");
}

TEST(GuiLook, ColourHelpers) {
    EXPECT_EQ(withAlpha(palette::violet, 0.3f), 0x4CFF6C8Bu);
    EXPECT_EQ(withAlpha(palette::violet, 5.0f), palette::violet);
    EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF808080u);
    EXPECT_EQ(lerpColor(palette::cyan, palette::pink, 2.0f), palette::pink);
    EXPECT_EQ(lerpColor(palette::cyan, palette::pink, -1.0f), palette::cyan);
}

} // namespace
} // namespace kt2l

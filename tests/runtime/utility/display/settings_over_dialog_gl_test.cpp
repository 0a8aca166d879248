// The F1 settings window opened over a system dialog, with the window's own events and the host's
// overlays as the game draws them: it shows in front, has the keyboard and the mouse, and gives
// both back to the dialog when it closes.
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "runtime/utility/dialog_windows.h"
#include "runtime/utility/display/dialog_fixture.h"
#include "runtime/utility/display/presented_frames.h"

namespace {

using namespace kt2rt::utility;
using kt2rt::host::settingsOverlayOpen;

constexpr const char kSettingsWindow[] = "Settings (F1 to close)";

class SettingsOverDialog : public kt2test::DialogTest {
protected:
    void TearDown() override {
        settingsOverlayOpen() = false;
        DialogTest::TearDown();
    }
    static void frames(int count) { kt2test::presentedFrames(count); }
    // The keyboard with its text, the field focused with the caret behind the text.
    static void openKeyboard(const char* text) {
        state().kind = kDialogKindKeyboard;
        state().title = "Name";
        state().oskText = text;
        state().oskMaxChars = 16;
        frames(3);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    }
    static void tap(SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE) {
        kt2test::sendKey(scancode, true, mod);
        kt2test::sendKey(scancode, false, mod);
    }
    // The settings window and the dialog's, the settings in front.
    static void expectSettingsInFront(const char* dialogWindow, ImGuiWindow*& settings,
                                      ImGuiWindow*& dialog) {
        settings = ImGui::FindWindowByName(kSettingsWindow);
        dialog = ImGui::FindWindowByName(dialogWindow);
        ASSERT_NE(settings, nullptr);
        ASSERT_NE(dialog, nullptr);
        EXPECT_GT(ImGui::FindWindowDisplayIndex(settings), ImGui::FindWindowDisplayIndex(dialog));
    }
    // The root window that would take a click at the point.
    static ImGuiWindow* windowAt(ImVec2 point) {
        ImGuiWindow* hovered = nullptr;
        ImGuiWindow* underMoving = nullptr;
        ImGui::FindHoveredWindowEx(point, false, &hovered, &underMoving);
        return hovered != nullptr ? hovered->RootWindow : nullptr;
    }
    // A point of the first window that the second does not cover, and one that both cover.
    static bool points(const ImGuiWindow* a, const ImGuiWindow* b, ImVec2& alone, ImVec2& both) {
        const ImRect ra = a->Rect(), rb = b->Rect();
        ImRect overlap = ra;
        overlap.ClipWithFull(rb);
        if (overlap.GetWidth() < 8 || overlap.GetHeight() < 8) return false;
        both = overlap.GetCenter();
        const float y = ra.GetCenter().y;
        for (float x : {ra.Max.x - 4, ra.Min.x + 4}) {
            if (!rb.Contains(ImVec2(x, y))) {
                alone = ImVec2(x, y);
                return true;
            }
        }
        return false;
    }
};

TEST_F(SettingsOverDialog, OpensInFrontTakesTheInputAndGivesItBack) {
    openMessage(true, false); // No highlighted
    frames(3);
    tap(SDL_SCANCODE_F1);
    ASSERT_TRUE(settingsOverlayOpen());
    frames(2);
    ImGuiWindow *settings = nullptr, *dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectSettingsInFront("##savedata_confirm", settings, dialog));
    EXPECT_EQ(GImGui->NavWindow, settings); // the keyboard's
    // Moved right as a player would drag it, so part of the dialog shows beside it.
    ImGui::SetWindowPos(settings, ImVec2(dialog->Pos.x + 100, settings->Pos.y));
    frames(2);
    ImVec2 alone, both;
    ASSERT_TRUE(points(dialog, settings, alone, both));
    EXPECT_EQ(windowAt(both), settings);
    EXPECT_NE(windowAt(alone), dialog);

    // The dialog's keys move and answer nothing behind the settings.
    for (SDL_Scancode k : {SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) tap(k);
    EXPECT_EQ(state().result, kDialogResultNone);
    EXPECT_FALSE(state().yesSelected);

    tap(SDL_SCANCODE_F1);
    ASSERT_FALSE(settingsOverlayOpen());
    frames(2);
    EXPECT_EQ(windowAt(alone), dialog);
    tap(SDL_SCANCODE_LEFT);
    tap(SDL_SCANCODE_RETURN);
    EXPECT_EQ(state().result, kDialogResultYes);
}

// A dialog that comes up while the settings are open (the game moves on to its next question)
// stays behind them too.
TEST_F(SettingsOverDialog, ADialogOpenedUnderTheSettingsStaysBehind) {
    tap(SDL_SCANCODE_F1);
    ASSERT_TRUE(settingsOverlayOpen());
    frames(2);
    state().kind = kDialogKindMessage;
    state().title = "Save";
    state().message = "A message made after the settings window.";
    frames(3);
    ImGuiWindow *settings = nullptr, *dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectSettingsInFront("##savedata_msg", settings, dialog));
    tap(SDL_SCANCODE_RETURN);
    EXPECT_EQ(state().result, kDialogResultNone);
}

// The keyboard's text field loses the keys to the settings and has them again, its text kept,
// once they close.
TEST_F(SettingsOverDialog, TheKeyboardsFieldHasTheKeysAgainAfterTheSettings) {
    ASSERT_NO_FATAL_FAILURE(openKeyboard("Ann"));
    tap(SDL_SCANCODE_F1);
    ASSERT_TRUE(settingsOverlayOpen());
    frames(2);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(state().result, kDialogResultNone);
    tap(SDL_SCANCODE_F1);
    frames(2);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    type("e");
    frames(1);
    EXPECT_STREQ(oskEditState().buffer.data(), "Anne");
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(state().result, kDialogResultBack);
}

// The caret moved inside the text, and a selection made with Shift, stay where they were while the
// settings have the keys: what is typed next goes there, not behind the text.
TEST_F(SettingsOverDialog, TheKeyboardsCaretAndSelectionStayWhereTheyWereAfterTheSettings) {
    struct Case {
        const char* name;
        int lefts;
        SDL_Keymod mod;
        const char* expected;
    };
    const Case cases[] = {
        {"caret after Kestab", 3, SDL_KMOD_NONE, "KestabZZrel"},
        {"rel selected", 3, SDL_KMOD_LSHIFT, "KestabZZ"},
        {"caret at the start", 9, SDL_KMOD_NONE, "ZZKestabrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openKeyboard("Kestabrel"));
        for (int i = 0; i < c.lefts; ++i) tap(SDL_SCANCODE_LEFT, c.mod);
        tap(SDL_SCANCODE_F1);
        ASSERT_TRUE(settingsOverlayOpen());
        frames(2);
        tap(SDL_SCANCODE_F1);
        ASSERT_FALSE(settingsOverlayOpen());
        frames(2);
        kt2test::sendText("ZZ");
        EXPECT_STREQ(oskEditState().buffer.data(), c.expected);
        closeDialog();
    }
}

} // namespace

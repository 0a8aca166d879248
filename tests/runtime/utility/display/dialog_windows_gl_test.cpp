// The three dialog windows driven with keys, text and the mouse: the save list, the question and
// message window and the on-screen keyboard.
#include "runtime/utility/dialog_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/utility/dialog_frame.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/icon_png.h"
#include "runtime/utility/display/dialog_fixture.h"

namespace {

using namespace kt2rt::utility;
using kt2test::DialogTest;

// Opens each dialog by writing the shared dialog state, as the game's logic would, then drives it
// through ImGui events and reads the answer back from the same state. The openers only set the
// fields they need and rely on the rest being cleared, so a test that opens several dialogs has to
// call closeDialog between them.
class DialogWindows : public DialogTest {
protected:
    static SaveListEntry entry(const std::string& name, bool exists, u32 iconColour = 0) {
        SaveListEntry e;
        e.saveName = name;
        e.exists = exists;
        e.gameTitle = "Kestrada III";
        e.saveTitle = exists ? "Chapter 2 - The Port" : "New Saved Data";
        e.detail = exists ? "Lv 12  Mira, Oskar, Tev" : "";
        e.dateText = exists ? "2026/12/15  18:40" : "";
        e.sizeText = exists ? "384 KB" : "";
        // With colour 0 the PNG pointer stays null, which gives a row without a picture.
        if (iconColour != 0) e.iconPng = kt2test::solidIconPng(144, 80, iconColour);
        // Each entry takes a fresh key, even without an icon, because the texture cache goes by
        // key: a reused one could bring up another row's texture or its remembered failure.
        e.iconKey = nextIconKey();
        return e;
    }
    static void openList(int count, s32 selection) {
        state().kind = kDialogKindSaveList;
        state().title = "Load";
        state().subtitle = "Kestrada III";
        // Rows are appended, so the list must be empty before. Row 0 is the one without a save
        // ("New Saved Data").
        for (int i = 0; i < count; ++i)
            state().entries.push_back(entry("SAVE0" + std::to_string(i), i > 0));
        // Stored unchecked, so a test can start from a selection beyond the last row.
        state().selection = selection;
        frame();
    }
    static void openKeyboard(const std::string& text, u32 maxChars, u32 inputType = 0,
                             s32 lines = 1) {
        state().kind = kDialogKindKeyboard;
        state().title = "Name your hero";
        state().oskText = text;
        state().oskMaxChars = maxChars;
        state().oskInputType = inputType;
        state().oskLines = lines;
        frames(2); // the text field takes the keyboard focus
    }
    // This is the live edit buffer, read up to its NUL. The state's oskText is separate and takes
    // the edited text only when the dialog is confirmed.
    static std::string fieldText() { return std::string(oskEditState().buffer.data()); }

    // The screen point at the middle of a row of the save list.
    static ImVec2 rowCentre(int row) {
        ImGuiWindow* slots = nullptr;
        // ImGui builds a child window's name from its parent's name, its own label and an id, so
        // only a part of the name can be searched for.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string(w->Name).find("##slots") != std::string::npos) slots = w;
        }
        EXPECT_NE(slots, nullptr);
        // The ASSERT macros need a function returning void, so the null case is reported above and
        // left here by hand.
        if (slots == nullptr) return {};
        // 720 is the default height of frame(). After a frame of another height the computed point
        // would miss the row.
        const float s = dialogScale(720, dialogFont() != nullptr);
        const float fontSize =
            dialogFont() != nullptr ? 32 * s : ImGui::GetStyle().FontSizeBase * s;
        // This repeats the save list's own row layout and must change together with it. With the
        // dialog font the text term is the larger one at any scale (2.4 * 32 = 76.8 against 52),
        // so the 52 can only matter without that font.
        const float rowHeight = std::max(52 * s, 2.4f * fontSize);
        // The start position comes from the last frame drawn and already includes the scroll
        // offset, so the list has to be on screen before this is called.
        const ImVec2 start = slots->DC.CursorStartPos;
        return ImVec2(start.x + 30,
                      start.y + static_cast<float>(row) * (rowHeight + 8 * s) + rowHeight * 0.5f);
    }
    static void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        // The move gets a frame of its own so that the row is hovered before the button goes down;
        // press and release then fall into separate frames too.
        io.AddMousePosEvent(at.x, at.y);
        frame();
        io.AddMouseButtonEvent(0, true);
        frame();
        io.AddMouseButtonEvent(0, false);
        frame();
    }
};

TEST_F(DialogWindows, ListKeysWrapAndPagesClamp) {
    struct Case {
        s32 from;
        // Single steps wrap around (0 up to 2, 2 down to 0) while the page keys stop at the ends.
        // The last case starts at 7 in a list of three: the selection is brought back to 2 before
        // Enter answers with it.
        ImGuiKey key;
        s32 to;
    };
    // clang-format off
    const Case cases[] = {
        {0, ImGuiKey_UpArrow, 2},         {2, ImGuiKey_DownArrow, 0},      {0, ImGuiKey_DownArrow, 1},
        {0, ImGuiKey_PageDown, 2},        {2, ImGuiKey_PageUp, 0},         {1, ImGuiKey_W, 0},
        {1, ImGuiKey_GamepadDpadDown, 2}, {0, ImGuiKey_GamepadR1, 2},      {7, ImGuiKey_Enter, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << c.from << " key " << ImGui::GetKeyName(c.key));
        openList(3, c.from);
        press(c.key);
        EXPECT_EQ(state().selection, c.to);
        EXPECT_EQ(state().result,
                  c.key == ImGuiKey_Enter ? kDialogResultSelect : kDialogResultNone);
        // Without this the next openList would add its three rows to these, and the wrap targets
        // would no longer hold.
        closeDialog();
    }
    openList(3, 1);
    press(ImGuiKey_Escape);
    EXPECT_EQ(state().result, kDialogResultBack);
}

TEST_F(DialogWindows, AnEmptyListAnswersBackWithoutDrawing) {
    state().kind = kDialogKindSaveList;
    frame();
    EXPECT_EQ(state().result, kDialogResultBack);
    // The tests share one ImGui context, so the window may be left from an earlier test or may
    // never have been made; either is accepted as long as it was not active.
    ImGuiWindow* window = ImGui::FindWindowByName("##savedata_list");
    EXPECT_TRUE(window == nullptr || !window->WasActive);
}

// ImGui keeps a new window that sizes itself hidden on its first frame; that frame must not show
// the game dimmed with no dialog over it (a player sees it flash, and a frame dump can catch it).
TEST_F(DialogWindows, ANewWindowDimsTheGameOnlyOnceItShows) {
    // The frame is written out here instead of calling frame(), because the window and the draw
    // list must be looked at before Render and without the overlay's own drawing.
    for (int n = 0; n < 2; ++n) {
        ImGuiIO& io = ImGui::GetIO();
        ImGui_ImplOpenGL3_NewFrame();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        beginDialogWindow("##first_frame", 0.70f, 0.0f, 1.0f);
        ImGui::TextUnformatted("a dialog");
        endDialogWindow();
        const bool hidden = ImGui::FindWindowByName("##first_frame")->Hidden;
        // The test itself puts nothing into the background list, so vertices there mean that the
        // game is being dimmed.
        const bool dimmed = ImGui::GetBackgroundDrawList()->VtxBuffer.Size > 0;
        ImGui::Render();
        SCOPED_TRACE(testing::Message() << "frame " << n);
        EXPECT_EQ(hidden, n == 0);
        EXPECT_EQ(dimmed, n == 1);
    }
}

TEST_F(DialogWindows, ASingleClickMovesTheSelectionADoubleClickSelects) {
    openList(3, 0);
    click(rowCentre(2));
    EXPECT_EQ(state().selection, 2);
    EXPECT_EQ(state().result, kDialogResultNone);
    // 40 frames of 1/60 s are about 0.67 s, against ImGui's default double-click time of 0.30 s.
    frames(40); // well past the double-click time
    // Taken once, so that both clicks land on the same point. Their presses are three frames, or
    // 0.05 s, apart and count as a double click.
    const ImVec2 row1 = rowCentre(1);
    click(row1);
    click(row1);
    EXPECT_EQ(state().selection, 1);
    EXPECT_EQ(state().result, kDialogResultSelect);
}

TEST_F(DialogWindows, QuestionAndMessageKeys) {
    struct Case {
        bool question;
        bool yesSelected;
        std::vector<ImGuiKey> keys;
        s32 result;
    };
    // Left and Down both move from No to Yes. Escape and Backspace answer a question with Back
    // whatever is selected, but a message has no Back: there even the cancel keys give Ok.
    const Case cases[] = {
        {true, false, {ImGuiKey_Enter}, kDialogResultNo},
        {true, false, {ImGuiKey_LeftArrow, ImGuiKey_Enter}, kDialogResultYes},
        {true, true, {ImGuiKey_RightArrow, ImGuiKey_Space}, kDialogResultNo},
        {true, false, {ImGuiKey_DownArrow, ImGuiKey_KeypadEnter}, kDialogResultYes},
        {true, true, {ImGuiKey_Escape}, kDialogResultBack},
        {true, true, {ImGuiKey_Backspace}, kDialogResultBack},
        {false, false, {ImGuiKey_Enter}, kDialogResultOk},
        {false, false, {ImGuiKey_Escape}, kDialogResultOk},
        {false, false, {ImGuiKey_GamepadFaceRight}, kDialogResultOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.question ? "question" : "message") << " ending with "
                                        << ImGui::GetKeyName(c.keys.back()));
        openMessage(c.question, c.yesSelected);
        state().entries = {entry("SAVE00", true)};
        // Points at the entry just added, so the window has a save to show beside the text while
        // the keys are tested.
        state().cardIndex = 0;
        for (ImGuiKey key : c.keys) press(key);
        EXPECT_EQ(state().result, c.result);
        closeDialog();
    }
}

TEST_F(DialogWindows, KeyboardKeepsToItsLimitInUtf16Units) {
    openKeyboard("", 10);
    type("abcdefghij");
    EXPECT_EQ(fieldText(), "abcdefghij");
    type("k");
    EXPECT_EQ(fieldText(), "abcdefghij");
    closeDialog();

    // U+1F600 in the game's text counts 2 (this ImGui types only the Basic Multilingual Plane).
    const std::string initial = "1234567\xF0\x9F\x98\x80";
    // Seven letters and one surrogate pair are 9 units, which leaves room for exactly one more. In
    // UTF-8 the same text is already 11 bytes, so a limit counted in bytes would refuse the é.
    openKeyboard(initial, 10);
    type("\xC3\xA9"); // é counts 1
    EXPECT_EQ(fieldText(), initial + "\xC3\xA9");
    type("x");
    EXPECT_EQ(fieldText(), initial + "\xC3\xA9");
    EXPECT_EQ(utf16Length(oskEditState().buffer.data()), 10u);
    press(ImGuiKey_Enter);
    EXPECT_EQ(state().result, kDialogResultOk);
    EXPECT_EQ(state().oskText, initial + "\xC3\xA9");
}

TEST_F(DialogWindows, KeyboardFiltersByInputType) {
    struct Case {
        u32 inputType;
        const char* typed;
        const char* kept;
    };
    // The bits combine: 0x0E is 0x02 | 0x04 | 0x08, symbols with both cases, so of "a1 B-" only
    // the digit is dropped. With 0x1 alone the space goes too.
    const Case cases[] = {
        {0, "a1 B-", "a1 B-"},       {0x1, "a1 B-2", "12"}, // Latin digits only
        {0x4, "a1 B-c", "a c"},      // lower case; the space comes with any letter or symbol bit
        {0x808, "a1 B-", " B"},      // upper case, Latin or Japanese bit
        {0x202, "a1 B-!", " -!"},    // symbols
        {0x0E, "a1 B-", "a B-"},     // symbols, lower and upper case
        {0x10000, "a1 B-", "a1 B-"}, // a bit outside the filter: no filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputType);
        openKeyboard("", 32, c.inputType);
        type(c.typed);
        EXPECT_EQ(fieldText(), c.kept);
        closeDialog();
    }
}

TEST_F(DialogWindows, KeyboardEditsAfterTheInitialTextAndBackspaceDoesNotCancel) {
    openKeyboard("Tev", 16);
    type("a");
    EXPECT_EQ(fieldText(), "Teva");
    // In the question window Backspace means Back; here it has to edit the text, and Space below
    // has to type rather than confirm.
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Backspace);
    EXPECT_EQ(fieldText(), "Te");
    press(ImGuiKey_Space);
    EXPECT_EQ(state().result, kDialogResultNone);
    press(ImGuiKey_Escape);
    EXPECT_EQ(state().result, kDialogResultBack);
    EXPECT_EQ(state().oskText, "Tev"); // a cancel leaves the text as the game gave it
}

TEST_F(DialogWindows, MultilineKeyboardBreaksLinesWithCtrlEnterAndFinishesWithEnter) {
    openKeyboard("", 32, 0, 3);
    type("ab");
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl is held over the whole press of Enter and released before more is typed, since ImGui's
    // text field ignores typed characters while Ctrl is down.
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    frame();
    press(ImGuiKey_Enter);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    frame();
    EXPECT_EQ(state().result, kDialogResultNone);
    type("cd");
    EXPECT_EQ(fieldText(), "ab\ncd");
    press(ImGuiKey_Enter);
    EXPECT_EQ(state().result, kDialogResultOk);
    EXPECT_EQ(state().oskText, "ab\ncd");
}

TEST_F(DialogWindows, KeyboardAnswersWithTheGamepad) {
    struct Case {
        bool swap;
        ImGuiKey key;
        s32 result;
    };
    const Case cases[] = {
        {false, ImGuiKey_GamepadStart, kDialogResultOk},
        {false, ImGuiKey_GamepadFaceDown, kDialogResultOk},
        {false, ImGuiKey_GamepadFaceRight, kDialogResultBack},
        {true, ImGuiKey_GamepadFaceDown, kDialogResultBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ImGui::GetKeyName(c.key));
        // The last case leaves this switched on; the fixture's TearDown turns it off again.
        kt2rt::host::settings().SwapConfirm = c.swap;
        openKeyboard("Mira", 16);
        press(c.key);
        EXPECT_EQ(state().result, c.result);
        closeDialog();
    }
}

// A picture of the save list: the dimmed game behind, the window, and the first row's blue icon.
TEST_F(DialogWindows, SaveListPicture) {
    constexpr int kWidth = 1280, kHeight = 720;
    // Drawing goes into a texture of the picture's full size, so the pixels read back do not
    // depend on the size of the window.
    GLuint fbo = 0, colour = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    state().kind = kDialogKindSaveList;
    state().title = "Load";
    state().subtitle = "Kestrada III";
    // One row of each look: with an icon, without one (marked corrupted below), and a slot with no
    // save.
    state().entries = {entry("SAVE00", true, 0xFFE04020u), entry("SAVE01", true),
                       entry("SAVE02", false)};
    state().entries[1].corrupted = true;
    state().entries[1].saveTitle = "Corrupted data";
    // target_ is static and shared by all tests of the fixture, so it must be 0 again before this
    // framebuffer is deleted.
    target_ = fbo;
    // More than one frame is needed because ImGui hides a new self-sizing window on its first.
    for (int i = 0; i < 3; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClearColor(0.0f, 0.8f, 0.0f, 1.0f); // the game's picture
        // The dimming blends over what is already there. Without a clear in each frame it would
        // add up: green 204 becomes 116, then about 66.
        glClear(GL_COLOR_BUFFER_BIT);
        frame(kWidth, kHeight);
    }
    target_ = 0;
    std::vector<u32> pixels(static_cast<size_t>(kWidth) * kHeight);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    auto at = [&](int x, int y) {
        // OpenGL returns the bottom row first, so y is turned round to count from the top: y = 0
        // reads row 719.
        return pixels[static_cast<size_t>(kHeight - 1 - y) * kWidth + x];
    };
    const std::filesystem::path png =
        std::filesystem::path(KT3_BINARY_DIR) / "tests" / "dialog_save_list.png";
    // Written before the checks on the pixels, so the picture is there to look at when one of them
    // fails.
    kt2rt::gpu::writePng(png.string().c_str(), pixels.data(), kWidth, kHeight, true, false);

    // Outside the window: the game, dimmed (green 204 darkened by alpha 110 of 255).
    const u32 corner = at(5, 5);
    EXPECT_EQ(corner & 0xFF, 0u);
    // 204 * 145 / 255 is 116; the margin of 3 allows for rounding in the blend.
    EXPECT_NEAR(static_cast<int>(corner >> 8 & 0xFF), 204 * 145 / 255, 3);
    // The icon's colour appears; the window has many colours (text, placeholder boxes).
    int iconPixels = 0;
    std::set<u32> colours;
    // Every second pixel in both directions is enough, so the 300 icon pixels asked for below
    // stand for about 1200 in the picture.
    for (int y = 0; y < kHeight; y += 2) {
        for (int x = 0; x < kWidth; x += 2) {
            const u32 p = at(x, y) & 0xFFFFFF;
            // The first entry's colour 0xFFE04020 without its alpha. Red is in the lowest byte, so
            // this is a blue; an exact match also shows that the icon itself is not dimmed.
            if (p == 0xE04020) ++iconPixels;
            // The cap keeps the set small; the check below needs only 50 colours.
            if (colours.size() < 200) colours.insert(p);
        }
    }
    EXPECT_GT(iconPixels, 300);
    EXPECT_GE(colours.size(), 50u);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
}

} // namespace

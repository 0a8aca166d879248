// The overlay around the dialog windows: registration with the host and its font, the answer
// that is kept until the logic reads it, the input latch, SwapConfirm, and the icon textures.
#include "runtime/utility/dialog_overlay.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "runtime/core/log.h"
#include "runtime/host/overlays.h"
#include "runtime/host/window.h"
#include "runtime/utility/dialog_frame.h"
#include "runtime/utility/dialog_icons.h"
#include "runtime/utility/icon_png.h"
#include "runtime/utility/display/dialog_fixture.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt::utility;
using kt2test::DialogTest;

constexpr const char kRegisteredLine[] = "system dialog overlay registered (font: TTF)";
std::uint32_t registeredLines = 0;

// One window and one registration for the whole program, as in the game.
class DialogEnvironment : public testing::Environment {
public:
    void SetUp() override {
        kt3test::setEnvironment("KT2_SYNC_PRESENT", "1");
        auto& s = kt2rt::host::settings();
        s.WindowWidth = 640;
        s.WindowHeight = 360;
        s.VSync = false;
        ASSERT_TRUE(kt2rt::host::init("kt3 dialog test"));
        // The display's keyboard focus follows its pointer, which the launcher's window tests
        // move beside these: a focus lost in the frame of a press would clear the key.
        ImGui::GetIO().ConfigDebugIgnoreFocusLoss = true;
        kt2rt::setLogWatchText(kRegisteredLine);
        registerDialogOverlay();
        registerDialogOverlay(); // once only
        registeredLines = kt2rt::logWatchHits();
        kt2rt::setLogWatchText("");
    }
    void TearDown() override { kt2rt::host::shutdown(); }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new DialogEnvironment);

using DialogOverlay = DialogTest;

TEST_F(DialogOverlay, RegistersOnceWithTheHostAndASystemFont) {
    EXPECT_EQ(registeredLines, 1u); // Debian's DejaVu Sans is installed by the bootstrap
    ASSERT_NE(dialogFont(), nullptr);
    EXPECT_FLOAT_EQ(dialogFont()->LegacySize, 32.0f);
    // The first font stays ImGui's own: the host's windows keep their small text.
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0], dialogFont());
    EXPECT_FALSE(kt2rt::host::overlayWantsInput());
    state().kind = kDialogKindMessage;
    EXPECT_TRUE(kt2rt::host::overlayWantsInput());
}

// After Enter answers a message, the game sees nothing until Enter is released, though the dialog
// is closed already.
TEST_F(DialogOverlay, TheKeyThatAnsweredNeverReachesTheGame) {
    openMessage(false);
    EXPECT_TRUE(dialogWantsInput());
    keyDown(ImGuiKey_Enter);
    EXPECT_EQ(state().result, kDialogResultOk);
    state().kind = kDialogKindNone; // the game's Update read the answer
    state().result = kDialogResultNone;
    frame();
    EXPECT_TRUE(dialogWantsInput());
    EXPECT_TRUE(kt2rt::host::overlayWantsInput());
    frame();
    EXPECT_TRUE(dialogWantsInput());
    keyUp(ImGuiKey_Enter);
    EXPECT_FALSE(dialogWantsInput());
    keyDown(ImGuiKey_Enter); // a later press is the game's again
    EXPECT_FALSE(dialogWantsInput());
    keyUp(ImGuiKey_Enter);
}

TEST_F(DialogOverlay, AnAnswerNotYetReadIsNeverReplaced) {
    openMessage(true, false);
    press(ImGuiKey_Enter);
    EXPECT_EQ(state().result, kDialogResultNo);
    press(ImGuiKey_LeftArrow);
    press(ImGuiKey_Enter);
    press(ImGuiKey_Escape);
    EXPECT_EQ(state().result, kDialogResultNo);
}

TEST_F(DialogOverlay, SwapConfirmExchangesTheGamepadButtonsAtOnce) {
    struct Case {
        bool swap;
        ImGuiKey button;
        s32 result;
    };
    const Case cases[] = {
        {false, ImGuiKey_GamepadFaceDown, kDialogResultYes},
        {false, ImGuiKey_GamepadFaceRight, kDialogResultBack},
        {true, ImGuiKey_GamepadFaceRight, kDialogResultYes},
        {true, ImGuiKey_GamepadFaceDown, kDialogResultBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swap ? "swapped" : "not swapped");
        openMessage(true, true);
        kt2rt::host::settings().SwapConfirm = c.swap; // read at the key test, not at the open
        press(c.button);
        EXPECT_EQ(state().result, c.result);
        closeDialog();
    }
}

TEST_F(DialogOverlay, IconTexturesLiveUntilTheDialogCloses) {
    auto entry = [](std::shared_ptr<const std::vector<u8>> png) {
        SaveListEntry e;
        e.saveName = "ULJQ40417SAVE00";
        e.exists = true;
        e.saveTitle = "Chapter 2";
        e.iconPng = std::move(png);
        e.iconKey = nextIconKey();
        return e;
    };
    auto open = [&] {
        state().kind = kDialogKindSaveList;
        state().title = "Load";
        state().entries = {entry(kt2test::solidIconPng(144, 80, 0xFF2040E0u)),
                           entry(kt2test::solidIconPng(4097, 80, 0xFF2040E0u)), entry(nullptr)};
        frame();
    };
    open();
    ASSERT_EQ(cachedIconCount(), 2u);
    const IconTexture* icon = iconTextureFor(state().entries[0]);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, 144);
    EXPECT_EQ(icon->height, 80);
    const GLuint texture = icon->texture;
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_EQ(iconTextureFor(state().entries[1]), nullptr); // the placeholder box
    frames(3);
    EXPECT_EQ(cachedIconCount(), 2u);
    EXPECT_EQ(iconTextureFor(state().entries[0])->texture, texture); // uploaded once

    closeDialog();
    EXPECT_EQ(cachedIconCount(), 0u);
    EXPECT_FALSE(glIsTexture(texture));
    open(); // a rebuilt list decodes again
    EXPECT_EQ(cachedIconCount(), 2u);
    EXPECT_NE(iconTextureFor(state().entries[0]), nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace

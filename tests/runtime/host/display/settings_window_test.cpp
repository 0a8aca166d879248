// The F1 settings window in the game's window (Xvfb with Mesa in CI).
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "support/child_process.h"
#include "support/slider_thumb.h"

namespace {

using namespace kt2rt::host;

// The volume slider's value stays readable wherever its thumb is: no text is drawn over it.
TEST(SettingsWindow, NoTextLiesUnderTheVolumeSlidersThumb) {
    kt3test::setEnvironment("KT2_SYNC_PRESENT", "1");
    settings() = GameSettings{};
    settings().WindowWidth = 640;
    settings().WindowHeight = 360;
    settings().VSync = false;
    ASSERT_TRUE(init("kt3 settings window test"));
    settingsOverlayOpen() = true;
    drawOverlays();
    ImGuiWindow* window = ImGui::FindWindowByName("Settings (F1 to close)");
    ASSERT_NE(window, nullptr);
    // Only the Audio group open, so its slider is the one thumb in the window.
    window->StateStorage.SetInt(window->GetID("Display"), 0);
    window->StateStorage.SetInt(window->GetID("Audio"), 1);
    for (int volume : {0, 1, 50, 99, 100}) {
        SCOPED_TRACE(volume);
        settings().MasterVolume = volume;
        drawOverlays();
        drawOverlays();
        const kt3test::SliderThumb thumb = kt3test::sliderThumbIn(window->Rect());
        ASSERT_TRUE(thumb.found);
        EXPECT_FALSE(thumb.covered);
    }
    settingsOverlayOpen() = false;
    shutdown();
    kt3test::setEnvironment("KT2_SYNC_PRESENT", nullptr);
}

} // namespace

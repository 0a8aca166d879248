// The F1 settings window in the game's window (Xvfb with Mesa in CI).
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "support/child_process.h"
#include "support/drawn_text.h"
#include "support/slider_thumb.h"

namespace {

using namespace kt2rt::host;

// The volume slider's value stays readable wherever its thumb is: no text is drawn over it. It
// reads as in the launcher's Settings tab ("Muted" at 0).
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
        const std::string value = volume == 0 ? "Muted" : std::to_string(volume) + "%";
        EXPECT_EQ(kt3test::textsReading(value + " Master volume").size(), 1u);
    }
    settingsOverlayOpen() = false;
    shutdown();
    kt3test::setEnvironment("KT2_SYNC_PRESENT", nullptr);
}

} // namespace

// The F1 settings window in the game's window (Xvfb with Mesa in CI).
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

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

// Opens the window's group alone (closing the others) and draws it.
void showGroupAlone(ImGuiWindow* window, const std::string& group) {
    for (const char* g : {"Display", "Audio", "Controls"})
        window->StateStorage.SetInt(window->GetID(g), g == group ? 1 : 0);
    drawOverlays();
    drawOverlays();
}

// Where the last frame drew the value and the label of one slider row: the two as one drawn text
// (the value, spaces, the label) or as two texts on one line.
bool findValueAndLabel(const std::string& value, const std::string& label, ImRect& v, ImRect& l) {
    const std::vector<kt3test::DrawnText> texts = kt3test::textsDrawn();
    for (const kt3test::DrawnText& t : texts) {
        const std::string& s = t.text;
        if (s.size() <= value.size() + label.size() || s.rfind(value, 0) != 0 ||
            s.compare(s.size() - label.size(), label.size(), label) != 0 ||
            s.find_first_not_of(' ', value.size()) != s.size() - label.size())
            continue;
        std::size_t glyphs = 0; // the value's glyphs come first; its spaces draw none
        for (char c : value) glyphs += c != ' ';
        v = l = ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (std::size_t i = 0; i < t.glyphs.size(); ++i) (i < glyphs ? v : l).Add(t.glyphs[i]);
        return true;
    }
    for (const kt3test::DrawnText& a : texts)
        for (const kt3test::DrawnText& b : texts)
            if (a.text == value && b.text == label && b.bounds.Min.x > a.bounds.Max.x &&
                b.bounds.Min.y < a.bounds.Max.y && a.bounds.Min.y < b.bounds.Max.y) {
                v = a.bounds;
                l = b.bounds;
                return true;
            }
    return false;
}

// The smallest rectangle drawn in the frame colour (what a combo or a slider track is drawn on)
// that holds the region; false when there is none.
bool frameAround(const ImRect& region, ImRect& frame) {
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImDrawData* data = ImGui::GetDrawData();
    bool found = false;
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
                bool framed = true;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& v = list->VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
                    framed &= v.col == colour;
                    box.Add(v.pos);
                }
                if (framed && box.Contains(region) &&
                    (!found || box.GetWidth() < frame.GetWidth())) {
                    frame = box;
                    found = true;
                }
            }
        }
    }
    return found;
}

// The game's window with the F1 window open in it; each test sets the settings it wants and then
// opens it.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        kt3test::setEnvironment("KT2_SYNC_PRESENT", "1");
        settings() = GameSettings{};
        settings().VSync = false;
    }
    void TearDown() override {
        if (opened_) {
            settingsOverlayOpen() = false;
            shutdown();
        }
        kt3test::setEnvironment("KT2_SYNC_PRESENT", nullptr);
    }
    void open(int width, int height) {
        settings().WindowWidth = width;
        settings().WindowHeight = height;
        ASSERT_TRUE(init("kt3 settings window test"));
        opened_ = true;
        settingsOverlayOpen() = true;
        drawOverlays();
        window = ImGui::FindWindowByName("Settings (F1 to close)");
        ASSERT_NE(window, nullptr);
    }
    ImGuiWindow* window = nullptr;

private:
    bool opened_ = false;
};

// A slider's value and its label read as two things ("60 FPS" and "Frame limit", not "60 FPSFrame
// limit"): the value lies in a frame of its own, the label outside it and well apart from the
// value, at every size of the style and its font.
TEST_F(SettingsWindow, ASlidersValueAndLabelReadApart) {
    settings().InternalScale = 2;
    settings().Anisotropy = 8;
    settings().TextureUpscale = 1;
    settings().FrameLimit = 60;
    settings().MasterVolume = 0;
    settings().StickDeadzone = 20;
    open(1200, 960);
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* group;
        const char* label;
        const char* value;
    };
    const Case cases[] = {
        {"Display", "Internal resolution", "2x PSP"}, {"Display", "Anisotropic filtering", "8x"},
        {"Display", "Texture upscaling", "Off"},      {"Display", "Frame limit", "60 FPS"},
        {"Audio", "Master volume", "Muted"},          {"Controls", "Stick deadzone", "20%"},
    };
    const ImGuiStyle original = ImGui::GetStyle();
    for (float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
        ImGui::GetStyle() = original;
        ImGui::GetStyle().ScaleAllSizes(scale);
        ImGui::GetStyle().FontScaleMain = scale;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " at scale " + std::to_string(scale));
            showGroupAlone(window, c.group);
            ImRect value, label, frame;
            ASSERT_TRUE(findValueAndLabel(c.value, c.label, value, label));
            ASSERT_TRUE(frameAround(value, frame));
            EXPECT_LT(frame.Max.x, label.Min.x);
            EXPECT_GE(label.Min.x - value.Max.x, 0.5f * value.GetHeight());
        }
    }
    ImGui::GetStyle() = original;
}

// The volume slider's value stays readable wherever its thumb is: no text is drawn over it. It
// reads as in the launcher's Settings tab ("Muted" at 0).
TEST_F(SettingsWindow, NoTextLiesUnderTheVolumeSlidersThumb) {
    open(640, 360);
    ASSERT_NE(window, nullptr);
    for (int volume : {0, 1, 50, 99, 100}) {
        SCOPED_TRACE(volume);
        settings().MasterVolume = volume;
        // Only the Audio group open, so its slider is the one thumb in the window.
        showGroupAlone(window, "Audio");
        const kt3test::SliderThumb thumb = kt3test::sliderThumbIn(window->Rect());
        ASSERT_TRUE(thumb.found);
        EXPECT_FALSE(thumb.covered);
        const std::string value = volume == 0 ? "Muted" : std::to_string(volume) + "%";
        ImRect shown, label;
        EXPECT_TRUE(findValueAndLabel(value, "Master volume", shown, label));
    }
}

} // namespace

#include "runtime/host/overlays.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "recompiler/build_info.h"
#include "runtime/core/clock.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/host/input.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace kt2rt::host {
namespace {

std::vector<Overlay>& registry() {
    static std::vector<Overlay> overlays;
    return overlays;
}

std::string& saveError() {
    static std::string error;
    return error;
}

struct DisplayRate {
    float rate = 0.0f;
    std::uint32_t counter = 0;
    std::uint64_t time = 0;
    bool recorded = false;
};

void drawFpsWindow() {
    static DisplayRate display;
    ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowBgAlpha(0.45f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
    ImGui::Begin("##fps", nullptr, flags);
    ImGui::Text("Game %.1f FPS", static_cast<double>(gameFps()));
    const std::uint64_t now = nowMicros();
    if (!display.recorded || now >= display.time + 1000000) {
        const std::uint32_t swaps = swapCount();
        if (display.recorded) {
            display.rate = static_cast<float>(static_cast<double>(swaps - display.counter) *
                                              1000000.0 / static_cast<double>(now - display.time));
        }
        display.counter = swaps;
        display.time = now;
        display.recorded = true;
    }
    ImGui::Text("Display %.1f Hz", static_cast<double>(display.rate));
    ImGui::End();
}

bool combo(const char* label, std::int32_t& field, const char* const* items, int count) {
    int value = field;
    if (!ImGui::Combo(label, &value, items, count)) return false;
    field = value;
    return true;
}

// The slider's value goes in a box of its own between the track and the label, where the thumb
// never covers it; the box is as wide as the widest value (`lowest`, when given, is what the low
// end reads instead). Framed like a combo's value, it reads apart from the label beside it as a
// combo's does, whatever the style's sizes.
bool slider(const char* label, std::int32_t& field, int min, int max, const char* format,
            const char* lowest = nullptr) {
    auto text = [&](int v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, v == min && lowest != nullptr ? lowest : format, v);
        return std::string(buffer);
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    const float box = std::max(ImGui::CalcTextSize(text(min).c_str()).x,
                               ImGui::CalcTextSize(text(max).c_str()).x) +
                      2 * style.FramePadding.x;
    ImGui::SetNextItemWidth(
        std::max(ImGui::CalcItemWidth() - box - style.ItemInnerSpacing.x, ImGui::GetFrameHeight()));
    int value = field;
    ImGui::PushID(label);
    const bool changed = ImGui::SliderInt("##slider", &value, min, max, "");
    ImGui::PopID();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    const std::string shown = text(value);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + box, at.y + ImGui::GetFrameHeight());
    ImGui::Dummy(ImVec2(box, ImGui::GetFrameHeight()));
    ImGui::GetWindowDrawList()->AddRectFilled(at, end, ImGui::GetColorU32(ImGuiCol_FrameBg),
                                              style.FrameRounding);
    const float width = ImGui::CalcTextSize(shown.c_str()).x;
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(end.x - style.FramePadding.x - width, at.y + style.FramePadding.y),
        ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    ImGui::TextUnformatted(label);
    if (changed) field = value;
    return changed;
}

void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

const char* const kWindowModes[] = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen"};
const char* const kAspects[] = {"Keep 16:9", "Stretch to window", "Integer scale"};
const char* const kFilters[] = {"Nearest (sharp pixels)", "Linear (smooth)"};
const char kHighFrameRateTip[] =
    "Renders the 30 FPS battle/map scenes at 60 FPS using the engine's own time step.\n"
    "Kestrada III only. Takes effect at the next scene change.\n"
    "Experimental: some screens may misbehave; turn it off if anything looks stuck.";
const char kControlsHelp[] =
    "Keyboard: WASD analog stick (hold Shift to walk slowly), arrows D-pad, Space/Enter = Cross, "
    "Esc/Backspace = Circle, F = Square, R = Triangle, Q/E = L/R, Tab = Start, C = Select. Hold ` "
    "(backquote) to fast-forward. F11 / Alt+Enter toggles fullscreen. Rebind keys in kt3recomp.ini.";

// The widgets of the F1 window; true when one changed its field in this frame.
bool drawSettingsWidgets() {
    GameSettings& s = settings();
    bool changed = false;
    if (ImGui::CollapsingHeader("Display", ImGuiTreeNodeFlags_DefaultOpen)) {
        if (combo("Window mode", s.WindowMode, kWindowModes, 3)) {
            changed = true;
            applyDisplayMode();
        }
        if (ImGui::Checkbox("V-Sync", &s.VSync)) {
            changed = true;
            applyDisplayMode();
        }
        changed |= slider("Internal resolution", s.InternalScale, 1, 8, "%dx PSP");
        ImGui::Text("   %d x %d", s.InternalScale * 480, s.InternalScale * 272);
        changed |= combo("Aspect ratio", s.Aspect, kAspects, 3);
        changed |= combo("Texture filtering", s.TextureFilter, kFilters, 2);
        changed |= slider("Anisotropic filtering", s.Anisotropy, 1, 16, "%dx");
        changed |= slider("Texture upscaling", s.TextureUpscale, 1, 4, "%dx", "Off");
        changed |= ImGui::Checkbox("FXAA (anti-aliasing)", &s.FXAA);
        changed |= ImGui::Checkbox("Show FPS", &s.ShowFPS);
        changed |= slider("Frame limit", s.FrameLimit, 0, 240, "%d FPS", "Unlimited");
        changed |= ImGui::Checkbox("60 FPS gameplay (experimental)", &s.HighFrameRate);
        tooltip(kHighFrameRateTip);
    }
    if (ImGui::CollapsingHeader("Audio")) {
        changed |= slider("Master volume", s.MasterVolume, 0, 100, "%d%%", "Muted");
    }
    if (ImGui::CollapsingHeader("Controls")) {
        changed |= slider("Stick deadzone", s.StickDeadzone, 0, 60, "%d%%");
        changed |= ImGui::Checkbox("Swap confirm/cancel on gamepad (A/B)", &s.SwapConfirm);
        ImGui::TextWrapped("%s", kControlsHelp);
    }
    return changed;
}

// Each save costs two fsyncs, so a change is written once it ends (a slider released, a box
// ticked), not on every frame of a drag; closing the window with a change pending writes it too.
void drawSettingsWindow() {
    static bool savePending = false;
    bool& open = settingsOverlayOpen();
    if (open) {
        ImGui::SetNextWindowSize(ImVec2(460, 0), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Settings (F1 to close)", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
            savePending |= drawSettingsWidgets();
            ImGui::Separator();
            ImGui::Text("%s %s", buildInfo().product, versionLine().c_str());
            if (!saveError().empty()) {
                ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 96, 96, 255));
                ImGui::TextWrapped("Settings not saved: %s", saveError().c_str());
                ImGui::PopStyleColor();
            }
        }
        ImGui::End();
    }
    if (savePending && (!open || !ImGui::IsAnyItemActive())) {
        // The values stay in effect either way; a failure stays shown until a save works.
        std::string error;
        saveError() = saveSettings(runtimePaths().settingsPath, &error) ? std::string() : error;
        savePending = false;
    }
}

} // namespace

const std::string& settingsSaveError() { return saveError(); }

void addOverlay(std::function<void()> draw, std::function<bool()> wantsInput) {
    registry().push_back(Overlay{std::move(draw), std::move(wantsInput)});
}

bool overlayWantsInput() {
    for (const Overlay& o : registry()) {
        if (o.wantsInput && o.wantsInput()) return true;
    }
    return false;
}

void drawOverlays() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    if (settings().ShowFPS) drawFpsWindow();
    drawSettingsWindow();
    for (const Overlay& o : registry()) {
        if (o.draw) o.draw();
    }
    ImGui::Render();
    // With nothing to draw the renderer would still read back and restore much of GL's state,
    // and each read waits for Mesa's GL thread to run every call queued before it.
    ImDrawData* data = ImGui::GetDrawData();
    if (data != nullptr && data->TotalVtxCount > 0) ImGui_ImplOpenGL3_RenderDrawData(data);
}

} // namespace kt2rt::host

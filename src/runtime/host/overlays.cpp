#include "runtime/host/overlays.h"

#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"

namespace kt2rt::host {
namespace {

std::vector<Overlay>& registry() {
    static std::vector<Overlay> overlays;
    return overlays;
}

} // namespace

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
    for (const Overlay& o : registry()) {
        if (o.draw) o.draw();
    }
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

} // namespace kt2rt::host

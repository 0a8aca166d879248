#pragma once
// The system dialogs in the host's real window and ImGui context (Xvfb with Mesa in CI). Each
// frame is driven by hand: the display size is set directly and keys, text and the mouse arrive
// as ImGui events, with a fixed frame time, so nothing depends on the machine's speed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"
#include "runtime/utility/dialog_overlay.h"

namespace kt2test {

class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        kt2rt::host::settings().SwapConfirm = false;
        ImGui::GetIO().ClearInputKeys();
        closeDialog();
    }
    void TearDown() override {
        kt2rt::host::settings().SwapConfirm = false;
        ImGui::GetIO().ClearInputKeys();
        closeDialog();
    }

    static kt2rt::utility::DialogOverlayState& state() { return kt2rt::utility::dialogState(); }

    // What the dialog logic does once it has read an answer: the kind back to 0, the rest cleared.
    static void closeDialog() {
        auto& s = state();
        const u64 keys = s.iconKeyCounter;
        s = kt2rt::utility::DialogOverlayState{};
        s.iconKeyCounter = keys;
        frame();
        frame();
    }

    // One presented frame with the dialog overlay, drawn into the window's framebuffer.
    static void frame(float width = 1280, float height = 720) {
        ImGuiIO& io = ImGui::GetIO();
        ImGui_ImplOpenGL3_NewFrame();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        ImGui::NewFrame();
        kt2rt::utility::drawDialogOverlay();
        ImGui::Render();
        glBindFramebuffer(GL_FRAMEBUFFER, target_);
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    static void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }

    static void keyDown(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, true);
        frame();
    }
    static void keyUp(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, false);
        frame();
    }
    static void press(ImGuiKey key) {
        keyDown(key);
        keyUp(key);
    }
    static void type(const char* utf8) {
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frame();
    }

    static void openMessage(bool question, bool yesSelected = false) {
        state().kind =
            question ? kt2rt::utility::kDialogKindQuestion : kt2rt::utility::kDialogKindMessage;
        state().title = "Save";
        state().message = question ? "Overwrite this save?" : "Saved.";
        state().yesSelected = yesSelected;
        frame();
    }

    // The framebuffer frames are drawn into (0 = the window); a test may draw into its own.
    static inline GLuint target_ = 0;
};

} // namespace kt2test

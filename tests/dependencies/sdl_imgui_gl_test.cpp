// Proves that SDL3, OpenGL and Dear ImGui are really installed and work together: a window with
// an OpenGL 3.3 core context, one ImGui frame drawn with the SDL3 and OpenGL3 backends, and a
// pixel read back. Runs under Xvfb.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"

TEST(Dependencies, Sdl3WindowOpenGl33AndImGuiFrame) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window =
        SDL_CreateWindow("kt3 smoke", 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    int major = 0, minor = 0, profile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, gl));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));

    // One frame: clear to a known colour, then a solid white ImGui window over the top-left.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(160, 120));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
    ImGui::Begin("smoke", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("hello");
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::Render();
    glViewport(0, 0, 320, 240);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();

    unsigned char outside[4] = {}, inside[4] = {};
    glReadPixels(300, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside); // bottom-right: clear colour
    glReadPixels(150, 230, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside); // top-left: the ImGui window
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[2], 255);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 255);
    EXPECT_EQ(inside[2], 255);

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DestroyContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

#if !defined(_WIN32)
// SDL's video starts again at once after every end, as the test programs that open their windows
// again and again need: the display they share must not refuse a program whose last window has
// just closed (an X server that resets itself when its last client leaves does, until it is back).
// Under wine the display keeps one client throughout, wine's own desktop.
TEST(Dependencies, Sdl3VideoStartsAgainRightAfterItsEnd) {
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << "round " << round << ": " << SDL_GetError();
        SDL_Quit();
    }
}
#endif

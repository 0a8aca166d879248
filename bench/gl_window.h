// A hidden window with an OpenGL 3.3 core context and the entry points loaded, for the
// benchmarks that draw; it closes with the object.
#pragma once

#include <SDL3/SDL.h>

#include <cstdio>

#include "runtime/host/gl_functions.h"

namespace kt3bench {

class GlWindow {
public:
    explicit GlWindow(const char* title) {
        if (!SDL_Init(SDL_INIT_VIDEO)) {
            std::fprintf(stderr, "no display: %s\n", SDL_GetError());
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow(title, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context_ = window_ ? SDL_GL_CreateContext(window_) : nullptr;
        if (!context_ || !kt2rt::host::loadGlFunctions()) {
            std::fprintf(stderr, "no OpenGL 3.3 context: %s\n", SDL_GetError());
            if (context_) SDL_GL_DestroyContext(context_);
            context_ = nullptr;
        }
    }
    ~GlWindow() {
        if (context_) SDL_GL_DestroyContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // The context is current and GL can be called.
    bool ready() const { return context_ != nullptr; }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

} // namespace kt3bench

#include "runtime/host/window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "runtime/core/log.h"
#include "runtime/host/audio_device.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/input.h"
#include "runtime/host/png_codec.h"
#include "runtime/host/present_mailbox.h"
#include "runtime/host/settings.h"
#include "runtime/host/window_watch.h"

namespace kt2rt::host {
namespace {

constexpr int kMinWidth = 480;
constexpr int kMinHeight = 272;
constexpr GLuint64 kFenceTimeoutNs = 1000000000;
constexpr std::uint32_t kPresentCheckEvery = 300;
constexpr int kExitWaitMs = 2000;

// One frame slot; its fence lives in the mailbox. The emulation thread (re)allocates the texture
// while the slot is rendering; the present thread reads it only after taking the slot.
struct PresentSlot {
    GLuint texture = 0;
    GLuint fbo = 0;
    int width = 0;
    int height = 0;
};

struct HostState {
    SDL_Window* window = nullptr;
    SDL_GLContext mainContext = nullptr;
    SDL_GLContext sharedContext = nullptr;
    bool threaded = false;
    bool imgui = false;
    PresentSlot slots[PresentMailbox::kSlots];
    PresentMailbox mailbox;
    std::thread presentThread;
    std::atomic<bool> presentEnded{false}; // set by the present thread as its last act
    std::atomic<std::uint32_t> vsyncRequest{0};
    std::atomic<std::uint32_t> swapCounter{0};
    float gameFps = 0.0f;
};

// Never destroyed: an exit() from any thread while the present thread runs would destroy a
// joinable thread (std::terminate) and the mailbox it waits on; endPresentingAtExit stops the
// thread instead.
HostState& host() {
    static HostState* state = new HostState;
    return *state;
}

// An exit() while the present thread runs (a library's own error handler, say): the thread
// finishes its frame and ends before the C library closes the log and tears down the GL driver,
// so the process ends with the log whole and the exit code it was given. It is given a moment; a
// thread stuck in the driver is left to the process's end. Exit on the present thread itself
// finds nothing to wait for. On Windows the runtime is a DLL, whose exit handlers run after the
// system has ended every other thread: the thread is gone, perhaps holding the mailbox's lock, so
// it is only let go.
void endPresentingAtExit() {
    HostState& s = host();
    if (!s.presentThread.joinable()) return;
#if !defined(_WIN32)
    if (s.presentThread.get_id() != std::this_thread::get_id()) {
        s.mailbox.stop();
        for (int waited = 0; !s.presentEnded.load() && waited < kExitWaitMs; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (s.presentEnded.load()) {
        s.presentThread.join();
        return;
    }
#endif
    s.presentThread.detach();
}

void waitAndDelete(PresentMailbox::Fence fence) {
    if (fence == nullptr) return;
    GLsync sync = static_cast<GLsync>(fence);
    glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs);
    glDeleteSync(sync);
}

void deleteFences(const std::array<PresentMailbox::Fence, PresentMailbox::kSlots>& fences) {
    for (PresentMailbox::Fence f : fences) {
        if (f != nullptr) glDeleteSync(static_cast<GLsync>(f));
    }
}

// The window's pixel size, each side at least 1 (a minimised window reports 0).
void slotSize(int& w, int& h) {
    windowPixelSize(&w, &h);
    w = std::max(w, 1);
    h = std::max(h, 1);
}

// KT2_PRESENT_CHECK: the mean brightness of the window's back buffer every 300th swap.
void presentCheck(int w, int h) {
    static const bool enabled = std::getenv("KT2_PRESENT_CHECK") != nullptr;
    if (!enabled) return;
    std::uint32_t swap = host().swapCounter.load();
    if (swap % kPresentCheckEvery != 0 || w <= 0 || h <= 0) return;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
    double mean = sum / (3.0 * static_cast<double>(w) * static_cast<double>(h));
    logMessage(kLogInfo, "HOST", "present check: swap %u, window %dx%d, mean brightness %.1f", swap,
               w, h, mean);
}

bool initImGui() {
    HostState& s = host();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    if (!ImGui_ImplSDL3_InitForOpenGL(s.window, s.mainContext) ||
        !ImGui_ImplOpenGL3_Init("#version 330 core")) {
        logMessage(kLogError, "HOST", "Dear ImGui could not start on the window");
        return false;
    }
    s.imgui = true;
    return true;
}

// Releases what init made so far; init's failure paths and shutdown end here.
void releaseWindow() {
    HostState& s = host();
    if (s.imgui) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        s.imgui = false;
    }
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    closeAudio();
    closeGamepads();
    if (s.mainContext != nullptr) SDL_GL_DestroyContext(s.mainContext);
    s.mainContext = nullptr;
    unwatchWindow();
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    s.window = nullptr;
    SDL_Quit();
}

} // namespace

bool init(const std::string& title) {
    HostState& s = host();
    if (!SDL_Init(SDL_INIT_VIDEO) || !startGamepads()) {
        logMessage(kLogError, "HOST", "SDL_Init failed: %s", SDL_GetError());
        SDL_Quit();
        return false;
    }
    // Without a sound device the game runs silent; openAudio says so once.
    startAudioSubsystem();

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);

    // A hand-edited size larger than the display would make the window fail on some systems.
    int width = std::max(settings().WindowWidth, kMinWidth);
    int height = std::max(settings().WindowHeight, kMinHeight);
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable) && usable.w > 0 &&
        usable.h > 0) {
        width = std::max(std::min(width, usable.w), kMinWidth);
        height = std::max(std::min(height, usable.h), kMinHeight);
    }
    s.window =
        SDL_CreateWindow(title.c_str(), width, height,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (s.window == nullptr) {
        logMessage(kLogError, "HOST", "SDL_CreateWindow failed: %s", SDL_GetError());
        releaseWindow();
        return false;
    }
    SDL_SetWindowMinimumSize(s.window, kMinWidth, kMinHeight);
    watchWindow(s.window);

    s.mainContext = SDL_GL_CreateContext(s.window);
    if (s.mainContext == nullptr || !SDL_GL_MakeCurrent(s.window, s.mainContext)) {
        logMessage(kLogError, "HOST", "OpenGL 3.3 context creation failed: %s", SDL_GetError());
        releaseWindow();
        return false;
    }
    if (!loadGlFunctions()) {
        releaseWindow();
        return false;
    }
    logMessage(kLogInfo, "HOST", "OpenGL %s / %s",
               reinterpret_cast<const char*>(glGetString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // Until the game's first frame the window would show whatever was on screen before it.
    int w = 0, h = 0;
    windowPixelSize(&w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(s.window);

    applyDisplayMode();
    loadKeyBindings();
    if (!initImGui()) {
        releaseWindow();
        return false;
    }

    if (std::getenv("KT2_SYNC_PRESENT") != nullptr) return true;

    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s.sharedContext = SDL_GL_CreateContext(s.window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(s.window, s.mainContext);
    if (s.sharedContext == nullptr) {
        logMessage(kLogWarning, "HOST",
                   "no shared GL context (%s); presenting on the emulation thread", SDL_GetError());
        return true;
    }
    s.mailbox.reset();
    s.threaded = true;
    applyDisplayMode();
    static const bool exitHandled = (std::atexit(endPresentingAtExit), true);
    (void)exitHandled;
    s.presentEnded.store(false);
    s.presentThread = std::thread(presentThreadMain);
    logMessage(kLogInfo, "HOST", "presenting on a separate thread");
    return true;
}

void applyDisplayMode() {
    HostState& s = host();
    if (s.window == nullptr) return;
    switch (settings().WindowMode) {
    case 0:
        SDL_SetWindowFullscreen(s.window, false);
        break;
    case 1:
        SDL_SetWindowFullscreenMode(s.window, nullptr);
        SDL_SetWindowFullscreen(s.window, true);
        break;
    case 2:
        if (const SDL_DisplayMode* mode =
                SDL_GetDesktopDisplayMode(SDL_GetDisplayForWindow(s.window))) {
            SDL_SetWindowFullscreenMode(s.window, mode);
        }
        SDL_SetWindowFullscreen(s.window, true);
        break;
    default:
        break;
    }
    std::uint32_t request = settings().VSync ? 1 : 0;
    s.vsyncRequest.exchange(request);
    // The present thread applies the request to its own context before its next swap.
    SDL_GL_SetSwapInterval(s.threaded ? 0 : static_cast<int>(request));
}

std::uint32_t frameTarget() {
    HostState& s = host();
    if (!s.threaded) return 0;
    int w = 0, h = 0;
    slotSize(w, h);
    waitAndDelete(s.mailbox.takeRenderFence());

    PresentSlot& slot = s.slots[s.mailbox.renderIndex()];
    if (slot.texture != 0 && slot.width == w && slot.height == h) return slot.fbo;

    GLint boundTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    if (slot.texture == 0) glGenTextures(1, &slot.texture);
    glBindTexture(GL_TEXTURE_2D, slot.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    if (slot.fbo == 0) glGenFramebuffers(1, &slot.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot.texture, 0);
    slot.width = w;
    slot.height = h;
    return slot.fbo;
}

void endFrame() {
    HostState& s = host();
    if (s.window == nullptr) return;
    if (!s.threaded) {
        int w = 0, h = 0;
        windowPixelSize(&w, &h);
        presentCheck(w, h);
        SDL_GL_SwapWindow(s.window);
        s.swapCounter.fetch_add(1);
        return;
    }
    frameTarget();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    deleteFences(s.mailbox.finishFrame(fence));
}

void windowPixelSize(int* width, int* height) {
    int w = 0, h = 0;
    if (host().window != nullptr) SDL_GetWindowSizeInPixels(host().window, &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

SDL_Window* window() { return host().window; }

bool presentsOnThread() { return host().threaded; }

std::uint32_t swapCount() { return host().swapCounter.load(); }

void setGameFps(float fps) { host().gameFps = fps; }

float gameFps() { return host().gameFps; }

void setWindowIcon(const std::vector<std::uint8_t>& png) {
    SDL_Window* w = host().window;
    if (png.empty() || w == nullptr) return;
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    if (!decodePng(png.data(), png.size(), 4096, rgba, width, height)) return;
    // Centred on a transparent square, so the icon keeps its proportions.
    const int side = std::max(width, height);
    std::vector<std::uint8_t> square(static_cast<size_t>(side) * static_cast<size_t>(side) * 4, 0);
    const int x0 = (side - width) / 2, y0 = (side - height) / 2;
    for (int y = 0; y < height; ++y) {
        std::memcpy(&square[(static_cast<size_t>(y0 + y) * side + x0) * 4],
                    &rgba[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
    }
    SDL_Surface* surface =
        SDL_CreateSurfaceFrom(side, side, SDL_PIXELFORMAT_RGBA32, square.data(), side * 4);
    if (surface == nullptr) return;
    SDL_SetWindowIcon(w, surface);
    SDL_DestroySurface(surface);
}

void shutdown() {
    HostState& s = host();
    if (s.threaded) {
        s.mailbox.stop();
        if (s.presentThread.joinable()) s.presentThread.join();
        SDL_GL_MakeCurrent(s.window, s.mainContext);
        deleteFences(s.mailbox.takeAllFences());
        for (PresentSlot& slot : s.slots) {
            if (slot.fbo != 0) glDeleteFramebuffers(1, &slot.fbo);
            if (slot.texture != 0) glDeleteTextures(1, &slot.texture);
            slot = PresentSlot{};
        }
        SDL_GL_DestroyContext(s.sharedContext);
        s.sharedContext = nullptr;
        s.threaded = false;
    }
    releaseWindow();
    s.swapCounter.store(0);
}

void presentThreadMain() {
    HostState& s = host();
    SDL_GL_MakeCurrent(s.window, s.sharedContext);
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    int appliedInterval = -100;

    int slotIndex = 0;
    PresentMailbox::Fence fence = nullptr;
    while (s.mailbox.waitForReady(slotIndex, fence)) {
        waitAndDelete(fence);
        int request = static_cast<int>(s.vsyncRequest.load());
        if (request != appliedInterval) {
            SDL_GL_SetSwapInterval(request);
            appliedInterval = request;
        }
        // SDL answers the window's size on the main thread only: the slot has the size the
        // emulation thread read there for this frame, and a resize shows with the next frame.
        const PresentSlot& slot = s.slots[slotIndex];
        const int w = slot.width, h = slot.height;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               slot.texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        presentCheck(w, h);
        GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        s.mailbox.storeFence(slotIndex, done);
        SDL_GL_SwapWindow(s.window);
        s.swapCounter.fetch_add(1);
    }
    glDeleteFramebuffers(1, &readFbo);
    SDL_GL_MakeCurrent(s.window, nullptr);
    s.presentEnded.store(true);
}

} // namespace kt2rt::host

// Frames per second of the present path: the emulation thread clears each frame and hands it on
// with endFrame, synchronously (it swaps itself) or through the mailbox to the present thread,
// at 480x272 and 1920x1080. "frames" counts endFrame calls, "swaps" what reached the window.
// Run it on a display at least 1920x1080, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/present_bench
#include <SDL3/SDL.h>

#include <cstdio>

#include "runtime/core/clock.h"
#include "runtime/core/log.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace {

using namespace kt2rt::host;

struct Rate {
    double frames = 0;
    double swaps = 0;
};

Rate measure(int width, int height, bool threaded) {
    if (threaded) {
        SDL_unsetenv_unsafe("KT2_SYNC_PRESENT");
    } else {
        SDL_setenv_unsafe("KT2_SYNC_PRESENT", "1", 1);
    }
    settings() = GameSettings{};
    settings().WindowWidth = width;
    settings().WindowHeight = height;
    settings().VSync = false;
    if (!init("present bench")) return {};
    int w = 0, h = 0;
    windowPixelSize(&w, &h);
    if (w != width || h != height) std::printf("  (window is %dx%d)\n", w, h);

    auto frame = [&](int n) {
        glBindFramebuffer(GL_FRAMEBUFFER, frameTarget());
        glViewport(0, 0, w, h);
        glClearColor(static_cast<float>(n % 256) / 255.0f, 0.3f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        endFrame();
    };
    for (int n = 0; n < 30; ++n) frame(n); // warm up
    const std::uint32_t swaps0 = swapCount();
    const std::uint64_t start = kt2rt::nowMicros();
    int frames = 0;
    while (kt2rt::nowMicros() - start < 2000000) frame(frames++);
    const double seconds = static_cast<double>(kt2rt::nowMicros() - start) / 1e6;
    const Rate r{frames / seconds, (swapCount() - swaps0) / seconds};
    shutdown();
    return r;
}

} // namespace

int main() {
    kt2rt::setLogLevel(kt2rt::kLogWarning);
    const int sizes[][2] = {{480, 272}, {1920, 1080}};
    for (const auto& size : sizes) {
        const Rate sync = measure(size[0], size[1], false);
        const Rate threaded = measure(size[0], size[1], true);
        std::printf(
            "%4dx%-4d synchronous: %7.1f frames/s %7.1f swaps/s | threaded: %7.1f frames/s %7.1f swaps/s"
            " | threaded/synchronous frames %.2fx\n",
            size[0], size[1], sync.frames, sync.swaps, threaded.frames, threaded.swaps,
            sync.frames > 0 ? threaded.frames / sync.frames : 0.0);
    }
    return 0;
}

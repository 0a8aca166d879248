// Render-target binding at a high render scale with MSAA, the way the game runs: the demo disc's
// cube scene drawn into two framebuffers in turn, each frame presented through the host window
// (with its present thread) with FXAA, and no glFinish between frames, so that a wait for the
// rasteriser lands wherever our code first meets it. Reports per frame the time spent inside
// render-target binding (the draw set-up's fb statistic), inside presentation, and the whole
// frame. Needs a display. Goal at scale 4 with MSAA 4: binding under 1 ms a frame.
// Usage: render_target_bench [frames [scale [msaa]]]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/display/cube_scene_runner.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/presentation.h"
#include "runtime/gpu/renderer.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace {

namespace g = kt2rt::gpu;
using Clock = std::chrono::steady_clock;

constexpr u32 kSecondFramebuffer = 0x88000;

// One game frame: the cube drawn into the framebuffer not shown, which is then latched and
// presented at the vblank.
void frame(int i, float angle) {
    const u32 fb = (i & 1) != 0 ? kSecondFramebuffer : 0;
    kt2test::runCubeFrame(angle, fb);
    g::latchFramebuffer(0x04000000 + fb, 512, 3);
    g::vblankFrame();
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 4;
    const int msaa = argc > 3 ? std::atoi(argv[3]) : 4;
    kt2rt::setLogLevel(kt2rt::kLogWarning);
    if (!kt2rt::reserveGuestMemory()) {
        std::fprintf(stderr, "no guest memory\n");
        return 1;
    }
    GameSettings& settings = kt2rt::host::settings();
    settings = GameSettings{};
    settings.InternalScale = scale;
    settings.MSAA = msaa;
    settings.FXAA = true;
    settings.VSync = false;
    settings.WindowWidth = 960;
    settings.WindowHeight = 544;
    if (!kt2rt::host::init("render target bench")) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    g::rendererInit();
    kt2test::placeCubeScene();

    float angle = 0;
    for (int i = 0; i < 6; ++i) frame(i, angle += 0.02f);
    g::gpuStats = {};
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) frame(i, angle += 0.02f);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("cube scene at scale %d (%d x %d), MSAA %d, FXAA, presented, %d frames (%s)\n",
                scale, 480 * scale, 272 * scale, msaa, frames,
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("  render-target binding %8.3f ms per frame\n", g::gpuStats.fbUs / 1e3 / frames);
    std::printf("  presentation          %8.3f ms per frame\n",
                g::gpuStats.presentUs / 1e3 / frames);
    std::printf("  whole frame           %8.3f ms per frame\n", seconds * 1e3 / frames);
    g::rendererShutdown();
    kt2rt::host::shutdown();
    return 0;
}

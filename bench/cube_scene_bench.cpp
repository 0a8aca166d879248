// Frame time of the demo disc's cube scene on the machine's OpenGL (llvmpipe under Xvfb in CI):
// the demo's own display list for each frame run through the command interpreter, transformed,
// lit, textured and drawn into its render target at render scale 1 and 4, with glFinish waiting
// for the rasteriser. Our CPU time (interpreter, vertex work, draw set-up, GL calls) is shown
// apart from the wait. Needs a display. Goal at scale 1: under 8 ms a frame.
// Usage: cube_scene_bench [frames [scale...]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gl_window.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/display/cube_scene_runner.h"
#include "runtime/gpu/gl_draw_backend.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/render_target.h"
#include "runtime/host/settings.h"

namespace {

namespace g = kt2rt::gpu;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct FrameTimes {
    double cpu = 0, gl = 0;
};

// Mean times of frames frames at the render scale, after a few to warm the caches.
FrameTimes measure(int scale, int frames) {
    kt2rt::host::settings().InternalScale = scale;
    g::resetRenderTargetsForTesting();
    float angle = 0;
    for (int i = 0; i < 5; ++i) kt2test::runCubeFrame(angle += 0.02f);
    glFinish();
    FrameTimes t;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        kt2test::runCubeFrame(angle += 0.02f, (i & 1) != 0 ? 0x88000 : 0);
        const auto t1 = Clock::now();
        glFinish();
        const auto t2 = Clock::now();
        t.cpu += seconds(t0, t1);
        t.gl += seconds(t1, t2);
    }
    t.cpu /= frames;
    t.gl /= frames;
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    kt3bench::GlWindow window("cube scene bench");
    if (!window.ready()) return 1;
    if (!kt2rt::reserveGuestMemory()) {
        std::fprintf(stderr, "no guest memory\n");
        return 1;
    }
    g::initDrawPath();
    g::installGlDrawing();
    g::buildDirtyTable();
    g::resetGeState();
    kt2test::placeCubeScene();

    std::printf(
        "demo cube scene (12 lit, textured triangles on a cleared 480 x 272 frame), %d frames (%s)\n",
        frames, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // Render scales from the command line after the frame count; 1 and 4 by default.
    std::vector<int> scales;
    for (int i = 2; i < argc; ++i) scales.push_back(std::atoi(argv[i]));
    if (scales.empty()) scales = {1, 4};
    for (int scale : scales) {
        const FrameTimes t = measure(scale, frames);
        std::printf("  scale %d (%4d x %4d)  our CPU %6.3f ms  GL wait %6.3f ms  frame %6.3f ms\n",
                    scale, 480 * scale, 272 * scale, t.cpu * 1e3, t.gl * 1e3, (t.cpu + t.gl) * 1e3);
    }
    g::uninstallGlDrawing();
    g::resetRenderTargetsForTesting();
    g::releaseDrawPath();
    return 0;
}

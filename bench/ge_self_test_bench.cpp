// Frames per second of the GE self-test scenes through the whole GE path (list queue,
// interpreter, vertices, curved surfaces, transfers, palettes, textures and the GL draw path) at
// internal scale 1 on the machine's OpenGL (llvmpipe under Xvfb). Each frame rebuilds the scene's
// list, runs it to its end and waits for GL. Needs a display.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gl_window.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_self_test.h"
#include "runtime/gpu/gl_draw_backend.h"
#include "runtime/gpu/render_target.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"

namespace {

namespace g = kt2rt::gpu;
using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    kt3bench::GlWindow window("ge self-test bench");
    if (!window.ready() || !kt2rt::reserveGuestMemory()) return 1;
    kt2rt::host::settings().InternalScale = 1;
    g::initGe();
    g::initDrawPath();
    g::installGlDrawing();

    std::printf("GE self-test scenes at scale 1, %d frames each (%s)\n", frames,
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    for (int scene = 1; scene <= 4; ++scene) {
        double seconds = 0;
        for (int f = -2; f < frames; ++f) { // two frames to warm the caches
            const auto t0 = Clock::now();
            g::buildSelfTestScene(scene);
            g::listEnqueue(g::kSelfTestListAddress, 0, 0xFFFFFFFF, 0, false);
            g::drawSync(0);
            g::flushBatch();
            glFinish();
            if (f >= 0) seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        std::printf("  scene%d  %7.2f ms per frame  %7.1f frames/s\n", scene,
                    seconds / frames * 1e3, frames / seconds);
    }
    g::uninstallGlDrawing();
    g::resetRenderTargetsForTesting();
    g::releaseDrawPath();
    return 0;
}

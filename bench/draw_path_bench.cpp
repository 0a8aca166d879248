// Triangles per second through the GL draw path on the machine's OpenGL (llvmpipe under Xvfb in
// CI): batches of small triangles filled, merged and flushed into a 480 x 272 target. Our CPU time
// (filling the batch, state checks, mapping and copying, the GL calls themselves) is measured
// apart from the GL time (glFinish waiting for the rasteriser). Needs a display.
// Usage: draw_path_bench [triangles per frame [triangles per batch, 0: one batch a frame]]
// Goals: our CPU time at most 0.3 us a triangle in batches of 64, 0.1 us in long batches.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gl_window.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/draw_registers.h"
#include "runtime/gpu/draw_state.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/host/gl_functions.h"

namespace {

namespace g = kt2rt::gpu;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char** argv) {
    const unsigned triangles = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    const unsigned batch = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 64;
    const unsigned run = batch == 0 ? triangles : batch;
    const int frames = 30;
    kt3bench::GlWindow window("ge draw bench");
    if (!window.ready()) return 1;
    GLuint fbo = 0;
    GLuint rb[2] = {};
    glGenRenderbuffers(2, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 480, 272);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 480, 272);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
    glViewport(0, 0, 480, 272);
    g::initDrawPath();
    g::setDrawTarget(true, 1.0f);

    // Alpha blending and a depth test, as a 3D scene draws; two states alternate every batch of
    // triangles so that batches split as they do in a game.
    kt2test::setDrawRegisters({{0x21, 1}, {0xDF, 0x32}, {0x23, 1}, {0xDE, 7}});
    g::DrawState states[2];
    g::buildDrawState(states[0], 0, g::DrawInputs{});
    kt2test::setGeRegister(0x22, 1);
    kt2test::setGeRegister(0xDB, 6 | 0x10 << 8 | 0xFF << 16);
    g::buildDrawState(states[1], 0, g::DrawInputs{});

    double cpu = 0;
    double gl = 0;
    const u64 callsBefore = g::drawCallCount();
    for (int f = 0; f < frames; ++f) {
        auto t0 = Clock::now();
        for (unsigned t = 0; t < triangles; ++t) {
            g::setDrawState(states[(t / run) & 1]);
            g::BatchVertex* v = g::allocBatch(3);
            float x = ((t * 37) % 460) / 240.0f - 1.0f;
            float y = ((t * 11) % 250) / 136.0f - 1.0f;
            const float xy[3][2] = {{x, y}, {x + 0.08f, y}, {x, y + 0.12f}};
            for (int i = 0; i < 3; ++i)
                v[i] = g::BatchVertex{{xy[i][0], xy[i][1], 0.5f, 1}, {0, 0, 1},
                                      {static_cast<u8>(t), 128, 200, 160}, {0, 0, 0, 255}};
        }
        g::flushBatch();
        auto t1 = Clock::now();
        glFinish();
        auto t2 = Clock::now();
        cpu += seconds(t0, t1);
        gl += seconds(t1, t2);
    }
    const double total = double(triangles) * frames;
    std::printf("GE draw path, %u small triangles per frame in batches of %u, %d frames (%s)\n", triangles,
                run, frames, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("  our CPU time      %7.2f ms per frame  %8.2f M triangles/s  %6.3f us per triangle\n",
                cpu / frames * 1e3, total / cpu / 1e6, cpu / total * 1e6);
    std::printf("  GL (glFinish)     %7.2f ms per frame\n", gl / frames * 1e3);
    std::printf("  together          %7.2f ms per frame  %8.2f M triangles/s, %llu draw calls per frame\n",
                (cpu + gl) / frames * 1e3, total / (cpu + gl) / 1e6,
                static_cast<unsigned long long>((g::drawCallCount() - callsBefore) / frames));
    g::releaseDrawPath();
    return 0;
}

// Triangles per second through the GL draw path on the machine's OpenGL (llvmpipe under Xvfb in
// CI): batches of small triangles filled, merged and flushed into a 480 x 272 target. The time
// to fill and flush a frame (our code and the GL calls it makes) is measured apart from the GL
// time (glFinish waiting for the rasteriser), and split into the part spent inside GL calls
// (llvmpipe transforms and bins the vertices inside glDrawArrays, on our thread) and the rest,
// which is ours; a second pass skips the draws and uploads to show our thread's CPU time alone.
// Rounds of both passes alternate; each figure is their median. Needs a display.
// Usage: draw_path_bench [triangles per frame [triangles per batch, 0: one batch a frame [rounds
// [textured | mixed]]]]: "textured" draws every batch with one textured state and flushes it, as
// list ends, syncs and texture uploads do, instead of alternating two states; "mixed" alternates
// a textured and an untextured state.
// Goals: at most 0.3 us a triangle in batches of 64, 0.1 us in long batches.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_call_timer.h"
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

// Seconds of one pass of frames, each summed over the frames.
struct Pass {
    double fill = 0;     // filling and flushing the batches (wall)
    double cpu = 0;      // the same on our thread's CPU clock
    double inGl = 0;     // inside GL calls
    double inDraw = 0;   // of that, inside glDrawArrays
    double inUpload = 0; // and inside glBufferData
    double finish = 0;   // glFinish
    double calls = 0;    // GL calls
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Field>
double medianOf(const std::vector<Pass>& passes, Field field) {
    std::vector<double> v;
    for (const Pass& p : passes) v.push_back(p.*field);
    return median(v);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned triangles =
        argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    const unsigned batch =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 64;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const bool textured = argc > 4 && std::strcmp(argv[4], "textured") == 0;
    const bool mixed = argc > 4 && std::strcmp(argv[4], "mixed") == 0;
    const unsigned run = batch == 0 ? triangles : batch;
    const int frames = 8;
    kt3bench::GlWindow window("ge draw bench");
    if (!window.ready()) return 1;
    kt3bench::installGlCallTimer();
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
    GLuint texture = 0;
    if (textured || mixed) {
        const u32 texels[16] = {};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        g::resetDrawShadow();
        if (textured) {
            states[0].texture = texture;
            states[1] = states[0];
        } else {
            states[1].texture = texture;
        }
    }

    auto pass = [&](bool skip) {
        kt3bench::skipGlDraws(skip);
        Pass p;
        for (int f = 0; f < frames; ++f) {
            kt3bench::resetGlCallTime();
            const double c0 = kt3bench::threadCpuSeconds();
            const auto t0 = Clock::now();
            for (unsigned t = 0; t < triangles; ++t) {
                if (textured && t % run == 0) g::flushBatch();
                g::setDrawState(states[(t / run) & 1]);
                g::BatchVertex* v = g::allocBatch(3);
                float x = ((t * 37) % 460) / 240.0f - 1.0f;
                float y = ((t * 11) % 250) / 136.0f - 1.0f;
                const float xy[3][2] = {{x, y}, {x + 0.08f, y}, {x, y + 0.12f}};
                for (int i = 0; i < 3; ++i)
                    v[i] = g::BatchVertex{{xy[i][0], xy[i][1], 0.5f, 1},
                                          {0, 0, 1},
                                          {static_cast<u8>(t), 128, 200, 160},
                                          {0, 0, 0, 255}};
            }
            g::flushBatch();
            const auto t1 = Clock::now();
            p.cpu += kt3bench::threadCpuSeconds() - c0;
            p.inGl += kt3bench::glCallSeconds();
            p.inDraw += kt3bench::glDrawSeconds();
            p.inUpload += kt3bench::glUploadSeconds();
            p.calls += static_cast<double>(kt3bench::glCallCount());
            glFinish();
            p.finish += seconds(t1, Clock::now());
            p.fill += seconds(t0, t1);
        }
        kt3bench::skipGlDraws(false);
        return p;
    };

    pass(false); // warm-up: shader variants, buffer storage
    std::vector<Pass> drawn, skipped;
    const u64 callsBefore = g::drawCallCount();
    for (int r = 0; r < rounds; ++r) {
        drawn.push_back(pass(false));
        skipped.push_back(pass(true));
    }
    const double drawCalls = double(g::drawCallCount() - callsBefore) / (2.0 * rounds * frames);
    const double fill = medianOf(drawn, &Pass::fill);
    const double cpu = medianOf(drawn, &Pass::cpu);
    const double inGl = medianOf(drawn, &Pass::inGl);
    const double inDraw = medianOf(drawn, &Pass::inDraw);
    const double inUpload = medianOf(drawn, &Pass::inUpload);
    std::vector<double> outside;
    for (const Pass& p : drawn) outside.push_back(p.fill - p.inGl);
    const double ours = median(outside);
    const double skippedCpu = medianOf(skipped, &Pass::cpu);
    const double finish = medianOf(drawn, &Pass::finish);
    const double calls = medianOf(drawn, &Pass::calls);

    const double total = double(triangles) * frames;
    const double us = 1e6 / total;
    const char* kind = textured ? " (one textured state)"
                       : mixed  ? " (textured and untextured)"
                                : "";
    std::printf(
        "GE draw path, %u small triangles per frame in batches of %u%s, %d frames, median of %d rounds (%s)\n",
        triangles, run, kind, frames, rounds,
        reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf(
        "  our CPU time      %7.2f ms per frame  %8.2f M triangles/s  %6.3f us per triangle\n",
        fill / frames * 1e3, total / fill / 1e6, fill * us);
    std::printf("    thread CPU                                            %6.3f us per triangle\n",
                cpu * us);
    std::printf("    inside GL calls                                       %6.3f us per triangle"
                " (draws %.3f, uploads %.3f; %.0f calls a frame)\n",
                inGl * us, inDraw * us, inUpload * us, calls / frames);
    std::printf("    outside GL calls (our code)                           %6.3f us per triangle\n",
                ours * us);
    std::printf("    thread CPU, draws and uploads skipped                 %6.3f us per triangle\n",
                skippedCpu * us);
    std::printf("  GL (glFinish)     %7.2f ms per frame\n", finish / frames * 1e3);
    std::printf(
        "  together          %7.2f ms per frame  %8.2f M triangles/s, %.0f draw calls per frame\n",
        (fill + finish) / frames * 1e3, total / (fill + finish) / 1e6, drawCalls);
    g::releaseDrawPath();
    if (texture != 0) glDeleteTextures(1, &texture);
    return 0;
}

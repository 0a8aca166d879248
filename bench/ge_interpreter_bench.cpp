// Commands per second of the GE interpreter, through sceGe_user's enqueue path: a list of state
// commands (changing register words with their dirty bits, matrix data, addresses) and a list of
// PRIM commands handed to a counting draw recorder; beside them a plain loop that only reads the
// same words, as the floor of what any interpreter pays per word.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "best_time.h"
#include "psp_recomp.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"

namespace {

namespace g = kt2rt::gpu;

constexpr u32 kStateList = 0x08900000;
constexpr u32 kDrawList = 0x08D00000;
constexpr int kRounds = 7;

u32 cmd(u32 c, u32 a) { return c << 24 | (a & 0xFFFFFF); }

// Writes the words followed by FINISH, END.
void writeList(u32 address, const std::vector<u32>& words) {
    std::memcpy(kt2rt::guestPointer(address), words.data(), words.size() * 4);
    const u32 tail[2] = {cmd(0x0F, 0), cmd(0x0C, 0)};
    std::memcpy(kt2rt::guestPointer(address + u32(words.size()) * 4), tail, 8);
}

template <typename Body>
double bestSeconds(Body body) {
    return kt3bench::bestSeconds(kRounds, body);
}

double runList(u32 address) {
    return bestSeconds([address] {
        g::listEnqueue(address, 0, 0xFFFFFFFF, 0, false);
        g::drawSync(0);
    });
}

} // namespace

int main(int argc, char** argv) {
    u32 words = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    words = std::clamp<u32>(words, 16, 1u << 20);
    if (!kt2rt::reserveGuestMemory()) {
        std::fprintf(stderr, "no guest memory\n");
        return 1;
    }
    g::initGe();
    g::DrawRecorder recorder(false);
    g::setDrawBackend(&recorder);

    // State commands as a game's lists mix them: render state that changes every few words,
    // vertex addresses and types, viewport floats, world matrix data.
    std::vector<u32> state;
    state.reserve(words);
    for (u32 i = 0; state.size() < words; ++i) {
        state.push_back(cmd(0x12, 0x11C + (i & 1)));     // vertex type
        state.push_back(cmd(0x01, 0x900000 + 0x40 * i)); // vertex address
        state.push_back(cmd(0x22, i & 1));               // blend enable
        state.push_back(cmd(0x42, 0x43F000));            // viewport x scale
        state.push_back(cmd(0x3A, 0));                   // world matrix number
        for (u32 m = 0; m < 12; ++m) state.push_back(cmd(0x3B, 0x3F8000 + m));
        state.push_back(cmd(0xD4, i & 0x3FF));    // scissor
        state.push_back(cmd(0xC9, (i >> 1) & 7)); // texture function
    }
    state.resize(words);
    writeList(kStateList, state);

    std::vector<u32> draws(words, cmd(0x04, 0x30003)); // PRIM: 3 vertices of triangles
    writeList(kDrawList, draws);

    double readOnly = bestSeconds([words] {
        u32 sum = 0;
        for (u32 i = 0; i < words; ++i) {
            u32 w;
            std::memcpy(&w, kt2rt::guestPointer(kStateList + 4 * i), 4);
            sum += w;
        }
        asm volatile("" : : "r"(sum));
    });
    double stateSeconds = runList(kStateList);
    recorder.clear();
    double drawSeconds = runList(kDrawList);
    u64 prims = recorder.count(g::DrawCallKind::Prim);

    double n = words + 2.0;
    std::printf("GE interpreter, %u-word lists, best of %d runs\n", words, kRounds);
    std::printf("  reading the words only   %8.1f M words/s\n", n / readOnly / 1e6);
    std::printf(
        "  state commands           %8.1f M commands/s  (%.2fx the read-only loop's time)\n",
        n / stateSeconds / 1e6, stateSeconds / readOnly);
    std::printf(
        "  PRIM commands, recorded  %8.1f M commands/s  (%.2fx; %llu recorded in the last run)\n",
        n / drawSeconds / 1e6, drawSeconds / readOnly,
        static_cast<unsigned long long>(prims / kRounds));
    g::setDrawBackend(nullptr);
    return 0;
}

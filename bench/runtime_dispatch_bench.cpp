// What a guest call costs: psp_hle_call to hleReturnZero, psp_call_indirect to a trivial function
// and a direct generated call, in nanoseconds per call, measured side by side.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kt2_runtime.h"
#include "psp_recomp.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "synthetic_image.h"

extern "C" {
// These need C linkage because their definitions are compiled as C. The three loops live on that
// side too, so each measurement crosses into C once per round, not once per call.
void bench_trivial(PspContext* c);
void bench_direct(PspContext* c, u32 n);
void bench_indirect(PspContext* c, u32 n, u32 target);
void bench_hle(PspContext* c, u32 n, u32 index);
}

namespace {

constexpr u32 kTrivialAddress = 0x08804000;
constexpr int kRounds = 7;

// Times whole rounds and divides by the count, so the clock reads and the lambda are spread over
// all the calls. The fastest round wins, since interference from the machine can only add time.
// calls must not be zero.
template <typename Loop>
double nanosPerCall(u32 calls, Loop loop) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        loop(calls);
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / calls);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    u32 calls = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 20000000;
    // strtoul returns 0 for text that is not a number, and a zero count would make the division
    // per call meaningless.
    if (calls == 0) calls = 1;

    const PspFuncEntry funcs[] = {{kTrivialAddress, 8, bench_trivial}};
    // Entry 0 is the index bench_hle is given below. The zero entry after it is not counted in the
    // importCount of 1.
    const PspImportEntry imports[] = {{"SysMemUserForUser", 0x1B4217BC, 0x08900000}, {0, 0, 0}};
    bench::installSyntheticImage(funcs, 1, imports, 1);
    // With any other handler bound, the third figure would include that handler's own work instead
    // of the bare dispatch cost.
    if (kt2rt::hleBinding(0)->function->handler != kt2rt::hleReturnZero) {
        std::fprintf(stderr, "import not bound to hleReturnZero\n");
        return 1;
    }

    PspContext c{};
    double direct = nanosPerCall(calls, [&](u32 n) { bench_direct(&c, n); });
    double indirect = nanosPerCall(calls, [&](u32 n) { bench_indirect(&c, n, kTrivialAddress); });
    double hle = nanosPerCall(calls, [&](u32 n) { bench_hle(&c, n, 0); });

    std::printf("%u calls per round, best of %d rounds\n", calls, kRounds);
    std::printf("%-40s %8.2f ns/call  x%.2f\n", "direct generated call", direct, 1.0);
    std::printf("%-40s %8.2f ns/call  x%.2f\n", "psp_call_indirect -> trivial function", indirect,
                indirect / direct);
    std::printf("%-40s %8.2f ns/call  x%.2f\n", "psp_hle_call -> hleReturnZero", hle, hle / direct);
    return 0;
}

// A long session's short-lived threads: a guest thread creates, starts, waits for and deletes a
// worker 20,000 times, once deleting it with sceKernelDeleteThread and once letting the worker
// end itself with sceKernelExitDeleteThread. Every 1,000 cycles it prints their time, the size
// of the kernel's object table and the process's peak memory; the last thousand should cost what
// the first did.
//
// The guest functions are host functions in a synthetic image, and every library call goes
// through psp_hle_call as recompiled code makes it.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "child_usage.h"
#include "psp_recomp.h"
#include "runtime/core/guest_memory.h"
#include "runtime/kernel/kernel_object.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"
#include "synthetic_image.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kMainEntry = 0x08804000;
constexpr u32 kWorkerEntry = 0x08804100;
constexpr u32 kName = 0x08A00000;
constexpr u32 kCycles = 20000;
constexpr u32 kBlock = 1000;

// Import indices, in the order of the import table below.
enum Import : u32 { kCreate, kStart, kWaitEnd, kDelete, kExit, kExitDelete };

const PspImportEntry kImports[] = {
    {"ThreadManForUser", 0x446D8DE6, 0x08900000}, // sceKernelCreateThread
    {"ThreadManForUser", 0xF475845D, 0x08900008}, // sceKernelStartThread
    {"ThreadManForUser", 0x278C0DF5, 0x08900010}, // sceKernelWaitThreadEnd
    {"ThreadManForUser", 0x9FA03CD3, 0x08900018}, // sceKernelDeleteThread
    {"ThreadManForUser", 0xAA73C935, 0x08900020}, // sceKernelExitThread
    {"ThreadManForUser", 0x809CE29B, 0x08900028}, // sceKernelExitDeleteThread
};

struct Block {
    double ms;
    size_t objects;
    long peakKb;
};

bool workerDeletesItself = false;
bool failed = false;
std::vector<Block> blocks;

u32 hle(PspContext* c, Import import, std::initializer_list<u32> args) {
    u32 reg = 4;
    for (u32 a : args) c->r[reg++] = a;
    psp_hle_call(c, import);
    return c->r[2];
}

void expect(bool ok, const char* what, u32 v0) {
    if (ok || failed) return;
    std::fprintf(stderr, "%s failed: %08x\n", what, v0);
    failed = true;
}

void workerBody(PspContext* c) { hle(c, workerDeletesItself ? kExitDelete : kExit, {3}); }

void mainBody(PspContext* c) {
    auto start = std::chrono::steady_clock::now();
    for (u32 i = 1; i <= kCycles && !failed; ++i) {
        // Less urgent than this thread: it runs once this thread waits for it.
        u32 uid = hle(c, kCreate, {kName, kWorkerEntry, 0x30, 0x1000, 0, 0});
        expect(uid < 0x80000000, "sceKernelCreateThread", uid);
        u32 v0 = hle(c, kStart, {uid, 0, 0});
        expect(v0 == 0, "sceKernelStartThread", v0);
        v0 = hle(c, kWaitEnd, {uid, 0});
        expect(v0 == 3, "sceKernelWaitThreadEnd", v0);
        if (!workerDeletesItself) {
            v0 = hle(c, kDelete, {uid});
            expect(v0 == 0, "sceKernelDeleteThread", v0);
        }
        if (i % kBlock == 0) {
            auto now = std::chrono::steady_clock::now();
            blocks.push_back({std::chrono::duration<double, std::milli>(now - start).count(),
                              k::objectTable().size(), bench::usageNow().selfPeakKb});
            start = std::chrono::steady_clock::now();
        }
    }
    k::requestExit(0);
    hle(c, kExit, {0});
}

void runPhase(bool deletesItself) {
    workerDeletesItself = deletesItself;
    blocks.clear();
    k::resetKernelForTesting(); // an empty kernel whose scheduler has not been asked to exit
    u32 main = k::createThread("main", kMainEntry, 0x20, 0x4000, 0, 0);
    k::startThread(main, 0, 0);
    k::runScheduler();
    if (failed || blocks.empty()) return;
    std::printf("\n%s: %u cycles of create, start, wait for the end%s\n",
                deletesItself ? "sceKernelExitDeleteThread" : "sceKernelDeleteThread", kCycles,
                deletesItself ? " (the worker deletes itself)" : ", delete");
    std::printf("%8s %14s %14s %14s\n", "cycles", "ms per 1000", "kernel objects", "peak RSS KB");
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::printf("%8zu %14.2f %14zu %14ld\n", (i + 1) * kBlock, blocks[i].ms, blocks[i].objects,
                    blocks[i].peakKb);
    }
    const Block& first = blocks.front();
    const Block& last = blocks.back();
    std::printf("last 1000 / first 1000: x%.2f time, %+zd objects, %+ld KB peak memory\n",
                last.ms / first.ms, static_cast<ptrdiff_t>(last.objects - first.objects),
                last.peakKb - first.peakKb);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Freed threads would wait in the sanitizer's quarantine and read as growth in the memory column.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

int main() {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: a sanitised build (quarantine off); measure Release for real figures\n");
#endif
    if (!kt2rt::reserveGuestMemory()) return 1;
    std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kName)), "worker");
    const PspFuncEntry funcs[] = {{kMainEntry, 0x100, mainBody}, {kWorkerEntry, 0x100, workerBody}};
    bench::installSyntheticImage(funcs, 2, kImports, static_cast<u32>(std::size(kImports)));
    k::initFibers();

    runPhase(false);
    if (!failed) runPhase(true);
    return failed ? 1 : 0;
}

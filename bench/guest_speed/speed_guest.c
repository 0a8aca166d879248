/* The guest side of guest_code_bench: runs the workload a few times, timing each kind of work
 * with the system clock, and prints "kind <k> <microseconds>" lines and the checksum. */
#include "psp_guest.h"
#include "guest_stdout.h"

#include "speed_work.h"

PSP_MODULE_INFO("speed", 0, 1, 0);

enum { kRounds = 5 };

static volatile u32 seed = 12345;

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    u32 sum = 0;
    for (int round = 0; round < kRounds; ++round) {
        sum = 0;
        for (u32 kind = 0; kind < KT3_SPEED_KINDS; ++kind) {
            /* Timers that fell due run after a library call has returned its result; the first
             * call lets them run, so they are not counted in the time of the work. */
            sceKernelGetSystemTimeLow();
            u32 start = sceKernelGetSystemTimeLow();
            sum = sum * 31u + speedWork(kind, seed);
            u32 took = sceKernelGetSystemTimeLow() - start;
            out("kind ");
            outDec((int)kind);
            say("", (int)took);
        }
    }
    out("checksum ");
    outHex(sum);
    endLine();
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x40000, 0);

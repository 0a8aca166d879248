/* A guest function that calls itself without end: the recompiled game must end with the crash
 * report that names it (the Windows game's crash test under wine builds a disc of it). */
#include "psp_guest.h"

PSP_MODULE_INFO("crash_recurse", 0, 1, 0);

int sceKernelExitGame(void);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

static volatile u32 depth;

/* The frame and the work after the call keep it from becoming a loop. */
__attribute__((noinline)) static u32 recurse(u32 n) {
    volatile u32 frame[64];
    frame[n & 63] = n;
    depth = n;
    return recurse(n + 1) + frame[n & 63];
}

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    depth = recurse(1);
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

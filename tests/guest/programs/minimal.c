/* The smallest guest program: a module that returns from module_start. Copy it to start one. */
#include "psp_guest.h"

PSP_MODULE_INFO("minimal", 0, 1, 0);

int sceKernelExitGame(void);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

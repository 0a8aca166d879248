/* The guest module around program.c: its imports and its entry point. */
#include "psp_guest.h"

PSP_MODULE_INFO("meaning", 0, 1, 0);

void emit(u32 value);
PSP_IMPORT(KT3Test, 0x00000001, emit);
u32 get_input(void);
PSP_IMPORT(KT3Test, 0x00000002, get_input);

u32 run_all(void);

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    return (int)run_all();
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

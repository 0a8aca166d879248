/* Calls into functions that read HI or LO before they write them (calls.s), each right after its
 * caller set the one it reads. Recompiled and run beside the stand-in runtime of the
 * recompiled-program test, which prints what emit gets. */
#include "psp_guest.h"

PSP_MODULE_INFO("hilo_calls", 0, 1, 0);

void emit(u32 value);
PSP_IMPORT(KT3Test, 0x00000001, emit);
u32 get_input(void);
PSP_IMPORT(KT3Test, 0x00000002, get_input);

u32 set_lo_and_call(u32 x);
u32 set_hi_and_call_middle(u32 x);

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    emit(set_lo_and_call(get_input()));        /* 1234 + 3 * 5 = 1249 */
    emit(set_hi_and_call_middle(get_input())); /* 1234 + 17 % 5 + 17 * 5 = 1321 */
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

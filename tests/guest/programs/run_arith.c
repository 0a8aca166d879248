/* Integer and floating-point arithmetic, printed; run whole by the launcher road test. */
#include "psp_guest.h"
#include "guest_stdout.h"

/* Computes one result per arithmetic operation and prints each as a labelled integer, so a run can
   be compared as text. The operands sit in volatile globals; module_start reads them, hands each
   result to say and leaves through sceKernelExitGame. Fractional results such as 1.75 are scaled
   before the cast to int, which would otherwise drop their digits. */
PSP_MODULE_INFO("run_arith", 0, 1, 0);

/* Inputs read from memory, so the compiler cannot fold the results. */
static volatile int a = 1000003, b = -37, c = 7;
static volatile u32 big = 0xF0000001u;
static volatile float x = 2.5f, y = -0.75f;

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    say("add", a + b);                                       /* 999966 */
    say("mul", a * c);                                       /* 7000021 */
    say("div", a / b);                                       /* -27027 */
    say("mod", a % b);                                       /* 4 */
    say("udiv", (int)(big / (u32)c));                        /* 575218834 */
    say("shift", (int)((u32)b >> 28) + (b >> 2) + (c << 3)); /* 15 - 10 + 56 = 61 */
    /* As signed values -37 < 7 holds and adds 1; as unsigned, -37 is 4294967259 and adds nothing. */
    say("less", (b < c) + 2 * ((u32)b < (u32)c));            /* 1 */
    say("fadd", (int)((x + y) * 1000.0f));                   /* 1750 */
    say("fmul", (int)(x * y * 1000.0f));                     /* -1875 */
    say("fdiv", (int)(x / y * 1000.0f));                     /* -3333 */
    say("fcmp", (x > y) + 2 * (y > x));                      /* 1 */
    say("ftoi", (int)(y * 10.0f) + (int)(float)c);           /* -7 + 7 = 0 */
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

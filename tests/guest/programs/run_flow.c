/* Memory, branches, a jump table, calls through pointers and recursion, printed; run whole by
 * the launcher road test. */
#include "psp_guest.h"
#include "guest_stdout.h"

/* Runs loops, a switch, a table of function pointers and a recursive function, and prints one
   total for each. The volatile seed of 5 feeds several indexes and operands, so those results have
   to be worked out at run time, and NOINLINE keeps the helpers as real calls. module_start goes
   through the checks in order and then exits the game. */
PSP_MODULE_INFO("run_flow", 0, 1, 0);

#define NOINLINE __attribute__((noinline))

static volatile u32 seed = 5;
static u8 bytes[16];
static u16 halves[4] = {0x8001, 0x7FFF, 0xFFFF, 2};
static signed char signedBytes[2] = {-2, 100};

NOINLINE static int pick(u32 n) {
    switch (n) { /* dense: a jump table */
    case 0:
        return 11;
    case 1:
        return 22;
    case 2:
        return 33;
    case 3:
        return 44;
    case 4:
        return 55;
    case 5:
        return 66;
    case 6:
        return 77;
    default:
        return -1;
    }
}

NOINLINE static int twice(int v) { return v * 2; }
NOINLINE static int negate(int v) { return -v; }
NOINLINE static int square(int v) { return v * v; }
static int (*const operations[3])(int) = {twice, negate, square};

NOINLINE static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    for (u32 i = 0; i < sizeof bytes; ++i) bytes[i] = (u8)(i * seed);
    u32 sum = 0;
    for (u32 i = 0; i < sizeof bytes; ++i) sum += bytes[i];
    say("bytes", (int)sum);                                              /* 5 * 120 = 600 */
    /* 0xFFFF read as a short is -1, so the total is 65535. */
    say("halves", (int)halves[0] + (short)halves[2] + (short)halves[1]); /* 32769 - 1 + 32767 */
    say("signed", signedBytes[0] + signedBytes[1]);                      /* 98 */
    int table = 0;
    /* Starting at 5 and wrapping at 9, the index takes each value from 0 to 8 once; 7 and 8 reach
       the default and add -1 each. */
    for (u32 i = 0; i < 9; ++i) table += pick((i + seed) % 9); /* 11+...+77 - 2 = 306 */
    say("switch", table);
    int through = 0;
    /* The calls run in the order square, twice, negate, and the total is 56. */
    for (u32 i = 0; i < 3; ++i) through += operations[(i + seed) % 3](7); /* 14 - 7 + 49 */
    say("pointers", through);
    say("fib", fib((int)seed * 3)); /* fib(15) = 610 */
    int loops = 0;
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 0) continue;
        if (i > 90) break;
        loops += i;
    }
    say("loops", loops); /* 1..90 without multiples of 3 = 4095 - 1395 = 2700 */
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

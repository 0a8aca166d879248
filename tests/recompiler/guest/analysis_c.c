/* What a compiler writes for the analysis to find: switch statements that become jump tables,
 * handlers reached only through function pointers, recursion, exports, calls through import
 * stubs, and a function that nothing references. */
#include "psp_guest.h"

/* Sends small integers through two switch statements, a table of function pointers and two kinds
   of recursion, and mixes the results into one sum. module_start reads up to 16 bytes of a file,
   passes visit to each as a callback, then runs command and classify twelve times. The exported
   function enters the same table and switch from outside. The volatile sink is shared by command,
   classify and visit, so the order of calls changes what case 9 of command returns. */
PSP_MODULE_INFO("analysis_c", 0, 1, 0);

int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, u32 size);
int sceIoClose(int fd);
void sceKernelExitGame(void);
PSP_IMPORT(IoFileMgrForUser, 0x109F50BC, sceIoOpen);
PSP_IMPORT(IoFileMgrForUser, 0x6A638D83, sceIoRead);
PSP_IMPORT(IoFileMgrForUser, 0x810C4BC3, sceIoClose);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

/* Being volatile, its stores cannot be dropped, so switch cases that return constants stay real
   code and cannot shrink to a table of values. */
volatile int sink;

static int __attribute__((noinline)) fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int __attribute__((noinline)) is_odd(unsigned n);
/* Mutual recursion that ends at 0: is_even(3) goes through is_odd(2) and is_even(1) to is_odd(0),
   which returns 0. */
int __attribute__((noinline)) is_even(unsigned n) { return n == 0 ? 1 : is_odd(n - 1); }
int __attribute__((noinline)) is_odd(unsigned n) { return n == 0 ? 0 : is_even(n - 1); }

static int __attribute__((noinline)) op_add(int a, int b) { return a + b; }
static int __attribute__((noinline)) op_sub(int a, int b) { return a - b; }
static int __attribute__((noinline)) op_xor(int a, int b) { return a ^ (b << 3); }
static int __attribute__((noinline)) op_fold(int a, int b) { return fib(a & 7) + b; }
/* Callers mask the index with 3, which keeps it within the four entries even for a negative
   argument. */
static int (*const ops[4])(int, int) = {op_add, op_sub, op_xor, op_fold};

int __attribute__((noinline)) command(int op, int x) {
    switch (op) {
    case 0:
        sink = x;
        return fib(x & 7);
    case 1:
        return is_even((unsigned)x) + 3;
    case 2:
        sink = x + 1;
        return ops[x & 3](x, 5);
    case 3:
        return is_odd((unsigned)x) * 9;
    case 4:
        sink = 4;
        break;
    case 5:
        return op_fold(x, x);
    case 6:
        sink = x ^ 6;
        return 6;
    case 7:
        return fib(x & 3) + is_even((unsigned)x);
    case 8:
        sink = -x;
        break;
    case 9:
        return sink + x;
    default:
        return -1;
    }
    return x;
}

/* A second table, with holes that lead to the default. */
static int __attribute__((noinline)) classify(int c) {
    /* The holes are b, e, h and i. 'f' is 102, so c & 5 is 4 and the result is fib(4) = 3. */
    switch (c) {
    case 'a':
        sink = 1;
        return 10;
    case 'c':
        return is_odd((unsigned)c) + 20;
    case 'd':
        sink = 2;
        return 30;
    case 'f':
        return fib(c & 5);
    case 'g':
        sink = c;
        return 50;
    case 'j':
        return command(c & 7, c);
    case 'k':
        sink = 3;
        return 70;
    default:
        return 0;
    }
}

static void __attribute__((noinline)) each(void (*fn)(int), int n) {
    for (int i = 0; i < n; ++i) fn(i);
}
static void __attribute__((noinline)) visit(int i) { sink += i; }

/* Called only from outside the module. */
int exported_sum(int a, int b) { return ops[a & 3](a, b) + command(b & 7, a); }
PSP_EXPORT_FUNCTION(AnalysisLib, 0x11111111, exported_sum);

/* Referenced by nothing: its code joins the function before it. */
int unreferenced(int x) { return x * 7 + 1; }

int module_start(int args, void* argp) {
    (void)argp;
    char buffer[16];
    int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/data.bin", 1, 0);
    sceIoRead(fd, buffer, sizeof buffer);
    sceIoClose(fd);
    each(visit, args);
    int sum = 0;
    /* i runs past the last case label, so command returns -1 for 10 and 11. */
    for (int i = 0; i < 12; ++i) sum += command(i, args) + classify(buffer[i & 15]);
    sum += ops[args & 3](sum, args);
    if (sum == 0) sceKernelExitGame();
    return sum;
}
PSP_MODULE_START(module_start);

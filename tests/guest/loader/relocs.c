/* Code and data whose relocations cover every kind a PRX uses: HI16/LO16 pairs (some of which
 * carry, see relocs_asm.s), 26-bit jumps and 32-bit data words (pointers, a jump table). */
#include "psp_guest.h"

PSP_MODULE_INFO("loader_relocs", 0, 1, 2);

int sceIoOpen(const char* path, int flags, int mode);
int sceIoClose(int fd);
int sceKernelExitGame(void);
PSP_IMPORT(IoFileMgrForUser, 0x109F50BC, sceIoOpen);
PSP_IMPORT(IoFileMgrForUser, 0x810C4BC3, sceIoClose);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

int carry_sum(void); /* relocs_asm.s */

static int counter = 3;
int table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
int* const table_pointer = &table[5];
static const char path[] = "disc0:/PSP_GAME/USRDIR/data.bin";
int (*const handlers[3])(int) = {0, 0, 0};

static int __attribute__((noinline)) step(int x) { return x * 3 + counter; }
static int __attribute__((noinline)) other(int x) { return x - table[x & 7]; }

/* Dense enough for a jump table. */
int __attribute__((noinline)) dispatch(int op, int x) {
    switch (op) {
    case 0:
        return step(x);
    case 1:
        return other(x) + 7;
    case 2:
        return step(x) ^ 0x55;
    case 3:
        return other(step(x));
    case 4:
        return x << 3;
    case 5:
        return *table_pointer + x;
    case 6:
        return step(other(x));
    default:
        return -1;
    }
}

int library_function(int x) { return dispatch(x & 7, x) + 1; }

int module_start(int args, void* argp) {
    (void)argp;
    int fd = sceIoOpen(path, 1, 0);
    int sum = carry_sum();
    for (int i = 0; i < 8; ++i) sum += dispatch(i, args + i);
    sceIoClose(fd);
    if (sum == 0) sceKernelExitGame();
    return sum;
}

int module_stop(void) { return 0; }

PSP_MODULE_START(module_start);
PSP_MODULE_STOP(module_stop);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x40000, 0x80000000);
PSP_EXPORT_FUNCTION(LoaderTestLib, 0x11223344, library_function);
PSP_EXPORT_VARIABLE(LoaderTestLib, 0x55667788, counter);

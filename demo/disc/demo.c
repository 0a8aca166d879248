/* The project's own demo disc: a small PSP program of ours that the launcher recompiles the way
 * it recompiles the game. It greets on standard output, works through a table of small tasks
 * (a switch the analysis turns into a jump table) and exits after one second of vblanks. Later
 * steps grow it into a tour of the runtime: threads, files, graphics, sound and saves. */
#include "psp_guest.h"

PSP_MODULE_INFO("kt3_demo", 0, 1, 0);

int sceIoWrite(int fd, const void* data, u32 size);
PSP_IMPORT(IoFileMgrForUser, 0x42EC03AC, sceIoWrite);
int sceDisplayWaitVblankStart(void);
PSP_IMPORT(sceDisplay, 0x984C27E7, sceDisplayWaitVblankStart);
int sceKernelExitGame(void);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

enum { kStdout = 1, kVblanksPerSecond = 60 };

/* Each helper stays a function of its own (and the seed a memory read), so the recompiler sees
 * calls, a loop and a jump table instead of a folded constant. */
#define DEMO_FUNCTION __attribute__((noinline))
static volatile u32 seed = 0x12345678u;

DEMO_FUNCTION static u32 length(const char* text) {
    u32 n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

DEMO_FUNCTION static void print(const char* text) {
    sceIoWrite(kStdout, text, length(text));
}

DEMO_FUNCTION static void printHex(u32 value) {
    char text[11];
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < 8; ++i) {
        u32 digit = (value >> (28 - 4 * i)) & 0xF;
        text[2 + i] = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
    }
    text[10] = 0;
    print(text);
}

/* One step of the task table; dense cases so the compiler emits a jump table. */
DEMO_FUNCTION static u32 step(u32 task, u32 value) {
    switch (task) {
    case 0: return value + 0x9E3779B9u;
    case 1: return value ^ (value >> 15);
    case 2: return value << 3 | value >> 29;
    case 3: return value - (value << 6);
    case 4: return ~value;
    case 5: return value ^ 0x5A5A5A5Au;
    case 6: return value + (value >> 7);
    default: return value * 5u;
    }
}

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    print("Kestrada III Recompiled demo disc\n");
    u32 value = seed;
    for (u32 round = 0; round < 64; ++round)
        value = step(round & 7, value);
    print("checksum ");
    printHex(value);
    print("\n");
    for (int i = 0; i < kVblanksPerSecond; ++i)
        sceDisplayWaitVblankStart();
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

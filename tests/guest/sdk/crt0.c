/* A C runtime start-up shaped like the usual PSP SDK's (crt0 and the bits of newlib it pulls
 * in): module_start makes the program's main thread with the stack size and attributes the
 * program asks for, that thread runs _init (the constructors) and main, and exit runs _fini (the
 * destructors) before sceKernelExitGame. The heap comes from one partition block, as newlib's
 * sbrk takes it. */
#include "psp_guest.h"
#include "sdk_program.h"

/* Set by the program, as the SDK's PSP_MAIN_THREAD_* and PSP_HEAP_SIZE_KB macros do. */
extern int sce_newlib_priority;
extern u32 sce_newlib_attribute;
extern int sce_newlib_stack_kb_size;
extern int sce_newlib_heap_kb_size;

extern void _init(void);
extern void _fini(void);
extern void (*__ctors_start[])(void);
extern void (*__ctors_end[])(void);
extern void (*__dtors_start[])(void);
extern void (*__dtors_end[])(void);

int main(int argc, char** argv);

/* Run from .init and .fini: constructors last to first, destructors first to last. */
void __do_global_ctors_aux(void) {
    for (void (**p)(void) = __ctors_end; p > __ctors_start;) (*--p)();
}

void __do_global_dtors_aux(void) {
    for (void (**p)(void) = __dtors_start; p < __dtors_end; ++p) (*p)();
}

void exit(int status) {
    (void)status;
    _fini();
    sceKernelExitGame();
    for (;;) sceKernelSleepThread();
}

static char* heapBottom;
static char* heapEnd;
static char* heapTop;

void* _sbrk(int increment) {
    if (!heapBottom) {
        u32 size = (u32)sce_newlib_heap_kb_size * 1024;
        int block = sdkAllocPartitionMemory(2, "block", 0, size, 0);
        if (block < 0) return (void*)-1;
        heapBottom = heapTop = sceKernelGetBlockHeadAddr(block);
        heapEnd = heapBottom + size;
    }
    if (heapTop + increment > heapEnd || heapTop + increment < heapBottom) return (void*)-1;
    char* old = heapTop;
    heapTop += increment;
    return old;
}

#define MAX_ARGS 8
static char* argv[MAX_ARGS + 1];

/* The main thread: the boot arguments are NUL-separated strings. */
static int _main(u32 args, void* argp) {
    int argc = 0;
    char* text = (char*)argp;
    for (u32 at = 0; at < args && argc < MAX_ARGS;) {
        argv[argc++] = text + at;
        while (at < args && text[at]) ++at;
        ++at;
    }
    argv[argc] = 0;
    _init();
    exit(main(argc, argv));
    return 0;
}

int module_start(u32 args, void* argp) {
    int thread = sdkCreateThread("user_main", _main, sce_newlib_priority,
                                 sce_newlib_stack_kb_size * 1024, sce_newlib_attribute, 0);
    if (thread < 0) return 1;
    sceKernelStartThread(thread, args, argp);
    return 0;
}

PSP_MODULE_START(module_start);

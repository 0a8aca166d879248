/* A program as the usual PSP SDK builds it: crt0 starts main on a thread of its own, the
 * constructors run before it and the destructors after it, the heap comes through sbrk, and
 * newlib-style code calls through pointers and into labels. Run whole by the launcher road
 * test; each line shows one thing the start-up or the code shapes must get right. */
#include "psp_guest.h"
#include "guest_stdout.h"
#include "sdk_program.h"

PSP_MODULE_INFO("sdk_start", 0, 1, 1);

int sceKernelSleepThread(void);
PSP_IMPORT(ThreadManForUser, 0x9ACE131E, sceKernelSleepThread);
int sceKernelGetThreadId(void);
PSP_IMPORT(ThreadManForUser, 0x293B45B8, sceKernelGetThreadId);
int sceKernelReferThreadStatus(int uid, void* info);
PSP_IMPORT(ThreadManForUser, 0x17C1684E, sceKernelReferThreadStatus);
int sceKernelPollEventFlag(int uid, u32 bits, u32 mode, u32* result);
PSP_IMPORT(ThreadManForUser, 0x30FD48F0, sceKernelPollEventFlag);
int sceKernelAllocPartitionMemory(int partition, const char* name, int type, u32 size, void* addr);
PSP_IMPORT(SysMemUserForUser, 0x237DBD4F, sceKernelAllocPartitionMemory);
void* sceKernelGetBlockHeadAddr(int block);
PSP_IMPORT(SysMemUserForUser, 0x9D9A5BA1, sceKernelGetBlockHeadAddr);

/* The SDK's PSP_MAIN_THREAD_PRIORITY, _STACK_SIZE_KB, _ATTR and PSP_HEAP_SIZE_KB. */
int sce_newlib_priority = 0x20;
u32 sce_newlib_attribute = 0x80000000;
int sce_newlib_stack_kb_size = 128;
int sce_newlib_heap_kb_size = 256;

static volatile int constructed; /* volatile: the compiler must not run the constructors itself */
__attribute__((constructor)) static void firstConstructor(void) {
    constructed = constructed * 10 + 1;
}
__attribute__((constructor)) static void secondConstructor(void) {
    constructed = constructed * 10 + 2;
}
__attribute__((destructor)) static void destructor(void) { say("destructed", constructed); }

static void outText(const char* label, const char* text) {
    out(label);
    out(" ");
    out(text);
    endLine();
}

/* Each wait mode on the pattern 0b0111, waiting for 0b0011; the line shows the pattern after. */
static void eventFlagModes(void) {
    static const u32 modes[] = {kEventAnd, kEventOr, kEventAnd | kEventClear,
                                kEventOr | kEventClear, kEventAnd | kEventClearAll};
    for (u32 i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        int flag = sceKernelCreateEventFlag("modes", 0, 0x7, 0);
        u32 seen = 0;
        int result = sdkWaitEventFlag(flag, 0x3, modes[i], &seen, 0);
        u32 after = 0;
        sceKernelPollEventFlag(flag, 0xFFFFFFFF, kEventOr, &after);
        out("evf ");
        outHex(modes[i]);
        out(" ");
        outDec(result);
        out(" ");
        outDec((int)seen);
        say("", (int)after);
    }
}

int main(int argc, char** argv) {
    say("argc", argc);
    outText("argv0", argv[0]);
    say("constructed", constructed);

    static u32 info[26];
    info[0] = sizeof info;
    sceKernelReferThreadStatus(sceKernelGetThreadId(), info);
    out("thread ");
    outHex(info[9]);
    say("", (int)info[13]);

    char* first = _sbrk(100);
    char* second = _sbrk(28);
    first[99] = 5;
    say("heap", (int)(second - first) + first[99]);
    say("heap in ram", (u32)first >= 0x08800000 && (u32)second < 0x0A000000);

    say("mbtowc", mbtowc_through_locale(65));
    say("wctomb", wctomb_direct(66));
    say("jalr", call_offset_by_pointer(3));
    say("scale", scale_or_offset(3, 1) + scale_or_offset(3, 0));
    say("bal", sum_with_helper(10));
    static const u8 codes[] = {1, 2, 3, 4, 9, 2, 0};
    say("switch", sum_codes(codes));

    eventFlagModes();
    return 0;
}

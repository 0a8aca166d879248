/* Two threads handing work over with each synchronisation object, printed; run whole by the
 * launcher road test. */
#include "psp_guest.h"
#include "guest_stdout.h"

/* Starts a worker thread, passes it three messages with a semaphore count for each, then checks
   what the worker did. The worker adds up the message values, raises shared once under each kind
   of mutex, sets the event flag and exits with the sum, 10 + 20 + 30 = 60. module_start reads
   shared only after the flag wait, so both additions are done by then: 100 + 1000 = 1100. */
PSP_MODULE_INFO("run_threads", 0, 1, 0);

struct Message {
    struct Message* next; /* the kernel links queued messages through this word */
    int value;
};

static int sema, flag, mutex, mbx;
static u32 lwMutex[8];
static int shared;
/* Static storage, because the kernel links the messages in place while they are queued. */
static struct Message messages[3] = {{0, 10}, {0, 20}, {0, 30}};

static int worker(u32 argLen, void* argp) {
    (void)argLen;
    (void)argp;
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        sceKernelWaitSema(sema, 1, 0);
        struct Message* m = 0;
        sceKernelReceiveMbx(mbx, (void**)&m, 0);
        sum += m->value;
    }
    sceKernelLockMutex(mutex, 1, 0);
    shared += 100;
    sceKernelUnlockMutex(mutex, 1);
    sceKernelLockLwMutex(lwMutex, 1, 0);
    shared += 1000;
    sceKernelUnlockLwMutex(lwMutex, 1);
    sceKernelSetEventFlag(flag, 0x3);
    sceKernelExitThread(sum);
    return 0;
}

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    sema = sceKernelCreateSema_t("work", 0, 0, 3, 0);
    flag = sceKernelCreateEventFlag("done", 0, 0, 0);
    mutex = sceKernelCreateMutex("shared", 0, 0, 0);
    mbx = sceKernelCreateMbx("items", 0, 0);
    sceKernelCreateLwMutex_t(lwMutex, "light", 0, 0, 0);
    int thread = sceKernelCreateThread_t("worker", worker, 0x30, 0x4000, 0, 0);
    sceKernelStartThread(thread, 0, 0);
    for (int i = 0; i < 3; ++i) {
        sceKernelSendMbx(mbx, &messages[i]);
        /* The message is sent before the count is raised, so a woken worker finds one waiting. */
        sceKernelSignalSema(sema, 1);
    }
    u32 bits = 0;
    sceKernelWaitEventFlag_t(flag, 0x3, kEventAnd | kEventClear, &bits, 0);
    say("flag", (int)bits);
    say("shared", shared);
    say("worker", sceKernelWaitThreadEnd(thread, 0));
    u32 before = sceKernelGetSystemTimeLow();
    sceKernelDelayThread(2000);
    say("delayed", sceKernelGetSystemTimeLow() - before >= 2000);
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);

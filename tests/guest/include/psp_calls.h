/* The PSP library calls that our whole-program guests (the demo disc, the road test's
 * programs) make, each declared and imported once. Include it once per program, after
 * psp_guest.h; an import a program does not call only adds its stub. */
#ifndef KT3_PSP_CALLS_H
#define KT3_PSP_CALLS_H

/* Gives a guest program the PSP system calls for files, threads, synchronisation, display,
   graphics lists, pad input and exit. Each prototype is paired with a PSP_IMPORT, which emits an
   8-byte stub under the function's own name and a record tying that stub to a library and NID. C
   code therefore calls the stub like an ordinary function. Calls of up to four arguments go
   straight to it; the longer ones go through the _t shims near the end, which load the extra
   arguments into registers and jump to the same stub. */
int sceIoOpen(const char* path, int flags, int mode);
PSP_IMPORT(IoFileMgrForUser, 0x109F50BC, sceIoOpen);
int sceIoClose(int fd);
PSP_IMPORT(IoFileMgrForUser, 0x810C4BC3, sceIoClose);
int sceIoRead(int fd, void* data, u32 size);
PSP_IMPORT(IoFileMgrForUser, 0x6A638D83, sceIoRead);
int sceIoWrite(int fd, const void* data, u32 size);
PSP_IMPORT(IoFileMgrForUser, 0x42EC03AC, sceIoWrite);
int sceIoLseek32(int fd, int offset, int whence);
PSP_IMPORT(IoFileMgrForUser, 0x68963324, sceIoLseek32);
int sceIoRemove(const char* path);
PSP_IMPORT(IoFileMgrForUser, 0xF27A9C51, sceIoRemove);
/* Calling this name directly still compiles and links, but attr and option, the fifth and sixth
   arguments, would stay on the stack; use sceKernelCreateThread_t. */
int sceKernelCreateThread(const char* name, void* entry, int priority, int stackSize, u32 attr,
                          void* option);
PSP_IMPORT(ThreadManForUser, 0x446D8DE6, sceKernelCreateThread);
int sceKernelStartThread(int uid, u32 argLen, void* argp);
PSP_IMPORT(ThreadManForUser, 0xF475845D, sceKernelStartThread);
int sceKernelExitThread(int status);
PSP_IMPORT(ThreadManForUser, 0xAA73C935, sceKernelExitThread);
int sceKernelWaitThreadEnd(int uid, u32* timeout);
PSP_IMPORT(ThreadManForUser, 0x278C0DF5, sceKernelWaitThreadEnd);
int sceKernelDelayThread(u32 us);
PSP_IMPORT(ThreadManForUser, 0xCEADEB47, sceKernelDelayThread);
/* The low 32 bits of a microsecond counter, which wrap after about 71 minutes. Subtract two
   readings as u32 so that a wrap between them does no harm: 0x00000010 - 0xFFFFFFF0 = 0x20. */
u32 sceKernelGetSystemTimeLow(void);
PSP_IMPORT(ThreadManForUser, 0x369ED59D, sceKernelGetSystemTimeLow);
int sceKernelCreateSema(const char* name, u32 attr, int initCount, int maxCount, void* option);
PSP_IMPORT(ThreadManForUser, 0xD6DA4BA1, sceKernelCreateSema);
int sceKernelWaitSema(int uid, int count, u32* timeout);
PSP_IMPORT(ThreadManForUser, 0x4E3A1105, sceKernelWaitSema);
int sceKernelSignalSema(int uid, int count);
PSP_IMPORT(ThreadManForUser, 0x3F53E640, sceKernelSignalSema);
int sceKernelCreateEventFlag(const char* name, u32 attr, u32 bits, void* option);
PSP_IMPORT(ThreadManForUser, 0x55C20A00, sceKernelCreateEventFlag);
int sceKernelSetEventFlag(int uid, u32 bits);
PSP_IMPORT(ThreadManForUser, 0x1FB15A32, sceKernelSetEventFlag);
/* mode is a sum of the kEvent values below: kEventOr | kEventClear (0x21) wakes on any one of the
   bits. */
int sceKernelWaitEventFlag(int uid, u32 bits, u32 mode, u32* result, u32* timeout);
PSP_IMPORT(ThreadManForUser, 0x402FCF22, sceKernelWaitEventFlag);
int sceKernelCreateMutex(const char* name, u32 attr, int initCount, void* option);
PSP_IMPORT(ThreadManForUser, 0xB7D098C6, sceKernelCreateMutex);
int sceKernelLockMutex(int uid, int count, u32* timeout);
PSP_IMPORT(ThreadManForUser, 0xB011B11F, sceKernelLockMutex);
int sceKernelUnlockMutex(int uid, int count);
PSP_IMPORT(ThreadManForUser, 0x6B30100F, sceKernelUnlockMutex);
int sceKernelCreateLwMutex(void* work, const char* name, u32 attr, int initCount, void* option);
PSP_IMPORT(ThreadManForUser, 0x19CFF145, sceKernelCreateLwMutex);
int sceKernelLockLwMutex(void* work, int count, u32* timeout);
/* Lock and unlock come from Kernel_Library, though create is in ThreadManForUser. The library name
   goes into both the stub's section name and its import record, so it must stay paired with its
   NID. */
PSP_IMPORT(Kernel_Library, 0xBEA46419, sceKernelLockLwMutex);
int sceKernelUnlockLwMutex(void* work, int count);
PSP_IMPORT(Kernel_Library, 0x15B6446B, sceKernelUnlockLwMutex);
int sceKernelCreateMbx(const char* name, u32 attr, void* option);
PSP_IMPORT(ThreadManForUser, 0x8125221D, sceKernelCreateMbx);
/* The message is linked into the mailbox, not copied, so its memory must stay valid until the
   receiver has finished with it. */
int sceKernelSendMbx(int uid, void* message);
PSP_IMPORT(ThreadManForUser, 0xE9B3061E, sceKernelSendMbx);
int sceKernelReceiveMbx(int uid, void** message, u32* timeout);
PSP_IMPORT(ThreadManForUser, 0x18260574, sceKernelReceiveMbx);
int sceDisplayWaitVblankStart(void);
PSP_IMPORT(sceDisplay, 0x984C27E7, sceDisplayWaitVblankStart);
int sceDisplaySetFrameBuf(void* address, int stride, int format, int sync);
PSP_IMPORT(sceDisplay, 0x289D82FE, sceDisplaySetFrameBuf);
u32 sceDisplayGetVcount(void);
PSP_IMPORT(sceDisplay, 0x9C6EAAD7, sceDisplayGetVcount);
/* Exactly four arguments, all in registers, so no shim is needed. */
int sceGeListEnQueue(const void* list, const void* stall, int callbackId, void* option);
PSP_IMPORT(sceGe_user, 0xAB49E76A, sceGeListEnQueue);
int sceGeListSync(int id, int mode);
PSP_IMPORT(sceGe_user, 0x03444EB4, sceGeListSync);
int sceCtrlSetSamplingMode(int mode);
PSP_IMPORT(sceCtrl, 0x1f4011e6, sceCtrlSetSamplingMode);
int sceCtrlPeekBufferPositive(void* records, int count);
PSP_IMPORT(sceCtrl, 0x3a622550, sceCtrlPeekBufferPositive);
int sceKernelExitGame(void);
PSP_IMPORT(LoadExecForUser, 0x05572A5F, sceKernelExitGame);

/* The calls above that take more than four arguments, through shims that put the fifth and later
 * ones where the PSP expects them (t0..t3): call these. */
int sceKernelCreateThread_t(const char* name, void* entry, int priority, int stackSize, u32 attr,
                            void* option);
/* attr moves from 16($sp) to t0 and option from 20($sp) to t1. The shim leaves $ra alone, so the
   import returns straight to the caller. */
PSP_SHIM(sceKernelCreateThread);
int sceKernelCreateSema_t(const char* name, u32 attr, int initCount, int maxCount, void* option);
PSP_SHIM(sceKernelCreateSema);
/* Keep this prototype identical to the import's: the shim is plain assembly, so the compiler
   cannot notice a mismatch. Here only timeout, the fifth argument, needs moving, into t0. */
int sceKernelWaitEventFlag_t(int uid, u32 bits, u32 mode, u32* result, u32* timeout);
PSP_SHIM(sceKernelWaitEventFlag);
int sceKernelCreateLwMutex_t(void* work, const char* name, u32 attr, int initCount, void* option);
PSP_SHIM(sceKernelCreateLwMutex);

/* Open flags and event-flag wait modes. */
enum { kIoRead = 0x1, kIoWrite = 0x2, kIoCreate = 0x200, kIoTruncate = 0x400 };
/* Wait modes as on the console: 0x20 clears the bits waited for, 0x10 the whole pattern. */
enum { kEventAnd = 0, kEventOr = 0x1, kEventClearAll = 0x10, kEventClear = 0x20 };

#endif

/* What the parts of the SDK-shaped program share. Its imports are declared once, in main.c. */
#ifndef KT3_SDK_PROGRAM_H
#define KT3_SDK_PROGRAM_H

int sceKernelStartThread(int uid, u32 argLen, void* argp);
int sceKernelExitGame(void);
int sceKernelSleepThread(void);
void* sceKernelGetBlockHeadAddr(int block);

/* Imports with more than four arguments, through the shims of eabi.S. */
int sdkCreateThread(const char* name, void* entry, int priority, int stackSize, u32 attr,
                    void* option);
int sdkAllocPartitionMemory(int partition, const char* name, int type, u32 size, void* addr);
int sdkWaitEventFlag(int uid, u32 bits, u32 mode, u32* result, u32* timeout);

void* _sbrk(int increment);

/* The hand-shaped code of shapes.S. */
int mbtowc_through_locale(int c);  /* lui/lw of a pointer, then jr $t9 */
int wctomb_direct(int c);          /* lui/addiu of a function, then jr $t9 */
int call_offset_by_pointer(int x); /* jalr through a pointer to a label inside a function */
int scale_or_offset(int x, int scale);
int sum_with_helper(int x);     /* bal to a local routine inside the function */
int sum_codes(const u8* codes); /* a switch in a loop, its table set up behind a j */

#endif

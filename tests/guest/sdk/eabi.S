/* The PSP passes a fifth and sixth argument in t0 and t1, where our compiler (o32) leaves them on
 * the stack; the SDK's own compiler needs no such step. These shims move them there and go on to
 * the import. */
    .set noreorder
    .text

    .globl sdkCreateThread
sdkCreateThread:
    lw    $t0, 16($sp)
    j     sceKernelCreateThread
    lw    $t1, 20($sp)

    .globl sdkAllocPartitionMemory
sdkAllocPartitionMemory:
    j     sceKernelAllocPartitionMemory
    lw    $t0, 16($sp)

    .globl sdkWaitEventFlag
sdkWaitEventFlag:
    j     sceKernelWaitEventFlag
    lw    $t0, 16($sp)

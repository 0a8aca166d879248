/* The workload of guest_code_bench: plain C that builds both for the guest (clang for mipsel,
 * freestanding) and for the host, so the same source is timed as a recompiled game and natively.
 * Only 32-bit integers and single-precision floats; no C library. */
#ifndef KT3_SPEED_WORK_H
#define KT3_SPEED_WORK_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef int s32;

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of work, in the order speedWork numbers them. */
#define KT3_SPEED_KINDS 5
#define KT3_SPEED_KIND_NAMES \
    { "integer loops", "recursive calls", "memory copies", "jump-table switch", "float math" }

/* Runs one kind of work (0 to KT3_SPEED_KINDS - 1) from seed and returns its checksum. */
u32 speedWork(u32 kind, u32 seed);

#ifdef __cplusplus
}
#endif

#endif

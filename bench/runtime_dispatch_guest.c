/* The generated side of the dispatch benchmark: loops that reach a trivial guest function the
 * three ways recompiled code does. The function lives in a file of its own so that the direct
 * call is not inlined. */
#include "psp_recomp.h"

void bench_trivial(PspContext* c);

void bench_direct(PspContext* c, u32 n) {
    for (u32 i = 0; i < n; ++i) bench_trivial(c);
}

void bench_indirect(PspContext* c, u32 n, u32 target) {
    for (u32 i = 0; i < n; ++i) psp_call_indirect(c, target);
}

void bench_hle(PspContext* c, u32 n, u32 index) {
    for (u32 i = 0; i < n; ++i) psp_hle_call(c, index);
}

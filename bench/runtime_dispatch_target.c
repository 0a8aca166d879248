/* The trivial guest function of the dispatch benchmark. */
#include "psp_recomp.h"

void bench_trivial(PspContext* c) { c->r[2] = c->r[4] + 1; }

/* Stands in for the runtime when a recompiled test module runs: guest memory, the function
 * table behind indirect calls and jumps, and a psp_hle_call that answers the test module's two
 * imports (emit prints its argument, get_input returns 1234). Anything else the generated code
 * calls stops the run with a message, so a gap shows up as a failure.
 *
 * Usage: program <memory image>, where the image holds: u32 entry, u32 gp, then records of
 * u32 address, u32 size and that many bytes. */
#include "kt2_runtime.h"

#include <stdio.h>
#include <stdlib.h>

static const Kt2GameImage* game;

static void stop(const char* what, u32 a, u32 b) {
    printf("STOP %s 0x%08x 0x%08x\n", what, a, b);
    fflush(stdout);
    exit(3);
}

static PspFunction lookup(u32 address) {
    for (u32 i = 0; i < game->funcCount; ++i) {
        if (game->funcs[i].addr == (address & 0x3FFFFFFFu)) return game->funcs[i].fn;
    }
    return NULL;
}

static u32 readWord(FILE* f) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return 0xFFFFFFFFu;
    return (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
}

int kt2_run(Kt2GameImage* image, int argc, char** argv) {
    if (image->abiVersion != KT2_RUNTIME_ABI || argc < 2) return 2;
    game = image;
    /* Like the runtime's block: memory of ours on either side for accesses through sp. */
    u8* block = calloc(0x20000000u + 0x20000u, 1);
    *image->mem = block ? block + 0x10000u : NULL;
    FILE* f = fopen(argv[1], "rb");
    if (!*image->mem || !f) return 2;
    const u32 entry = readWord(f);
    const u32 gp = readWord(f);
    for (;;) {
        const u32 address = readWord(f);
        const u32 size = readWord(f);
        if (address == 0xFFFFFFFFu || size == 0xFFFFFFFFu) break;
        if (fread(psp_mem + (address & PSP_ADDR_MASK), 1, size, f) != size) return 2;
    }
    fclose(f);

    static PspContext context;
    context.r[28] = gp;
    context.r[29] = 0x09F00000u;
    PspFunction start = lookup(entry);
    if (!start) stop("no entry", entry, 0);
    start(&context);
    printf("exit %u\n", context.r[2]);
    return 0;
}

void psp_hle_call(PspContext* c, u32 index) {
    if (index >= game->importCount) stop("import index", index, 0);
    const PspImportEntry* row = &game->imports[index];
    if (row->nid == 1) {
        printf("%u\n", c->r[4]);
    } else if (row->nid == 2) {
        c->r[2] = 1234;
    } else {
        stop(row->module, row->nid, index);
    }
}

void psp_call_indirect(PspContext* c, u32 target) {
    PspFunction fn = lookup(target);
    if (!fn) stop("indirect call", target, c->r[31]);
    fn(c);
}

void psp_jump_indirect(PspContext* c, u32 target) {
    PspFunction fn = lookup(target);
    if (!fn) stop("indirect jump", target, 0);
    fn(c);
}

void psp_syscall(PspContext* c, u32 pc, u32 code) {
    (void)c;
    stop("syscall", pc, code);
}
void psp_break(PspContext* c, u32 pc, u32 code) {
    (void)c;
    stop("break", pc, code);
}
void psp_unhandled(PspContext* c, u32 pc, u32 word) {
    (void)c;
    stop("unhandled", pc, word);
}
void psp_vfpu(PspContext* c, u32 word) { stop("vfpu", c->pc, word); }
u32 psp_mfic(PspContext* c) {
    (void)c;
    return 1;
}
void psp_mtic(PspContext* c, u32 value) {
    (void)c;
    (void)value;
}
void psp_hook(PspContext* c, u32 pc) {
    (void)c;
    (void)pc;
}

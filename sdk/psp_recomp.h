/* psp_recomp.h: what every recompiled source compiles against.
 *
 * Generated code and libkt3runtime.so are built separately (the game on the player's machine,
 * the runtime with this project), so the layouts below are fixed byte for byte and pinned by
 * the static assertions at the end. Plain C11; also included by the runtime's C++ sources.
 *
 * Guest memory: address a lies at psp_mem + (a & 0x1FFFFFFF), little-endian like the host.
 * Every macro evaluates each argument once and has defined behaviour for every input: the
 * memory forms go through memcpy (one unaligned load or store on x86-64), divisions by zero
 * and INT_MIN / -1 are answered without dividing, and float-to-integer conversions saturate.
 */
#ifndef PSP_RECOMP_H
#define PSP_RECOMP_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;
typedef int64_t s64;

/* Marks the runtime's exported entry points. The runtime builds with hidden visibility, so on
 * ELF the declarations themselves carry default visibility (harmless on the game's side). On
 * Windows the runtime defines KT2_BUILDING_RUNTIME and exports; the game imports. */
#if defined(_WIN32)
#if defined(KT2_BUILDING_RUNTIME)
#define KT2_EXPORT __declspec(dllexport)
#else
#define KT2_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KT2_EXPORT __attribute__((visibility("default")))
#else
#define KT2_EXPORT
#endif

/* The CPU state of one guest thread. Whoever creates one zero-fills it first. */
typedef struct PspContext {
    u32 r[32]; /* general registers; generated code never writes r[0] */
    u32 hi;
    u32 lo;
    union {
        float f[32]; /* FPU registers as floats ... */
        u32 fi[32];  /* ... and as their bit patterns */
    };
    u32 fcr31;    /* bits 0-1 rounding mode, bit 23 compare condition */
    float v[128]; /* VFPU registers, only psp_vfpu touches them */
    u32 vcr[16];  /* VFPU control words; vcr[3] holds the condition bits */
    u32 pc;       /* address of the VFPU instruction being interpreted */
    u32 threadId; /* uid of the guest thread running on this context */
    u32 reserved[6];
} PspContext;

typedef void (*PspFunction)(PspContext* c);

/* Rows of the generated tables in tables.c. */
typedef struct PspFuncEntry {
    u32 addr; /* guest start address */
    u32 size; /* bytes; 8 for an import stub */
    PspFunction fn;
} PspFuncEntry;

typedef struct PspImportEntry {
    const char* module; /* PSP library name */
    u32 nid;
    u32 stub; /* guest address of the import stub */
} PspImportEntry;

/* A generated function's direct form p_<addr>: calls between the generated functions of one
 * module enter it instead of f_<addr>, with the registers it reads passed as C arguments after
 * the context, in ascending register order (bits 1-31 of params the general registers, each a
 * u32; bits 32-63 the FPU registers, each a float). The game exports its rows as
 * psp_direct_table with psp_direct_table_count; a game without the table has no direct forms. */
typedef void (*PspDirectFunction)(void);

typedef struct PspDirectEntry {
    u32 addr; /* guest start address, as in psp_func_table */
    u32 reserved;
    u64 params;
    PspDirectFunction fn; /* p_<addr>, cast */
} PspDirectEntry;

/* Marks the direct table where the runtime looks for it: the export table of a Windows
 * executable. An ELF executable exports it because the runtime library refers to it. */
#if defined(_WIN32)
#define PSP_GAME_EXPORT __declspec(dllexport)
#else
#define PSP_GAME_EXPORT
#endif

typedef struct PspModuleEntry {
    const char* name;
    const char* path; /* path of the executable inside the disc image */
    u32 loadAddr;
    const char* sha1; /* 40 lower-case hex digits */
} PspModuleEntry;

/* Base of guest memory; defined by the game's main.c, set by the runtime before any guest code. */
extern u8* psp_mem;

/* Entry points of the runtime that generated code calls. */
KT2_EXPORT void psp_hle_call(PspContext* c, u32 index);
KT2_EXPORT void psp_call_indirect(PspContext* c, u32 target);
KT2_EXPORT void psp_jump_indirect(PspContext* c, u32 target);
KT2_EXPORT void psp_syscall(PspContext* c, u32 pc, u32 code);
KT2_EXPORT void psp_break(PspContext* c, u32 pc, u32 code);
KT2_EXPORT void psp_unhandled(PspContext* c, u32 pc, u32 word);
KT2_EXPORT void psp_vfpu(PspContext* c, u32 word);
KT2_EXPORT u32 psp_mfic(PspContext* c);
KT2_EXPORT void psp_mtic(PspContext* c, u32 value);
KT2_EXPORT void psp_hook(PspContext* c, u32 pc);

/* ---- Memory ---------------------------------------------------------------------------- */

#define PSP_ADDR_MASK 0x1FFFFFFFu

/* Every access has a form on an explicit base m (the "_AT" macros): a generated function copies
 * psp_mem into a local once, so that a store through guest memory, which may alias anything, does
 * not make the compiler load the base again. The plain forms use psp_mem itself. */
static inline u8* psp_host_(u8* m, u32 a) { return m + (a & PSP_ADDR_MASK); }

static inline u32 psp_lbu_(u8* m, u32 a) { return *psp_host_(m, a); }

static inline u32 psp_lhu_(u8* m, u32 a) {
    u16 v;
    memcpy(&v, psp_host_(m, a), sizeof v);
    return v;
}

static inline u32 psp_lw_(u8* m, u32 a) {
    u32 v;
    memcpy(&v, psp_host_(m, a), sizeof v);
    return v;
}

static inline void psp_sb_(u8* m, u32 a, u32 v) { *psp_host_(m, a) = (u8)v; }

static inline void psp_sh_(u8* m, u32 a, u32 v) {
    u16 h = (u16)v;
    memcpy(psp_host_(m, a), &h, sizeof h);
}

static inline void psp_sw_(u8* m, u32 a, u32 v) { memcpy(psp_host_(m, a), &v, sizeof v); }

static inline u32 psp_lb_(u8* m, u32 a) { return (u32)(s32)(s8)*psp_host_(m, a); }

static inline u32 psp_lh_(u8* m, u32 a) {
    s16 v;
    memcpy(&v, psp_host_(m, a), sizeof v);
    return (u32)(s32)v;
}

/* The unaligned word forms work on the aligned word w at a & ~3, with k = a & 3 bytes. */
static inline u32 psp_lwl_(u8* m, u32 a, u32 old) {
    u32 k = (a & 3u) * 8u;
    return (old & (0x00FFFFFFu >> k)) | (psp_lw_(m, a & ~3u) << (24u - k));
}

static inline u32 psp_lwr_(u8* m, u32 a, u32 old) {
    u32 k = (a & 3u) * 8u;
    return (old & ~(0xFFFFFFFFu >> k)) | (psp_lw_(m, a & ~3u) >> k);
}

static inline void psp_swl_(u8* m, u32 a, u32 v) {
    u32 k = (a & 3u) * 8u;
    u32 w = psp_lw_(m, a & ~3u);
    psp_sw_(m, a & ~3u, (w & (0xFFFFFF00u << k)) | (v >> (24u - k)));
}

static inline void psp_swr_(u8* m, u32 a, u32 v) {
    u32 k = (a & 3u) * 8u;
    u32 w = psp_lw_(m, a & ~3u);
    psp_sw_(m, a & ~3u, (w & (0x00FFFFFFu >> (24u - k))) | (v << k));
}

#define LB_AT(m, a) psp_lb_((m), (a))
#define LBU_AT(m, a) psp_lbu_((m), (a))
#define LH_AT(m, a) psp_lh_((m), (a))
#define LHU_AT(m, a) psp_lhu_((m), (a))
#define LW_AT(m, a) psp_lw_((m), (a))
#define SB_AT(m, a, v) psp_sb_((m), (a), (v))
#define SH_AT(m, a, v) psp_sh_((m), (a), (v))
#define SW_AT(m, a, v) psp_sw_((m), (a), (v))
#define LWL_AT(m, a, old) psp_lwl_((m), (a), (old))
#define LWR_AT(m, a, old) psp_lwr_((m), (a), (old))
#define SWL_AT(m, a, v) psp_swl_((m), (a), (v))
#define SWR_AT(m, a, v) psp_swr_((m), (a), (v))

/* Accesses through the stack pointer: sp is masked once (a function's accesses share it) and the
 * 16-bit offset is added on the host side, where the compiler folds it into the access. The host
 * address is the one of the plain form unless sp lies within 32 KB of the block's ends, where no
 * guest memory is; there it still lands in the runtime's guard bytes on either side of the block,
 * never outside memory of ours. */
static inline u8* psp_stack_(u8* m, u32 sp, u32 offset) {
    /* Integer arithmetic: on pointers the compiler adds sp and offset first in 32 bits and loses
     * the fold. */
    return (u8*)((uintptr_t)m + (uintptr_t)(sp & PSP_ADDR_MASK) + (uintptr_t)(intptr_t)(s32)offset);
}

static inline u32 psp_lw_host_(const u8* p) {
    u32 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline u32 psp_lhu_host_(const u8* p) {
    u16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline u32 psp_lh_host_(const u8* p) {
    s16 v;
    memcpy(&v, p, sizeof v);
    return (u32)(s32)v;
}

static inline void psp_sw_host_(u8* p, u32 v) { memcpy(p, &v, sizeof v); }

static inline void psp_sh_host_(u8* p, u32 v) {
    u16 h = (u16)v;
    memcpy(p, &h, sizeof h);
}

#define LB_SP(m, sp, o) ((u32)(s32)(s8)*psp_stack_((m), (sp), (o)))
#define LBU_SP(m, sp, o) ((u32)*psp_stack_((m), (sp), (o)))
#define LH_SP(m, sp, o) psp_lh_host_(psp_stack_((m), (sp), (o)))
#define LHU_SP(m, sp, o) psp_lhu_host_(psp_stack_((m), (sp), (o)))
#define LW_SP(m, sp, o) psp_lw_host_(psp_stack_((m), (sp), (o)))
#define SB_SP(m, sp, o, v) (void)(*psp_stack_((m), (sp), (o)) = (u8)(v))
#define SH_SP(m, sp, o, v) psp_sh_host_(psp_stack_((m), (sp), (o)), (v))
#define SW_SP(m, sp, o, v) psp_sw_host_(psp_stack_((m), (sp), (o)), (v))

#define LB(a) LB_AT(psp_mem, a)
#define LBU(a) LBU_AT(psp_mem, a)
#define LH(a) LH_AT(psp_mem, a)
#define LHU(a) LHU_AT(psp_mem, a)
#define LW(a) LW_AT(psp_mem, a)
#define SB(a, v) SB_AT(psp_mem, a, v)
#define SH(a, v) SH_AT(psp_mem, a, v)
#define SW(a, v) SW_AT(psp_mem, a, v)
#define LWL(a, old) LWL_AT(psp_mem, a, old)
#define LWR(a, old) LWR_AT(psp_mem, a, old)
#define SWL(a, v) SWL_AT(psp_mem, a, v)
#define SWR(a, v) SWR_AT(psp_mem, a, v)

/* ---- Integer arithmetic ------------------------------------------------------------------ */

static inline void psp_sethilo_(PspContext* c, u64 v) {
    c->lo = (u32)v;
    c->hi = (u32)(v >> 32);
}

/* The cases a host division traps on are answered without dividing: x / 0 gives lo = -1
 * (1 for a negative x) and hi = x, as MIPS hardware does; INT_MIN / -1 gives lo = INT_MIN
 * and hi = 0. The "64" forms give hi and lo as one value, hi in the upper half, for generated
 * code that keeps them in a local. */
static inline u64 psp_div64_(u32 a, u32 b) {
    if (b == 0) return ((u64)a << 32) | ((a & 0x80000000u) ? 1u : 0xFFFFFFFFu);
    if (a == 0x80000000u && b == 0xFFFFFFFFu) return 0x80000000u;
    return ((u64)(u32)((s32)a % (s32)b) << 32) | (u32)((s32)a / (s32)b);
}

static inline u64 psp_divu64_(u32 a, u32 b) {
    if (b == 0) return ((u64)a << 32) | 0xFFFFFFFFu;
    return ((u64)(a % b) << 32) | (a / b);
}

static inline void psp_div_(PspContext* c, u32 a, u32 b) { psp_sethilo_(c, psp_div64_(a, b)); }

static inline void psp_divu_(PspContext* c, u32 a, u32 b) { psp_sethilo_(c, psp_divu64_(a, b)); }

static inline u32 psp_clz_(u32 x) {
#if defined(__GNUC__) || defined(__clang__)
    return x ? (u32)__builtin_clz(x) : 32u;
#else
    u32 n = 0;
    if (x == 0) return 32u;
    if (!(x & 0xFFFF0000u)) {
        n += 16;
        x <<= 16;
    }
    if (!(x & 0xFF000000u)) {
        n += 8;
        x <<= 8;
    }
    if (!(x & 0xF0000000u)) {
        n += 4;
        x <<= 4;
    }
    if (!(x & 0xC0000000u)) {
        n += 2;
        x <<= 2;
    }
    if (!(x & 0x80000000u)) {
        n += 1;
    }
    return n;
#endif
}

static inline u32 psp_rotr_(u32 x, u32 n) {
    n &= 31u;
    return (x >> n) | (x << ((32u - n) & 31u));
}

static inline u32 psp_wsbh_(u32 x) { return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu); }

static inline u32 psp_wsbw_(u32 x) {
    return (x << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
}

static inline u32 psp_bitrev_(u32 x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return psp_wsbw_(x);
}

#define SETHILO(c, v) psp_sethilo_((c), (v))
#define HILO(c) ((((u64)(c)->hi) << 32) | (u64)(c)->lo)
#define DIV(c, a, b) psp_div_((c), (a), (b))
#define DIVU(c, a, b) psp_divu_((c), (a), (b))
#define CLZ(x) psp_clz_(x)
#define ROTR(x, n) psp_rotr_((x), (n))
#define WSBH(x) psp_wsbh_(x)
#define WSBW(x) psp_wsbw_(x)
#define BITREV(x) psp_bitrev_(x)

/* ---- FPU and VFPU ------------------------------------------------------------------------ */

#define PSP_FCOND_BIT 0x00800000u

static inline void psp_fcmp_(PspContext* c, float a, float b, u32 cond) {
    int t = ((cond & 1u) && isunordered(a, b)) || ((cond & 2u) && a == b) || ((cond & 4u) && a < b);
    c->fcr31 = t ? (c->fcr31 | PSP_FCOND_BIT) : (c->fcr31 & ~PSP_FCOND_BIT);
}

/* Float to s32. Each conversion truncates first (exact for every float in range) and then
 * corrects by the fraction it dropped, which is exact too, so no libm call and no dependence on
 * the host's rounding mode. Out-of-range values saturate and NaN gives 0x7FFFFFFF, where a
 * plain C conversion would be undefined. */
static inline int psp_in_s32_range_(float x) {
    return x >= -2147483648.0f && x < 2147483648.0f; /* false for NaN */
}

static inline u32 psp_saturate_(float x) { return (x < 0.0f) ? 0x80000000u : 0x7FFFFFFFu; }

static inline u32 psp_ftruncw_(float x) {
    return psp_in_s32_range_(x) ? (u32)(s32)x : psp_saturate_(x);
}

/* The corrections below cannot overflow: a float below 2^31 truncates to at most
 * 2147483520, and -2^31 itself has no fraction. */
static inline u32 psp_ffloorw_(float x) {
    s32 t;
    if (!psp_in_s32_range_(x)) return psp_saturate_(x);
    t = (s32)x;
    return (u32)t - (u32)((float)t > x);
}

static inline u32 psp_fceilw_(float x) {
    s32 t;
    if (!psp_in_s32_range_(x)) return psp_saturate_(x);
    t = (s32)x;
    return (u32)t + (u32)((float)t < x);
}

/* Nearest, ties to even. */
static inline u32 psp_froundw_(float x) {
    s32 t;
    float d;
    if (!psp_in_s32_range_(x)) return psp_saturate_(x);
    t = (s32)x;
    d = x - (float)t; /* exact; in (-1, 1) with the sign of x */
    if (d > 0.5f || (d == 0.5f && (t & 1))) return (u32)t + 1u;
    if (d < -0.5f || (d == -0.5f && (t & 1))) return (u32)t - 1u;
    return (u32)t;
}

static inline u32 psp_fcvtws_(const PspContext* c, float x) {
    switch (c->fcr31 & 3u) {
    case 0:
        return psp_froundw_(x);
    case 1:
        return psp_ftruncw_(x);
    case 2:
        return psp_fceilw_(x);
    default:
        return psp_ffloorw_(x);
    }
}

#define FCOND(c) (((c)->fcr31 >> 23) & 1u)
#define FCMP(c, a, b, cond) psp_fcmp_((c), (a), (b), (cond))
#define FCVTWS(c, x) psp_fcvtws_((c), (x))
#define FROUNDW(x) psp_froundw_(x)
#define FTRUNCW(x) psp_ftruncw_(x)
#define FCEILW(x) psp_fceilw_(x)
#define FFLOORW(x) psp_ffloorw_(x)
#define VCC(c, n) ((((c)->vcr[3] & 0x3Fu) >> (n)) & 1u)

/* ---- The fixed layout -------------------------------------------------------------------- */

#ifdef __cplusplus
#define PSP_STATIC_ASSERT_(e, m) static_assert(e, m)
#else
#define PSP_STATIC_ASSERT_(e, m) _Static_assert(e, m)
#endif

PSP_STATIC_ASSERT_(sizeof(float) == 4 && sizeof(void*) == 8, "64-bit host with 32-bit float");
PSP_STATIC_ASSERT_(offsetof(PspContext, r) == 0, "PspContext.r");
PSP_STATIC_ASSERT_(offsetof(PspContext, hi) == 128, "PspContext.hi");
PSP_STATIC_ASSERT_(offsetof(PspContext, lo) == 132, "PspContext.lo");
PSP_STATIC_ASSERT_(offsetof(PspContext, f) == 136, "PspContext.f");
PSP_STATIC_ASSERT_(offsetof(PspContext, fi) == 136, "PspContext.fi");
PSP_STATIC_ASSERT_(offsetof(PspContext, fcr31) == 264, "PspContext.fcr31");
PSP_STATIC_ASSERT_(offsetof(PspContext, v) == 268, "PspContext.v");
PSP_STATIC_ASSERT_(offsetof(PspContext, vcr) == 780, "PspContext.vcr");
PSP_STATIC_ASSERT_(offsetof(PspContext, pc) == 844, "PspContext.pc");
PSP_STATIC_ASSERT_(offsetof(PspContext, threadId) == 848, "PspContext.threadId");
PSP_STATIC_ASSERT_(offsetof(PspContext, reserved) == 852, "PspContext.reserved");
PSP_STATIC_ASSERT_(sizeof(PspContext) == 876, "PspContext size");

PSP_STATIC_ASSERT_(offsetof(PspFuncEntry, addr) == 0, "PspFuncEntry.addr");
PSP_STATIC_ASSERT_(offsetof(PspFuncEntry, size) == 4, "PspFuncEntry.size");
PSP_STATIC_ASSERT_(offsetof(PspFuncEntry, fn) == 8, "PspFuncEntry.fn");
PSP_STATIC_ASSERT_(sizeof(PspFuncEntry) == 16, "PspFuncEntry size");

PSP_STATIC_ASSERT_(offsetof(PspImportEntry, module) == 0, "PspImportEntry.module");
PSP_STATIC_ASSERT_(offsetof(PspImportEntry, nid) == 8, "PspImportEntry.nid");
PSP_STATIC_ASSERT_(offsetof(PspImportEntry, stub) == 12, "PspImportEntry.stub");
PSP_STATIC_ASSERT_(sizeof(PspImportEntry) == 16, "PspImportEntry size");

PSP_STATIC_ASSERT_(offsetof(PspDirectEntry, params) == 8, "PspDirectEntry.params");
PSP_STATIC_ASSERT_(offsetof(PspDirectEntry, fn) == 16, "PspDirectEntry.fn");
PSP_STATIC_ASSERT_(sizeof(PspDirectEntry) == 24, "PspDirectEntry size");

PSP_STATIC_ASSERT_(offsetof(PspModuleEntry, name) == 0, "PspModuleEntry.name");
PSP_STATIC_ASSERT_(offsetof(PspModuleEntry, path) == 8, "PspModuleEntry.path");
PSP_STATIC_ASSERT_(offsetof(PspModuleEntry, loadAddr) == 16, "PspModuleEntry.loadAddr");
PSP_STATIC_ASSERT_(offsetof(PspModuleEntry, sha1) == 24, "PspModuleEntry.sha1");
PSP_STATIC_ASSERT_(sizeof(PspModuleEntry) == 32, "PspModuleEntry size");

#ifdef __cplusplus
}
#endif

#endif /* PSP_RECOMP_H */

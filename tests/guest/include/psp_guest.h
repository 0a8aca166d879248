/* Declarations for guest test programs: the module record, imports and exports that
 * tests/tools/make_prx.cpp turns into the module info, stub and entry tables of a PSP module.
 * See tests/guest/README.md.
 *
 *   PSP_MODULE_INFO("name", 0, 1, 0);
 *   int sceIoOpen(const char* path, int flags, int mode);
 *   PSP_IMPORT(IoFileMgrForUser, 0x109F50BC, sceIoOpen);
 *   int module_start(int args, void* argp) { ... }
 *   PSP_MODULE_START(module_start);
 *   PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x40000, 0);
 *
 * The records live in sections that are not loaded; only the stubs are code. */
#ifndef KT3_PSP_GUEST_H
#define KT3_PSP_GUEST_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef int s32;

#define KT3_GUEST_USED __attribute__((used))

/* The module's name (at most 27 characters), attributes and version. Once per program. */
#define PSP_MODULE_INFO(name, attr, major, minor) \
    static const struct { \
        char n[28]; \
        u16 a, v; \
    } kt3_module_record __attribute__((section(".kt3.module"), used, aligned(4))) = { \
        name, (attr), (u16)(((major) << 8) | (minor))}

struct kt3_import_record {
    void (*stub)(void);
    u32 nid;
    char library[32];
};

struct kt3_export_record {
    const void* address;
    u32 nid;
    u32 kind; /* 0 function, 1 variable */
    char library[32];
};

/* Makes `name` an 8-byte stub (jr ra; nop) of function `nid` of `library` (an identifier).
 * Declare its C prototype yourself; declare each import once per program. */
#define PSP_IMPORT(library, nid, name) \
    __asm__(".section .sceStub.text." #library ",\"ax\",@progbits\n" \
            ".set push\n.set noreorder\n.balign 4\n.globl " #name "\n.type " #name \
            ",@function\n" #name ":\n jr $ra\n nop\n.size " #name ", 8\n.set pop\n.previous\n"); \
    extern void kt3_stub_##name(void) __asm__(#name); \
    static const struct kt3_import_record kt3_import_##name \
        __attribute__((section(".kt3.imports"), used)) = {kt3_stub_##name, (nid), #library}

/* Makes name_t, a shim for an import name that takes more than four arguments: the PSP passes the
 * fifth and later ones in t0..t3, where our compiler (o32) leaves them on the stack from 16($sp).
 * The shim moves four stack words there (past a caller's arguments they are only read) and goes
 * on to the import. Declare name_t's C prototype yourself and call it; once per program. */
#define PSP_SHIM(name) \
    __asm__(".section .text\n.set push\n.set noreorder\n.balign 4\n.globl " #name \
            "_t\n.type " #name "_t,@function\n" #name \
            "_t:\n lw $t0, 16($sp)\n lw $t1, 20($sp)\n lw $t2, 24($sp)\n j " #name \
            "\n lw $t3, 28($sp)\n.size " #name "_t, 20\n.set pop\n.previous\n")

#define KT3_EXPORT_(library, nid, kind, address, id) \
    static const struct kt3_export_record kt3_export_##id \
        __attribute__((section(".kt3.exports"), used)) = {(const void*)(address), (nid), (kind), \
                                                          library}

/* Exports of a named library (an identifier). */
#define PSP_EXPORT_FUNCTION(library, nid, fn) KT3_EXPORT_(#library, nid, 0, fn, fn)
#define PSP_EXPORT_VARIABLE(library, nid, var) KT3_EXPORT_(#library, nid, 1, &var, var)

/* Exports of the module's own library. The ELF entry point is the function named
 * module_start; name the start function so. */
#define PSP_MODULE_START(fn) KT3_EXPORT_("", 0xD632ACDB, 0, fn, module_start_##fn)
#define PSP_MODULE_STOP(fn) KT3_EXPORT_("", 0xCEE8593C, 0, fn, module_stop_##fn)

/* The start thread's parameters: {count of words that follow, priority, stack size, attr}. */
#define PSP_MODULE_START_THREAD_PARAMETER(priority, stackSize, attr) \
    static const u32 kt3_start_thread_parameter[4] KT3_GUEST_USED = {3, (priority), (stackSize), \
                                                                     (attr)}; \
    KT3_EXPORT_("", 0x0F7C276C, 1, kt3_start_thread_parameter, start_thread_parameter)

/* Allegrex-only and VFPU instructions, which the assembler does not know, as words. */
#define KT3_WORD(w) __asm__ volatile(".word " #w)

#endif

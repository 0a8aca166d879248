/* kt2_runtime.h: the record the game's main.c hands to the runtime, and the runtime's entry. */
#ifndef KT2_RUNTIME_H
#define KT2_RUNTIME_H

#include "psp_recomp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The only ABI the runtime accepts; a game built for another one is rejected at boot. */
#define KT2_RUNTIME_ABI 1u

typedef struct Kt2GameImage {
    u32 abiVersion; /* KT2_RUNTIME_ABI */
    u8** mem;       /* the game's psp_mem; the runtime stores the base here */
    const PspFuncEntry* funcs;
    u32 funcCount;
    const PspImportEntry* imports; /* ends with a row of zeros that importCount leaves out */
    u32 importCount;
    const PspModuleEntry* modules;
    u32 moduleCount;
} Kt2GameImage;

/* Defined by the generated tables.c. */
extern const PspFuncEntry psp_func_table[];
extern const PspImportEntry psp_import_table[];
extern const PspModuleEntry psp_module_table[];
extern const u32 psp_func_table_count;
extern const u32 psp_import_table_count;
extern const u32 psp_module_table_count;

/* Boots the runtime and runs the game; returns the process exit code when the game ends. */
KT2_EXPORT int kt2_run(Kt2GameImage* image, int argc, char** argv);

PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, abiVersion) == 0, "Kt2GameImage.abiVersion");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, mem) == 8, "Kt2GameImage.mem");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, funcs) == 16, "Kt2GameImage.funcs");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, funcCount) == 24, "Kt2GameImage.funcCount");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, imports) == 32, "Kt2GameImage.imports");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, importCount) == 40, "Kt2GameImage.importCount");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, modules) == 48, "Kt2GameImage.modules");
PSP_STATIC_ASSERT_(offsetof(Kt2GameImage, moduleCount) == 56, "Kt2GameImage.moduleCount");
PSP_STATIC_ASSERT_(sizeof(Kt2GameImage) == 64, "Kt2GameImage size");

#ifdef __cplusplus
}
#endif

#endif /* KT2_RUNTIME_H */

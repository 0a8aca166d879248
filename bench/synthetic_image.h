// A synthetic game image for the runtime benchmarks: host functions stand in for recompiled
// guest functions, and the imports are bound as boot binds them.
#pragma once

#include "kt2_runtime.h"
#include "psp_recomp.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/hle.h"

namespace bench {

// Registers the tables (which must outlive the run) and binds the imports.
inline void installSyntheticImage(const PspFuncEntry* funcs, u32 funcCount,
                                  const PspImportEntry* imports, u32 importCount) {
    static u8* mem = nullptr;
    static Kt2GameImage image{};
    image.abiVersion = KT2_RUNTIME_ABI;
    image.mem = &mem;
    image.funcs = funcs;
    image.funcCount = funcCount;
    image.imports = imports;
    image.importCount = importCount;
    kt2rt::buildFunctionTable(&image);
    kt2rt::bindImports();
}

} // namespace bench

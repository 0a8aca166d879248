#pragma once
// High-level emulation of the PSP libraries. Every source file that implements a library owns a
// constant table of HleFunction rows and enrols it with a static HleRegistration; boot binds the
// game image's imports to those rows (or to functions another loaded module exports) once, and
// psp_hle_call dispatches each call through the binding.
//
// Registration runs during library load; binding and dispatch run on the emulation thread only,
// so the registry, the export map and the bindings take no lock.

#include <cstddef>

#include "psp_recomp.h"

namespace kt2rt {

// Reads its arguments with hleArg and answers with hleReturn (below).
using HleHandler = void (*)(PspContext*);

// Argument n of a call: a0 to a3, then t0 to t3.
inline u32 hleArg(const PspContext* c, int n) { return c->r[4 + n]; }
inline s32 hleSignedArg(const PspContext* c, int n) { return static_cast<s32>(hleArg(c, n)); }
// A 64-bit argument: the register pair from n, an even index, low word first.
inline u64 hleArg64(const PspContext* c, int n) {
    return u64{hleArg(c, n)} | u64{hleArg(c, n + 1)} << 32;
}

// The result in v0; a 64-bit one in v0 (low word) and v1; a float one in f0.
inline void hleReturn(PspContext* c, u32 value) { c->r[2] = value; }
inline void hleReturn64(PspContext* c, u64 value) {
    c->r[2] = static_cast<u32>(value);
    c->r[3] = static_cast<u32>(value >> 32);
}
inline void hleReturnFloat(PspContext* c, float value) { c->f[0] = value; }

struct HleFunction {
    u32 nid;
    const char* name;
    HleHandler handler;
};

// One table of one library; a library may have several.
struct HleModule {
    const char* name;
    const HleFunction* functions;
    size_t count;
    HleModule* next;
};

// How one import of the game image is served; index = import index.
struct HleBinding {
    const HleFunction* function; // null when unbound
    u32 guestAddress;            // non-zero when a loaded module exports the function
    const char* module;          // the image's library name, not copied
    u32 nid;
    u32 calls; // calls of an unimplemented import so far
};

// Links module in front of the registry. Static initialisers only, before kt2_run.
void registerHleModule(HleModule* module);

// Registers a table from a static initialiser: static HleRegistration reg{kSceFooModule};
struct HleRegistration {
    explicit HleRegistration(HleModule& module) { registerHleModule(&module); }
};

// The tables registered so far, newest first, chained by next.
const HleModule* hleModules();

// The first row with this library name (exact) and NID, searching every table; null when none.
const HleFunction* findHleFunction(const char* module, u32 nid);

// Records that a loaded guest module exports (library, nid) at address; bound before HLE rows.
void addGuestExport(const char* library, u32 nid, u32 address);

// Binds every import of the registered game image; once, after all modules are loaded.
void bindImports();

// The binding of import index, null past the table.
const HleBinding* hleBinding(u32 index);

void setHleTrace(bool on);

// Shared handler of the rows that only succeed: v0 = 0.
void hleReturnZero(PspContext* c);
// Shared handlers of the rows that answer v0 = 1, and of the ad-hoc networking rows that report
// it unavailable (v0 = 0x80410701).
void hleReturnOne(PspContext* c);
void hleReturnAdhocError(PspContext* c);

} // namespace kt2rt

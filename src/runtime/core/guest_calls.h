#pragma once
// The table from guest code address to recompiled function, and calls into guest code.
// Built once at boot before any guest code runs, read-only afterwards; emulation thread only.

#include <vector>

#include "kt2_runtime.h"
#include "psp_recomp.h"

namespace kt2rt {

using GuestFunction = void (*)(PspContext*);

// Keeps the image and builds the dense table of its function rows (one slot per 4 bytes).
void buildFunctionTable(Kt2GameImage* image);

// The image given to buildFunctionTable; null before.
Kt2GameImage* gameImage();

// The function that starts at address (bits 30 and 31 ignored); null for any other address.
GuestFunction findGuestFunction(u32 address);

// Runs the function at address on context; a missing function is fatal.
void runGuestFunction(PspContext* context, u32 address);

// Calls the function at address on a fresh zeroed context with sp, gp and up to eight arguments
// in a0-a3, t0-t3, on the current host stack; returns its v0.
u32 callGuest(u32 address, u32 sp, u32 gp, const std::vector<u32>& args);

} // namespace kt2rt

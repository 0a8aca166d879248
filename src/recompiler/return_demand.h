// What the readers of the context take from it after a generated function returns, over every
// module translated together.
//
// A direct form (call_summary.h) writes back at its returns every register it may change, so that
// whoever looks at the context afterwards sees it as the guest CPU left it. Most of those are
// scratch registers that nobody reads again before writing them, and the stores cost more than the
// work in a short function; worse, one after a recursive call keeps the compiler from turning the
// call into a loop. A register need only be written back where a reader may take it:
// - the guest code after a call (any function, any module): a statement that reads it, a call
//   whose callee reads it on entry, a library call or a game hook that takes it as an argument
//   (a0-t3), the VFPU interpreter where the word names it, any other runtime entry point (those
//   may read every register), or a return, where it is what the function's own callers read;
// - after a call through the function table (psp_call_indirect, psp_jump_indirect, an import that
//   another module exports), whatever that site reads, for every function;
// - the runtime, which after calling guest code reads only v0.
// The walk follows the control flow that the emitter writes, statement by statement, until the
// demands of all functions settle. v0, gp, sp and ra are always written back.
#pragma once

#include "recompiler/int_types.h"

#include <map>
#include <set>
#include <vector>

struct PspModule;

namespace kt2l {

struct ModuleAnalysis;
class CallSummaries;

struct DemandModule {
    const PspModule* module = nullptr;
    const ModuleAnalysis* analysis = nullptr;
    const CallSummaries* calls =
        nullptr; // its direct forms, whose calls overwrite what they return
};

// For the start of every function of the modules: the general registers (bits 1-31) that some
// reader may take from the context after it returns. hooks (may be null): function starts that
// begin with a psp_hook call.
std::map<u32, u64> returnDemands(const std::vector<DemandModule>& modules,
                                 const std::set<u32>* hooks);

} // namespace kt2l

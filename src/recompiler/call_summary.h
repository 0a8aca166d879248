// What a direct call between generated functions of one module needs to know of its callee.
//
// A function that reaches nothing outside the module's generated code (no runtime entry point,
// no import, no computed jump or call, no tail call, no entry in its middle) and whose calls all
// go to such functions gets a second C function, p_<address>, that takes the registers it reads
// from its caller as arguments. Its callers in the module call p_ directly with their locals:
// nothing else can look at the context while it runs, so only the registers it may change need
// to be in the context around the call, and the registers it preserves stay in the caller's
// locals. f_<address> stays the entry for everyone else (the function table, the runtime, other
// modules) and leaves the context as the plain protocol does.
//
// A register counts as preserved when a walk over the function's paths proves that it returns
// with the value it was called with: never written, or saved to a slot of the function's own
// stack frame and loaded back from it, with every store of the function (and of the functions
// it calls) going below its stack pointer at entry into slots other than the saved ones.
//
// A function whose code begins with a stack frame (addiu sp, sp, -n) and stores of registers into
// it, with no branch back into those words, has its callers in the module make the stores of the
// registers its body does not read otherwise: they have the values at hand, and the function need
// not take them as arguments only to store them (the callee-saved registers of a recursive
// function, its return address). f_ makes them from the context before it enters p_.
//
// Register sets: bits 1-31 the general registers, bits 32-63 the FPU registers, bit 0 HI and LO
// (which direct forms leave in the context: a function that reads them before it writes them
// takes them from there, so its callers write them back before they call it).
#pragma once

#include "recompiler/int_types.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct PspModule;

namespace kt2l {

struct ModuleAnalysis;

// A store of the function's prologue that its direct callers make for it, with their own values,
// just before they call: the register is then no argument unless the body reads it too.
struct MovedStore {
    u32 pc = 0;     // of the SW in the prologue
    u32 reg = 0;    // the register stored
    u32 offset = 0; // the word's address less the stack pointer at entry (32-bit)
};

struct CallSummary {
    u64 params = 0;                // read from the caller: passed as arguments, in register order
    u64 writes = 0;                // may be changed by the function or a function it calls
    u64 preserved = 0;             // returned with the values the function was called with
    u64 overwrites = 0;            // written on every path before anything reads them from the
                                   // context (an argument read first still counts)
    u64 returns = 0;               // handed back as the C result rather than in the context: v0
                                   // where the function may change it
    std::vector<MovedStore> moved; // in the order of the prologue
    u64 unread = 0; // may be changed, but no reader takes them from the context after
                    // a return (return_demand.h): left there as they are
};

// The C result type of a direct form: "u32" when it returns v0, else "void".
const char* directResultType(const CallSummary& s);

class CallSummaries {
public:
    CallSummaries() = default;
    // hooks (may be null): function starts that begin with a psp_hook call.
    CallSummaries(const PspModule& module, const ModuleAnalysis& analysis,
                  const std::set<u32>* hooks);

    // The summary of the function starting at start, or null when it is called through f_.
    const CallSummary* find(u32 start) const;
    std::size_t size() const { return summaries_.size(); }
    const std::map<u32, CallSummary>& all() const { return summaries_; }

    // Takes the registers that readers may take from the context after each function returns
    // (by function start, as returnDemands gives them); the other ones it may change are unread.
    void readAfterReturn(const std::map<u32, u64>& demands);

    // "u32 p_<address>(PspContext* c, u32, float);" lines, one per summarised function.
    std::string prototypes() const;

private:
    std::map<u32, CallSummary> summaries_;
};

} // namespace kt2l

#pragma once
// What the utility self tests share: scratch guest memory, the pass and fail counters, calls of
// the game-facing HLE handlers as a game makes them, and one save-data request run through its
// whole status sequence. The self tests run on the emulation thread inside a game's HLE call; the
// guest thread and the emulation stand still until they end.

#include <functional>
#include <initializer_list>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// The sceUtility rows the self tests call, by NID.
inline constexpr u32 kNidSavedataInitStart = 0x50c4cd57;
inline constexpr u32 kNidSavedataGetStatus = 0x8874dbe0;
inline constexpr u32 kNidSavedataUpdate = 0xd4b95ffb;
inline constexpr u32 kNidSavedataShutdownStart = 0x9790b33c;
inline constexpr u32 kNidOskInitStart = 0xf6269b82;
inline constexpr u32 kNidOskGetStatus = 0xf3f76017;
inline constexpr u32 kNidOskUpdate = 0x4b85c861;
inline constexpr u32 kNidOskShutdownStart = 0x3dfaeba9;

// The guest scratch memory of one run: a block of user memory handed out front to back.
struct Mem {
    u32 base = 0;
    u32 uid = 0; // the memory block's id
    u32 next = 0;

    // next, after zero-filling size bytes there; next then moves on by size rounded up to 16.
    // There is no bound: the tests know what they take.
    u32 alloc(u32 size);
};

// The checks of every utility self test of the process so far; they only grow.
u32 selfTestPassed();
u32 selfTestFailed();

// Counts one check; a failure is logged on "TEST" with its label and the two values.
void recordCheck(const std::string& label, bool passed, u32 got, u32 want);

// Runs the handler registered under module and nid on a copy of the context with the arguments
// in a0 onward, and answers the copy's v0; 0xFFFFFFFF (logged) when no handler is registered.
// The caller's context never changes.
u32 callHle(const PspContext* context, const char* module, u32 nid,
            std::initializer_list<u32> args);

// A save-data request block of 1536 bytes at address for the test game "KT2TEST00"; every field
// not named is 0 but secureVersion (1).
void buildSavedataRequest(u32 address, s32 mode, const std::string& saveName,
                          const std::string& fileName, u32 dataBuf, u32 bufSize, u32 dataSize);

// Runs the request at address through InitStart, GetStatus, Update and ShutdownStart, checking
// each status on the way; finish, when given, stands in for the one Update that runs the request.
// Answers the request's result word, or 0xDEAD when the first InitStart fails.
u32 savedataStatusTests(const PspContext* context, u32 request,
                        const std::function<void()>& finish);

// The pause of the waiting loops: the dialog status machine moves on by the clock, so the tests
// give it time on the host.
void selfTestSleep(u32 ms);
// For tests: what a pause does instead (for example, step the dialog clock); null sleeps again.
void setSelfTestSleepForTesting(std::function<void(u32 ms)> sleep);

} // namespace kt2rt::utility

#pragma once
// What the kernel's library rows share: checked access to the guest words and records they read
// and write, and the error codes common to several rows. Emulation thread only. The rows read
// their arguments with hleArg and answer with hleReturn (core/hle.h).

#include <functional>
#include <optional>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::kernel {

inline constexpr u32 kErrorIllegalContext = 0x80020064; // the row needs a current thread
inline constexpr u32 kErrorIllegalAddress = 0x800200d3; // a pointer outside guest memory
inline constexpr u32 kErrorIllegalCount = 0x800201bd;

// True when every byte of [address, address + size) is guest memory of one region; address 0 and
// size 0 are never a range.
bool isGuestRange(u32 address, u32 size);

// An optional pointer: 0, or the start of size bytes of guest memory.
inline bool isOptionalGuestRange(u32 address, u32 size) {
    return address == 0 || isGuestRange(address, size);
}

// Little-endian words; the address must be checked first.
u32 loadGuestWord(u32 address);
void storeGuestWord(u32 address, u32 value);

// An object's name as the creators read it: at most 32 bytes; nullopt when it does not lie in
// guest memory (the creator answers kErrorIllegalAddress).
std::optional<std::string> readObjectName(u32 address);

// The name field of a status record: at most 31 bytes and a NUL; the bytes after it stay.
void writeRecordName(u32 address, const std::string& name);

// Threads waiting or waitsusp on (type, id).
u32 waiterCount(u32 type, u32 id);

// Blocks the current thread on (type, id) until take, run when the thread may be woken, takes
// what it waits for; returns the wait's result. kErrorIllegalContext without a current thread.
// timeoutAddr must be 0 or a checked guest word.
s32 waitOnObject(u32 type, u32 id, u32 timeoutAddr, bool callbacks, std::function<bool()> take);

// How a release walks the waiters of an object, in the order their waits began.
enum class Serve {
    First,        // wake the first waiter that can take, no more
    UntilRefused, // wake waiters until one cannot take
    Every,        // wake every waiter that can take
};
// Wakes with 0 the waiters whose predicate takes; returns how many.
u32 serveWaiters(u32 type, u32 id, Serve mode);

} // namespace kt2rt::kernel

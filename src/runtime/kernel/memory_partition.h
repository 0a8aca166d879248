#pragma once
// Named blocks of guest memory from the one user pool (0x08800000 to 0x0A000000), kept in an
// address-ordered block map apart from the object table; each block is also a MemBlock object.
// The SysMemUserForUser rows serve the game from it (partitions 2, 5 and 6 are all this pool).
// Emulation thread only.

#include <string>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

inline constexpr u32 kUserPoolStart = 0x08800000;
inline constexpr u32 kUserPoolEnd = 0x0A000000;

// Allocation types, the PSP's values.
enum class AllocType : s32 {
    Low = 0,
    High = 1,
    Address = 2,
    LowAligned = 3,
    HighAligned = 4,
};

class MemBlock : public KObject {
public:
    MemBlock() { type = static_cast<u32>(ObjectType::MemBlock); }

    u32 address = 0;
    u32 size = 0; // a multiple of 256
};

// uid of a new MemBlock of size rounded up to 256 bytes, or 0 (size 0, unknown type, no room;
// the last one is logged). addrOrAlign is the address for type 2 and the alignment (at least
// 256) for types 3 and 4. outAddress, when given, receives the address.
u32 allocMemory(u32 size, s32 type, u32 addrOrAlign, const std::string& name, u32* outAddress);

// Registers a block at a fixed address without any check (the ranges of the loaded modules);
// returns its uid.
u32 reserveMemory(u32 address, u32 size, const std::string& name);

// Returns a MemBlock's range to the pool and erases the block; any other uid is ignored.
void freeMemory(u32 uid);

// The lowest and highest free, aligned address for size bytes in the pool; 0 when none.
u32 findLowFit(u32 size, u32 align);
u32 findHighFit(u32 size, u32 align);

// The largest free gap of the pool, rounded down to 256 bytes; and the pool's size less every
// block that starts inside it.
u32 maxFreeMemSize();
u32 totalFreeMemSize();

} // namespace kt2rt::kernel

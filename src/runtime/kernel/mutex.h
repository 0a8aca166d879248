#pragma once
// Mutexes and lightweight mutexes with their ThreadManForUser and Kernel_Library rows. A mutex
// keeps its lock count and owner in the object; a lightweight mutex keeps them in a 20-byte
// work area in guest memory (see LwMutexWord) and uses the object only for its uid, name and
// attributes. Unlocking hands the lock straight to the oldest waiter; attribute 0x200 lets the
// owner lock again. Emulation thread only.

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

inline constexpr u32 kMutexAttrRecursive = 0x200;

// Byte offsets of the words of a lightweight mutex's work area.
enum LwMutexWord : u32 {
    kLwLockCount = 0, // 0 = free
    kLwOwner = 4,     // thread uid
    kLwAttr = 8,
    kLwWaiting = 12, // threads waiting for the lock
    kLwUid = 16,     // the kernel object; 0 after deletion
    kLwWorkAreaSize = 20,
};

// Type Mutex, or LwMutex for a lightweight mutex (whose lockCount and owner stay unused).
class Mutex : public KObject {
public:
    Mutex() { type = static_cast<u32>(ObjectType::Mutex); }

    u32 attr = 0;
    s32 lockCount = 0;
    u32 owner = 0; // thread uid, 0 = free
};

} // namespace kt2rt::kernel

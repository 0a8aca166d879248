#pragma once
// Base of every emulated kernel object. Objects live in the kernel's object table, which owns them
// and finds them by uid; lookups check the type code, never the class.

#include <string>

#include "psp_recomp.h"

namespace kt2rt::kernel {

// Type codes stored in KObject::type.
enum class ObjectType : u32 {
    Thread = 0,
    Sema = 1,
    EventFlag = 2,
    Mutex = 3,
    LwMutex = 4,
    Mbx = 5,
    Callback = 6,
    MemBlock = 7,
    Module = 8,
    None = 9,
};

class KObject {
public:
    KObject() = default;
    KObject(const KObject&) = delete;
    KObject& operator=(const KObject&) = delete;
    virtual ~KObject() = default;

    u32 uid = 0;
    u32 type = static_cast<u32>(ObjectType::None);
    std::string name;
};

} // namespace kt2rt::kernel

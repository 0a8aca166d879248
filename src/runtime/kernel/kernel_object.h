#pragma once
// Base of every emulated kernel object, and the object table. The table owns its objects and
// finds them by uid; lookups check the type code, never the class. Uids come from one counter
// that starts at 0x100 and never hands a uid out twice. Emulation thread only; no locks.

#include <map>
#include <memory>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::kernel {

class Thread;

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

using ObjectTable = std::map<u32, std::unique_ptr<KObject>>;

// Takes the next uid, stores it in the object, inserts the object and returns the uid.
u32 registerObject(std::unique_ptr<KObject> object);

// The object with that uid whatever its type; null when absent.
KObject* findObject(u32 uid);

// The object when it exists and carries the type code; null otherwise.
template <typename T>
T* findObjectOfType(u32 uid, ObjectType type) {
    KObject* object = findObject(uid);
    return object && object->type == static_cast<u32>(type) ? static_cast<T*>(object) : nullptr;
}

// Removes and destroys the object, if any. Threads that wait on it (a thread's end waiters
// included) are woken first with 0x800201b5. A thread takes its callbacks with it and gives its
// stack back to the pool and its fiber to the scheduler; the thread that is running now keeps
// its stack and stays alive until it has switched away for the last time.
void eraseObject(u32 uid);

// Every object in uid order.
const ObjectTable& objectTable();

// Every thread in the table, in uid order: what the scheduler, wake-ups, timeout scans and the
// thread dump walk, so their cost follows the threads that exist and not the objects ever made.
using ThreadTable = std::map<u32, Thread*>;
const ThreadTable& threadTable();

} // namespace kt2rt::kernel

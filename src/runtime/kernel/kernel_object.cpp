#include "runtime/kernel/kernel_object.h"

#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kFirstUid = 0x100;

ObjectTable table;
u32 nextUid = kFirstUid;

// The wait under which threads wait on an object of each type; None for types nothing waits on.
WaitType waitTypeOf(u32 type) {
    switch (static_cast<ObjectType>(type)) {
    case ObjectType::Thread: return WaitType::ThreadEnd;
    case ObjectType::Sema: return WaitType::Sema;
    case ObjectType::EventFlag: return WaitType::EventFlag;
    case ObjectType::Mutex: return WaitType::Mutex;
    case ObjectType::LwMutex: return WaitType::LwMutex;
    case ObjectType::Mbx: return WaitType::Mbx;
    default: return WaitType::None;
    }
}

} // namespace

u32 registerObject(std::unique_ptr<KObject> object) {
    u32 uid = nextUid++;
    object->uid = uid;
    table[uid] = std::move(object);
    return uid;
}

KObject* findObject(u32 uid) {
    auto it = table.find(uid);
    return it == table.end() ? nullptr : it->second.get();
}

void eraseObject(u32 uid) {
    auto it = table.find(uid);
    if (it == table.end()) return;
    WaitType waitType = waitTypeOf(it->second->type);
    if (waitType != WaitType::None) {
        wakeWaiters(static_cast<u32>(waitType), uid, static_cast<s32>(kErrorWaitDeleted), false);
    }
    std::unique_ptr<KObject> object = std::move(it->second);
    table.erase(it);
    if (object->type == static_cast<u32>(ObjectType::Thread)) {
        retireThread(std::unique_ptr<Thread>(static_cast<Thread*>(object.release())));
    }
}

const ObjectTable& objectTable() { return table; }

void resetObjectTable() {
    for (auto& [uid, object] : table) {
        if (object->type == static_cast<u32>(ObjectType::Thread)) {
            retireThread(std::unique_ptr<Thread>(static_cast<Thread*>(object.release())));
        }
    }
    table.clear();
    nextUid = kFirstUid;
}

} // namespace kt2rt::kernel

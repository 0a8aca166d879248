#include "runtime/kernel/kernel_object.h"

#include <algorithm>
#include <vector>

#include "runtime/kernel/callback.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kFirstUid = 0x100;

ObjectTable table;
ThreadTable threads; // the Thread entries of table
u32 nextUid = kFirstUid;

// The wait under which threads wait on an object of each type; None for types nothing waits on.
WaitType waitTypeOf(u32 type) {
    switch (static_cast<ObjectType>(type)) {
    case ObjectType::Thread:
        return WaitType::ThreadEnd;
    case ObjectType::Sema:
        return WaitType::Sema;
    case ObjectType::EventFlag:
        return WaitType::EventFlag;
    case ObjectType::Mutex:
        return WaitType::Mutex;
    case ObjectType::LwMutex:
        return WaitType::LwMutex;
    case ObjectType::Mbx:
        return WaitType::Mbx;
    default:
        return WaitType::None;
    }
}

} // namespace

u32 registerObject(std::unique_ptr<KObject> object) {
    u32 uid = nextUid++;
    object->uid = uid;
    if (object->type == static_cast<u32>(ObjectType::Thread)) {
        threads[uid] = static_cast<Thread*>(object.get());
    }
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
        threads.erase(uid);
        auto thread = std::unique_ptr<Thread>(static_cast<Thread*>(object.release()));
        // Its callbacks could only ever run on its own fiber.
        const std::vector<u32> owned = std::move(thread->callbacks);
        thread->callbacks.clear();
        for (u32 callback : owned) eraseObject(callback);
        retireThread(std::move(thread));
    } else if (object->type == static_cast<u32>(ObjectType::Callback)) {
        // Owner 0 (created with no current thread) is in no list.
        u32 ownerUid = static_cast<Callback&>(*object).owner;
        auto owner = threads.find(ownerUid);
        if (ownerUid != 0 && owner != threads.end()) {
            std::vector<u32>& list = owner->second->callbacks;
            list.erase(std::remove(list.begin(), list.end(), uid), list.end());
        }
    }
}

const ObjectTable& objectTable() { return table; }

const ThreadTable& threadTable() { return threads; }

void resetObjectTable() {
    // The threads' destructors delete their fibers; the blocks have their own reset.
    threads.clear();
    table.clear();
    nextUid = kFirstUid;
}

} // namespace kt2rt::kernel

// The ThreadManForUser callback rows: create, delete, notify and check.

#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/library_call.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorUnknownCallback = 0x800201a1;

void sceKernelCreateCallback(PspContext* c) {
    std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    hleReturn(c, createCallback(*name, hleArg(c, 1), hleArg(c, 2)));
}

void sceKernelDeleteCallback(PspContext* c) {
    u32 uid = hleArg(c, 0);
    // Only a callback: erasing a thread or a waited-on object by this row would pull it out from
    // under the scheduler. The uid leaves its owner's list with it.
    if (!findObjectOfType<Callback>(uid, ObjectType::Callback)) {
        return hleReturn(c, kErrorUnknownCallback);
    }
    eraseObject(uid);
    hleReturn(c, 0);
}

void sceKernelNotifyCallback(PspContext* c) {
    notifyCallback(hleArg(c, 0), hleArg(c, 1));
    hleReturn(c, 0);
}

void sceKernelCheckCallback(PspContext* c) { hleReturn(c, runCallbacks() > 0 ? 1 : 0); }

const HleFunction kCallbackRows[] = {
    {0xE81CAF8F, "sceKernelCreateCallback", sceKernelCreateCallback},
    {0xEDBA5844, "sceKernelDeleteCallback", sceKernelDeleteCallback},
    {0xC11BA8C4, "sceKernelNotifyCallback", sceKernelNotifyCallback},
    {0x349D6D6C, "sceKernelCheckCallback", sceKernelCheckCallback},
};
HleModule callbackModule{"ThreadManForUser", kCallbackRows, std::size(kCallbackRows), nullptr};
HleRegistration callbackRegistration{callbackModule};

} // namespace
} // namespace kt2rt::kernel

// The sceGe_user library: thin handlers over the list queue (ge_queue.h). The calls that can
// lead to a guest handler call record the caller's gp and sp first.

#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/gpu/ge_queue.h"

namespace kt2rt::gpu {
namespace {

// 2 MiB at 0x04000000, the range reported to the guest.
constexpr u32 kEdramAddress = 0x04000000;
constexpr u32 kEdramSize = 0x00200000;

// Holds what the guest last set; the first sceGeEdramSetAddrTranslation call gets this initial
// 0x400 back.
u32 edramTranslation = 0x400;

// In MIPS numbering r[28] is gp and r[29] is sp. The handlers below run this before they enter the
// queue, because a guest handler may already be called from inside the queue function.
inline void record(const PspContext* c) { recordGeCaller(c->r[28], c->r[29]); }

void sceGeEdramGetAddr(PspContext* c) { hleReturn(c, kEdramAddress); }
void sceGeEdramGetSize(PspContext* c) { hleReturn(c, kEdramSize); }

void sceGeListEnQueue(PspContext* c) {
    record(c);
    // The last argument is the sole difference from sceGeListEnQueueHead, which passes true.
    hleReturn(c, listEnqueue(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2), hleArg(c, 3), false));
}

void sceGeListEnQueueHead(PspContext* c) {
    record(c);
    hleReturn(c, listEnqueue(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2), hleArg(c, 3), true));
}

void sceGeListUpdateStallAddr(PspContext* c) {
    record(c);
    hleReturn(c, updateStallAddr(hleArg(c, 0), hleArg(c, 1)));
}

void sceGeListSync(PspContext* c) { hleReturn(c, listSync(hleArg(c, 0), hleArg(c, 1))); }
void sceGeDrawSync(PspContext* c) { hleReturn(c, drawSync(hleArg(c, 0))); }

void sceGeSetCallback(PspContext* c) {
    record(c);
    hleReturn(c, setCallback(hleArg(c, 0)));
}

void sceGeUnsetCallback(PspContext* c) {
    // Nothing is taken from the queue's function here: the guest gets 0 whatever id it passes.
    unsetCallback(hleArg(c, 0));
    hleReturn(c, 0);
}

void sceGeBreak(PspContext* c) { hleReturn(c, geBreak(hleArg(c, 0))); }

void sceGeContinue(PspContext* c) {
    record(c);
    hleReturn(c, geContinue());
}

void sceGeGetCmd(PspContext* c) { hleReturn(c, getCmd(hleArg(c, 0))); }
void sceGeGetMtx(PspContext* c) { hleReturn(c, getMtx(hleArg(c, 0), hleArg(c, 1))); }
void sceGeSaveContext(PspContext* c) { hleReturn(c, saveContext(hleArg(c, 0))); }
void sceGeRestoreContext(PspContext* c) { hleReturn(c, restoreContext(hleArg(c, 0))); }

// Nothing else reads the stored width.
void sceGeEdramSetAddrTranslation(PspContext* c) {
    // The old width goes out before it is replaced: a first call with 0x200 returns 0x400, the
    // next call returns 0x200.
    hleReturn(c, edramTranslation);
    edramTranslation = hleArg(c, 0);
}

// A handler is reachable by the guest through its row alone, so a new one needs a row here. The
// module takes the row count from std::size and follows by itself.
const HleFunction kSceGeUserRows[] = {
    {0xE47E40E4, "sceGeEdramGetAddr", sceGeEdramGetAddr},
    {0x1F6752AD, "sceGeEdramGetSize", sceGeEdramGetSize},
    {0xAB49E76A, "sceGeListEnQueue", sceGeListEnQueue},
    {0x1C0D95A6, "sceGeListEnQueueHead", sceGeListEnQueueHead},
    {0xE0D68148, "sceGeListUpdateStallAddr", sceGeListUpdateStallAddr},
    {0x03444EB4, "sceGeListSync", sceGeListSync},
    {0xB287BD61, "sceGeDrawSync", sceGeDrawSync},
    {0xA4FC06A4, "sceGeSetCallback", sceGeSetCallback},
    {0x05DB22CE, "sceGeUnsetCallback", sceGeUnsetCallback},
    {0xB448EC0D, "sceGeBreak", sceGeBreak},
    {0x4C06E472, "sceGeContinue", sceGeContinue},
    {0xDC93CFEF, "sceGeGetCmd", sceGeGetCmd},
    {0x57C8945B, "sceGeGetMtx", sceGeGetMtx},
    {0x438A385A, "sceGeSaveContext", sceGeSaveContext},
    {0x0BF608FB, "sceGeRestoreContext", sceGeRestoreContext},
    {0xB77905EA, "sceGeEdramSetAddrTranslation", sceGeEdramSetAddrTranslation},
};
// Objects in one source file are constructed in the order they are defined, so the module must
// stay above the registration that takes it.
HleModule sceGeUserModule{"sceGe_user", kSceGeUserRows, std::size(kSceGeUserRows), nullptr};
HleRegistration sceGeUserRegistration{sceGeUserModule};

} // namespace
} // namespace kt2rt::gpu

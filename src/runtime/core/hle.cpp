/*
 * Resolves the game's library imports and dispatches the calls made through them. Tables of host
 * handlers join a linked registry and guest exports go into a map; bindImports then looks up each
 * import in both and stores the answer at the import's own index. psp_hle_call therefore only
 * indexes bindings and searches nothing. A table or export added after bindImports does not change
 * the bindings already made.
 */
#include "runtime/core/hle.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kt2_runtime.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/log.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt {
namespace {

constexpr u32 kUnimplementedReports = 4;

// Null before any static initialiser runs, so tables can enrol in whatever order the source files
// are initialised.
HleModule* registry = nullptr;
// (library, nid) -> guest address, filled by boot for every module it loads.
std::map<std::pair<std::string, u32>, u32> guestExports;
std::vector<HleBinding> bindings;
bool traceOn = false;

} // namespace

// Links the caller's object itself, so it must outlive the registry and be enrolled once:
// enrolling the head again would make it its own next, and a search could loop forever.
void registerHleModule(HleModule* module) {
    module->next = registry;
    registry = module;
}

const HleModule* hleModules() { return registry; }

// A table with the right name but without the NID does not end the search, since a library's rows
// may be spread over several tables.
const HleFunction* findHleFunction(const char* module, u32 nid) {
    for (const HleModule* m = registry; m; m = m->next) {
        if (std::strcmp(m->name, module) != 0) continue;
        for (size_t i = 0; i < m->count; ++i) {
            if (m->functions[i].nid == nid) return &m->functions[i];
        }
    }
    return nullptr;
}

void addGuestExport(const char* library, u32 nid, u32 address) {
    guestExports[{library, nid}] = address;
}

void bindImports() {
    const Kt2GameImage* image = gameImage();
    u32 count = image && image->imports ? image->importCount : 0;
    bindings.assign(count, HleBinding{nullptr, 0, "", 0, 0});
    int unimplemented = 0;
    for (u32 i = 0; i < count; ++i) {
        const PspImportEntry& import = image->imports[i];
        HleBinding& b = bindings[i];
        b.module = import.module ? import.module : "";
        b.nid = import.nid;
        // Exports are looked up first, so an import that has both an export and a handler row runs
        // the guest code.
        auto exported = guestExports.find({b.module, b.nid});
        if (exported != guestExports.end()) {
            b.guestAddress = exported->second;
            continue;
        }
        b.function = findHleFunction(b.module, b.nid);
        if (!b.function) {
            ++unimplemented;
            logMessage(kLogWarning, "HLE", "no implementation for %s:%08x (stub %08x)", b.module,
                       b.nid, import.stub);
        }
    }
    logMessage(kLogInfo, "HLE", "bound %u imports (%d unimplemented)", count, unimplemented);
}

const HleBinding* hleBinding(u32 index) {
    return index < bindings.size() ? &bindings[index] : nullptr;
}

void setHleTrace(bool on) { traceOn = on; }

} // namespace kt2rt

extern "C" void psp_hle_call(PspContext* c, u32 index) {
    using namespace kt2rt;
    if (index >= bindings.size()) {
        fatal("Library call through import %u, but the game has %zu imports (ra=%08x)", index,
              bindings.size(), c->r[31]);
    }
    HleBinding& b = bindings[index];
    // An import that another module exports is plain guest code: no trace, no preemption.
    if (b.guestAddress != 0) {
        runGuestFunction(c, b.guestAddress);
        return;
    }
    if (const HleFunction* f = b.function) {
        if (traceOn) {
            logMessage(kLogDebug, "HLE", "%s(%08x, %08x, %08x, %08x) thread=%u ra=%08x", f->name,
                       c->r[4], c->r[5], c->r[6], c->r[7], c->threadId, c->r[31]);
        }
        // Recorded before the handler runs, so the thread already names this call while the
        // handler is still at work.
        if (kernel::Thread* t = kernel::currentThread()) {
            t->lastHleName = f->name;
            t->lastHleRa = c->r[31];
            ++t->hleCalls;
        }
        f->handler(c);
        if (traceOn) logMessage(kLogDebug, "HLE", "  -> %08x", c->r[2]);
        kernel::preemptionPoint();
        return;
    }
    // Calls 1 to 4 see a count of 0 to 3 and are logged; the fifth sees 4 and stays quiet.
    if (b.calls++ < kUnimplementedReports) {
        logMessage(kLogWarning, "HLE", "unimplemented %s:%08x called (a0=%08x a1=%08x ra=%08x)",
                   b.module, b.nid, c->r[4], c->r[5], c->r[31]);
    }
    // Without this the game would take whatever v0 held before as the result.
    c->r[2] = 0;
}

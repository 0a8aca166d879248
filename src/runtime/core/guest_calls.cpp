#include "runtime/core/guest_calls.h"

#include <algorithm>

#include "runtime/core/log.h"
#include "runtime/kernel/scheduler.h"

namespace kt2rt {
namespace {

// Code addresses keep bit 29; only the two top view bits are dropped.
constexpr u32 kCodeAddressMask = 0x3FFFFFFF;
constexpr size_t kMaxGuestArgs = 8;

// Only start addresses have slots, so the slots run from the lowest to the highest start and end
// is one word past the highest: a row's size never decides a hit, and a size that would wrap or
// reach far past the code cannot stretch the table.
struct FunctionTable {
    Kt2GameImage* image = nullptr;
    u32 base = 0xFFFFFFFF;
    u32 end = 0;
    std::vector<GuestFunction> slots = std::vector<GuestFunction>(1);
};

FunctionTable table;

// One mask, two comparisons, one index: every indirect call and jump of the game comes here.
inline GuestFunction lookup(u32 address) {
    u32 a = address & kCodeAddressMask;
    if (a < table.base || a >= table.end || (address & 3) != 0) return nullptr;
    return table.slots[(a - table.base) >> 2];
}

// A row no lookup can reach (outside the code view or not word-aligned) would only stretch the
// table or shadow a neighbouring start address, so it is left out.
bool reachable(const PspFuncEntry& row) {
    return row.addr <= kCodeAddressMask && (row.addr & 3) == 0;
}

} // namespace

void buildFunctionTable(Kt2GameImage* image) {
    FunctionTable built;
    built.image = image;
    const PspFuncEntry* rows = image ? image->funcs : nullptr;
    u32 count = rows ? image->funcCount : 0;
    u32 last = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!reachable(rows[i])) continue;
        built.base = std::min(built.base, rows[i].addr);
        last = std::max(last, rows[i].addr);
    }
    if (built.base <= last) {
        built.end = last + 4;
        built.slots.assign(((last - built.base) >> 2) + 1, nullptr);
        // Later rows win: import stubs follow the functions.
        for (u32 i = 0; i < count; ++i) {
            if (reachable(rows[i])) built.slots[(rows[i].addr - built.base) >> 2] = rows[i].fn;
        }
    }
    table = std::move(built);
}

Kt2GameImage* gameImage() { return table.image; }

GuestFunction findGuestFunction(u32 address) { return lookup(address); }

void runGuestFunction(PspContext* context, u32 address) {
    GuestFunction fn = lookup(address);
    if (!fn) fatal("Call to unknown guest address 0x%08x (ra=0x%08x)", address, context->r[31]);
    fn(context);
}

u32 callGuest(u32 address, u32 sp, u32 gp, const std::vector<u32>& args) {
    if (args.size() > kMaxGuestArgs) {
        fatal("Call to guest address 0x%08x with %zu arguments (at most %zu)", address, args.size(),
              kMaxGuestArgs);
    }
    PspContext context{};
    context.r[29] = sp;
    context.r[28] = gp;
    context.r[31] = 0;
    std::copy(args.begin(), args.end(), context.r + 4);
    context.threadId = kernel::currentThreadId();
    GuestFunction fn = lookup(address);
    if (!fn) fatal("Call to unknown guest address 0x%08x (ra=0x%08x)", address, 0u);
    fn(&context);
    return context.r[2];
}

} // namespace kt2rt

extern "C" {

void psp_call_indirect(PspContext* c, u32 target) {
    kt2rt::GuestFunction fn = kt2rt::lookup(target);
    if (!fn) {
        kt2rt::fatal("Indirect call to 0x%08x has no recompiled function (from pc~0x%08x)", target,
                     c->r[31] - 8);
    }
    fn(c);
}

void psp_jump_indirect(PspContext* c, u32 target) {
    kt2rt::GuestFunction fn = kt2rt::lookup(target);
    if (!fn) kt2rt::fatal("Indirect jump to 0x%08x has no recompiled function", target);
    fn(c);
}

} // extern "C"

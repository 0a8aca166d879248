#include "fenced_guest_memory.h"

#include <sys/mman.h>

#include <cstdlib>

#include "runtime/core/guest_memory.h"

namespace kt3fuzz {

namespace {

// The regions isValidGuestAddress accepts, after masking; end is one past the last byte.
struct Region {
    u32 first;
    u32 end;
};
// clang-format off
constexpr Region kRegions[] = {
    {0x00010000, 0x00014000},  // scratchpad
    {0x04000000, 0x04800000},  // video RAM with its mirrors
    {0x08000000, 0x0A000000},  // main RAM
};
// clang-format on

} // namespace

void reserveFencedGuestMemory() {
    static bool fenced = false;
    if (fenced) return;
    if (!kt2rt::reserveGuestMemory()) std::abort();
    // The gaps before, between and after the regions; the block's tail past its end stays.
    u32 from = 0;
    for (const Region& r : kRegions) {
        if (mprotect(kt2rt::guestBase + from, r.first - from, PROT_NONE) != 0) std::abort();
        from = r.end;
    }
    if (mprotect(kt2rt::guestBase + from, kt2rt::kGuestMemorySize - from, PROT_NONE) != 0)
        std::abort();
    fenced = true;
}

void clearGuestMemory() {
    for (const Region& r : kRegions)
        if (madvise(kt2rt::guestBase + r.first, r.end - r.first, MADV_DONTNEED) != 0) std::abort();
}

} // namespace kt3fuzz

#include "runtime/core/guest_memory.h"

#include <algorithm>
#include <cstring>

#include "kt2_runtime.h"
#include "runtime/core/guest_block.h"
#include "runtime/core/guest_calls.h"

namespace kt2rt {

u8* guestBase = nullptr;

namespace {

// Memory of ours on either side of the block: past its end for the widest access (a 16-byte VFPU
// quad) that starts in its last bytes, and on both sides for generated code's accesses through the
// stack pointer, which add their 16-bit offset after masking.
constexpr size_t kGuard = 0x10000;

// The regions the address checks know, after masking; end is one past the last byte.
struct GuestRegion {
    u32 first;
    u32 end;
};
constexpr GuestRegion kGuestRegions[] = {
    {kMainRamBase, kMainRamBase + kMainRamBytes}, // main RAM
    {0x04000000, 0x04800000},                     // video RAM with its mirrors
    {0x00010000, 0x00014000},                     // scratchpad
};

const GuestRegion* findRegion(u32 masked) {
    for (const GuestRegion& r : kGuestRegions) {
        if (masked >= r.first && masked < r.end) return &r;
    }
    return nullptr;
}

} // namespace

bool reserveGuestMemory() {
    if (!guestBase) {
        void* block = mapGuestBlock(kGuard + kGuestMemorySize, kGuard);
        if (!block) return false;
        guestBase = static_cast<u8*>(block) + kGuard;
    }
    if (Kt2GameImage* image = gameImage(); image && image->mem) *image->mem = guestBase;
    return true;
}

std::optional<std::string> readGuestString(u32 address, size_t maxLen) {
    if (address == 0) return std::string();
    const u32 masked = address & kGuestAddressMask;
    const GuestRegion* region = findRegion(masked);
    if (!region) return std::nullopt;
    const size_t room = region->end - masked;
    const char* start = reinterpret_cast<const char*>(guestBase + masked);
    const void* zero = std::memchr(start, 0, std::min(maxLen, room));
    if (zero) return std::string(start, static_cast<const char*>(zero));
    if (maxLen > room) return std::nullopt;
    return std::string(start, maxLen);
}

void writeGuestString(u32 address, const std::string& text, size_t size) {
    if (size == 0) return;
    u32 offset = address & kGuestAddressMask;
    // The terminator must land inside the block too.
    size_t room = kGuestMemorySize - offset - 1;
    size_t n = std::min({size - 1, text.size(), room});
    std::memcpy(guestBase + offset, text.data(), n);
    guestBase[offset + n] = 0;
}

bool isValidGuestAddress(u32 address) { return findRegion(address & kGuestAddressMask) != nullptr; }

u32 clampGuestLength(u32 address, u32 length) {
    u32 masked = address & kGuestAddressMask;
    const GuestRegion* region = findRegion(masked);
    if (!region) return 0;
    return std::min(length, region->end - masked);
}

bool isValidGuestRange(u32 address, u32 length) {
    return length == 0 || clampGuestLength(address, length) == length;
}

} // namespace kt2rt

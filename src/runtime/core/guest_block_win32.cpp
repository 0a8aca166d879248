#include <windows.h>

#include "runtime/core/guest_block.h"

namespace kt2rt {

void* mapGuestBlock(size_t size, size_t tail) {
    // Committed pages are zero-filled by the system when first touched.
    return ::VirtualAlloc(nullptr, size + tail, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

} // namespace kt2rt

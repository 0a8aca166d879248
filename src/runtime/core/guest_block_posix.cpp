#include <sys/mman.h>

#include "runtime/core/guest_block.h"

namespace kt2rt {

void* mapGuestBlock(size_t size, size_t tail) {
    // MAP_NORESERVE: the block is touched sparsely; pages are zero-filled on first use.
    void* p = mmap(nullptr, size + tail, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace kt2rt

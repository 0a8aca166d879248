#pragma once
// The platform's allocation of the guest block.

#include <cstddef>

namespace kt2rt {

// Maps size read/write bytes of zero-filled memory, committed lazily, followed by tail more such
// bytes, so that an unaligned access that starts in the last bytes of the block stays in memory
// of ours and does not fault. Never unmapped. Null when the system refuses.
void* mapGuestBlock(size_t size, size_t tail);

} // namespace kt2rt

// Guest memory for the targets that run runtime code on it: the runtime's own block, with every
// byte outside main RAM, video RAM and the scratchpad made inaccessible, so that code that reads
// or writes past what it checked against guest memory faults at once instead of touching memory
// no game could have meant.
#pragma once

namespace kt3fuzz {

// Reserves the block (once) and fences it; aborts when either fails.
void reserveFencedGuestMemory();

// Zeroes main RAM, video RAM and the scratchpad again; only the pages in use cost anything.
void clearGuestMemory();

} // namespace kt3fuzz

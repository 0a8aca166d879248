#pragma once
// The guest address space: one 512 MB host block. Guest address a lies at
// guestBase + (a & kGuestAddressMask), so the cached, uncached and kernel views of a location are
// the same host byte. Emulation thread only; the block has no lock.

#include <cstddef>
#include <optional>
#include <string>

#include "psp_recomp.h"

namespace kt2rt {

inline constexpr u32 kGuestMemorySize = 0x20000000;
inline constexpr u32 kGuestAddressMask = PSP_ADDR_MASK;
inline constexpr u32 kMainRamBase = 0x08000000;
inline constexpr u32 kMainRamBytes = 0x02000000; // 32 MiB

// Base of the block; null until reserveGuestMemory succeeds, then fixed for the process.
extern u8* guestBase;

// Reserves the zero-filled block once, stores its base in guestBase and through the registered
// game image's mem. False, with nothing stored, when the system refuses.
bool reserveGuestMemory();

// Host pointer of a guest address (the block must be reserved).
inline u8* guestPointer(u32 address) { return guestBase + (address & kGuestAddressMask); }

// The text at address: its bytes up to the first zero or maxLen bytes, whichever comes first. It
// must end inside the region that holds its start; nullopt when the address lies in no region or
// the region ends first (the bytes beyond are no guest memory). Address 0 is no text: empty.
std::optional<std::string> readGuestString(u32 address, size_t maxLen);

// Copies at most size - 1 bytes of text to address and terminates it; size 0 writes nothing. The
// copy is cut where it would leave the block.
void writeGuestString(u32 address, const std::string& text, size_t size);

// True inside main RAM, video RAM or the scratchpad (after masking).
bool isValidGuestAddress(u32 address);

// length cut at the end of the address's region; 0 outside every region.
u32 clampGuestLength(u32 address, u32 length);

// True when the length bytes from address (masked) lie whole inside one region; a range that
// starts in one region and ends in another is not guest memory, whatever lies between. Length 0
// touches nothing and is always valid. The one range check for every guest record and buffer.
bool isValidGuestRange(u32 address, u32 length);

} // namespace kt2rt

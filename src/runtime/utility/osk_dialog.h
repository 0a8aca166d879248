#pragma once
// The on-screen keyboard: the game's OSK parameter block and its first field record are taken into
// a host copy at InitStart, the first Update in RUNNING opens a text-entry window over the game
// (the keyboard kind of the dialog overlay), and the Update that finds the player's answer writes
// the text back into the game's UTF-16 buffer, never past its stated length or its limit. Emulation
// thread only; one request at a time.

#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// Offsets of the guest records (little-endian words).
namespace osk {
// The parameter block (64 or 68 bytes).
inline constexpr u32 kSize = 0;
inline constexpr u32 kResult = 28;
inline constexpr u32 kFieldCount = 48;
inline constexpr u32 kFieldAddress = 52;
inline constexpr u32 kState = 56;
inline constexpr u32 kHeaderBytes = 48; // checked before the size word is trusted
// The field record (52 bytes).
inline constexpr u32 kInputType = 16;
inline constexpr u32 kLines = 20;
inline constexpr u32 kDescription = 28;
inline constexpr u32 kInitialText = 32;
inline constexpr u32 kOutLength = 36; // UTF-16 units, the NUL included
inline constexpr u32 kOutAddress = 40;
inline constexpr u32 kFieldResult = 44;
inline constexpr u32 kOutLimit = 48; // characters the game accepts; 0 for the buffer's size
inline constexpr u32 kFieldBytes = 52;

// Values of the block's state word.
inline constexpr u32 kStateNone = 0;
inline constexpr u32 kStateInitialized = 1;
inline constexpr u32 kStateVisible = 3;
inline constexpr u32 kStateCancelled = 4;
inline constexpr u32 kStateConfirmed = 5;
// Values of the field result.
inline constexpr u32 kFieldCancelled = 1;
inline constexpr u32 kFieldChanged = 2;
} // namespace osk

// The host copy of the last accepted keyboard request.
struct OskRequest {
    u32 paramAddress = 0;
    u32 fieldAddress = 0;
    std::u16string description; // at most 4096 units
    std::u16string initialText; // at most 4096 units
    u32 outLength = 0;
    u32 outLimit = 0;
    u32 outAddress = 0;
    bool shown = false; // the keyboard has been put on screen
};

const OskRequest& oskRequest();

// The most UTF-16 units the game's buffer takes: its length less the NUL, lowered to the limit.
u32 oskMaxChars(const OskRequest& request);

// UTF-16 text at a guest address: up to a 0 unit or limit units, and only units that lie wholly in
// guest RAM, VRAM or the scratchpad; empty for address 0 or an address outside them.
std::u16string readGuestUtf16(u32 address, size_t limit);

} // namespace kt2rt::utility

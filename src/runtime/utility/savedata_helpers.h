#pragma once
// Small helpers the save-data operations and dialogs share: guest words, guest byte copies, the
// memory stick's free space and the save-name pattern. Emulation thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

// A guest word the game passes for an answer: nonzero, and its four bytes valid.
bool isValidGuestWord(u32 address);

// A copy of the guest bytes; null when the address or length is 0, the length is above 4 MiB or
// the range is not valid.
std::shared_ptr<const std::vector<u8>> copyGuestBytes(u32 address, u32 length);

// Creates the save-data root when it is missing, then answers the bytes free to the runtime on
// its volume, never more than 1 GiB (also 1 GiB when the host does not say).
u64 memstickFreeBytes();

// For tests: the free bytes the host reports, before the 1 GiB cap; nullopt asks the host again.
void setHostFreeBytesForTesting(std::optional<u64> bytes);

// The whole name against a pattern with '*' (any run, none included) and '?' (one character);
// letters compare without ASCII case.
bool matchWildcard(const std::string& name, const std::string& pattern);

// Guest words and texts at addresses the caller has checked.
u32 readGuestWord(u32 address);
void writeGuestWord(u32 address, u32 value);
u16 readGuestHalf(u32 address);
void writeGuestHalf(u32 address, u16 value);
// The text's first width bytes, zero-padded to width (no NUL when it fills the field).
void writeGuestText(u32 address, const std::string& text, size_t width);

} // namespace kt2rt::utility

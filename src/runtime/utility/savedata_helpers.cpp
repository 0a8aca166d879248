/*
 * Small helpers for the save-data code: access to guest memory, the free space reported to the
 * game, and file name matching. copyGuestBytes and isValidGuestWord check the address themselves;
 * the word, half and text accessors do not, so their callers must check the range first.
 */
#include "runtime/utility/savedata_helpers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/save_commit.h"
#include "runtime/utility/save_storage.h"

namespace kt2rt::utility {
namespace {

constexpr u64 kMaxFreeBytes = 0x40000000;
constexpr u32 kMaxCopyBytes = 0x400000;

std::optional<u64> gHostFreeBytesForTesting;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool isValidGuestWord(u32 address) { return address != 0 && isValidGuestRange(address, 4); }

// Returns null for an empty, oversized or invalid range; the limit is 4 MiB. The bytes are copied,
// so later writes by the game do not change them.
std::shared_ptr<const std::vector<u8>> copyGuestBytes(u32 address, u32 length) {
    if (address == 0 || length == 0 || length > kMaxCopyBytes ||
        !isValidGuestRange(address, length)) {
        return nullptr;
    }
    const u8* from = guestPointer(address);
    return std::make_shared<const std::vector<u8>>(from, from + length);
}

u64 memstickFreeBytes() {
    const std::filesystem::path root = saveDataRoot();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    sweepSaveLeftovers(root); // what they take is free again
    if (gHostFreeBytesForTesting) return std::min<u64>(*gHostFreeBytesForTesting, kMaxFreeBytes);
    const std::filesystem::space_info space = std::filesystem::space(root, ec);
    // An unknown amount counts as plenty, so the cap of 1 GiB is returned; a host with 20 GiB free
    // reports the same.
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return kMaxFreeBytes;
    return std::min<u64>(space.available, kMaxFreeBytes);
}

void setHostFreeBytesForTesting(std::optional<u64> bytes) { gHostFreeBytesForTesting = bytes; }

bool matchWildcard(const std::string& name, const std::string& pattern) {
    size_t n = 0;
    size_t p = 0;
    size_t starAt = std::string::npos; // the last '*' seen and where its run began in name
    size_t runFrom = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            runFrom = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string::npos) {
            // On a mismatch the last star takes one more character and matching resumes after it.
            // For "AAB" and "*AB", B fails against the second A, the star then takes the first A,
            // and the rest matches.
            p = starAt + 1;
            n = ++runFrom;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

u32 readGuestWord(u32 address) {
    u32 v;
    std::memcpy(&v, guestPointer(address), 4);
    return v;
}

void writeGuestWord(u32 address, u32 value) { std::memcpy(guestPointer(address), &value, 4); }

u16 readGuestHalf(u32 address) {
    u16 v;
    std::memcpy(&v, guestPointer(address), 2);
    return v;
}

void writeGuestHalf(u32 address, u16 value) { std::memcpy(guestPointer(address), &value, 2); }

// Clears the whole field first, so no old text remains. Text as long as the field or longer is cut
// and leaves no terminating zero: with width 4, "AB" gets two zeros and "SAVE" none.
void writeGuestText(u32 address, const std::string& text, size_t width) {
    u8* p = guestPointer(address);
    std::memset(p, 0, width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

} // namespace kt2rt::utility

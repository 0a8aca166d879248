/*
 * Implements the PSP's sceLibFont calls on top of host fonts: the game sees library blocks,
 * handles and records in its own memory, while glyphs and metrics come from HostFont objects.
 * sceFontNewLib makes a library, sceFontOpen assigns one of its slots and returns a handle, and
 * the per-font calls resolve that handle through gFontHandles and gLibraries. Memory is taken from
 * and returned to the game through its own callbacks, which can re-enter this code, so records are
 * looked up afresh after such a call. The table at the end registers the handlers under their ids.
 */
#include "runtime/utility/font_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "psp_recomp.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/utility/font_self_test.h"
#include "runtime/utility/font_style.h"
#include "runtime/utility/glyph_blit.h"
#include "runtime/utility/host_fonts.h"
#include "runtime/utility/psp_font_table.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

// Errors travel in two ways. Calls that take an error pointer write the code there and mostly
// return 0, except when the pointer itself is bad; the others return the code directly.
constexpr u32 kFontErrorOutOfMemory = 0x80460001;
constexpr u32 kFontErrorBadLibrary = 0x80460002;
constexpr u32 kFontErrorBadArgument = 0x80460003;
constexpr u32 kFontErrorNoSlot = 0x80460009;
constexpr u32 kErrorBadErrPointer = 0x800200d2;
constexpr u32 kErrorBadParams = 0x800200d3;

constexpr u32 kParamsSize = 44;
constexpr u32 kMaxSlots = 9;
// Limits how often one slot may be opened, not how many fonts a library can hold.
constexpr u32 kMaxOpenCount = 4;
constexpr u32 kHandleRecordSize = 76;
constexpr u32 kSlotBytes = 636; // a handle record and 560 bytes of the slot's own
// Covers the 76-byte library record and the style table at the end of the block, so 3024 bytes
// remain for the styles.
constexpr u32 kBlockBaseSize = 3100;
constexpr u32 kFontInfoSize = 264;
constexpr u32 kCharInfoSize = 60;
constexpr u32 kImageRectSize = 4;
constexpr float kLibraryDpi = 128.0f;
constexpr u16 kDefaultAltChar = 95; // '_'
constexpr u32 kGlyphLogLimit = 64;

// openCount tells whether the slot is in use. fontIndex is -1 until the first open and keeps its
// value after the last close, which is how a closed font's handle can still be resolved.
// fontMemory is the game allocator's block for the font, or 0.
struct FontSlot {
    u32 handle = 0;
    s32 fontIndex = -1;
    s32 openCount = 0;
    u32 fontMemory = 0;
};

// The host's copy of what a library needs. slots is sized once when the library is made, so a slot
// pointer stays good as long as the library does.
struct FontLib {
    u32 blockAddress = 0;
    u32 userData = 0;
    u32 allocFunc = 0;
    u32 freeFunc = 0;
    u32 slotCount = 0;
    float dpiX = kLibraryDpi;
    float dpiY = kLibraryDpi;
    u16 altChar = kDefaultAltChar;
    std::vector<FontSlot> slots;
    u32 charBuffer = 0; // what the last character query took from the game's allocator
};

// Names the slot by block address and index instead of by pointer, so a handle whose library is
// gone fails the lookup and leaves nothing dangling.
struct HandleEntry {
    u32 blockAddress;
    u32 slot;
};

std::map<u32, FontLib> gLibraries;       // by block address
std::map<u32, HandleEntry> gFontHandles; // by handle
// Shared by all libraries, so the glyph log stops after 64 lines for the whole run.
u32 gGlyphLogCount = 0;

FontLib* findLibrary(u32 blockAddress) {
    auto found = gLibraries.find(blockAddress);
    return found == gLibraries.end() ? nullptr : &found->second;
}

// The library and slot of a handle; a closed font is accepted unless openOnly.
bool findFontSlot(u32 handle, bool openOnly, FontLib** lib, FontSlot** slot) {
    auto entry = gFontHandles.find(handle);
    if (entry == gFontHandles.end()) return false;
    FontLib* l = findLibrary(entry->second.blockAddress);
    if (l == nullptr || entry->second.slot >= l->slotCount) return false;
    FontSlot& s = l->slots[entry->second.slot];
    // A slot that was never opened is refused in both modes; one that was opened and closed again
    // is refused only with openOnly.
    if (s.fontIndex < 0 || (openOnly && s.openCount == 0)) return false;
    *lib = l;
    *slot = &s;
    return true;
}

// The game's allocator and free callbacks run on a fresh context below the caller's stack. They
// may call back into the library, so callers look their records up again afterwards.
u32 callbackStack(const PspContext* c) { return (c->r[29] - 1024) & ~15u; }

// Takes the callback and user data directly because sceFontNewLib needs it before a FontLib
// exists. The guest's global pointer (r28) is passed on, and the stack starts at least 1024 bytes
// lower, aligned to 16: a stack pointer of 0x1238 gives 0xE38, rounded down to 0xE30.
u32 callAlloc(const PspContext* c, u32 func, u32 userData, u32 size) {
    return callGuest(func, callbackStack(c), c->r[28], {userData, size});
}

u32 fontAlloc(const PspContext* c, const FontLib& lib, u32 size) {
    // A missing allocator looks the same to callers as one that has run out: both give 0.
    if (lib.allocFunc == 0) return 0;
    return callAlloc(c, lib.allocFunc, lib.userData, size);
}

void fontFree(const PspContext* c, const FontLib& lib, u32 address) {
    // Address 0 is skipped here, so callers may pass an allocation that failed or was never made.
    if (lib.freeFunc == 0 || address == 0) return;
    callGuest(lib.freeFunc, callbackStack(c), c->r[28], {lib.userData, address});
}

// Gives the library's glyph buffer back.
void releaseCharBuffer(const PspContext* c, u32 blockAddress) {
    FontLib* lib = findLibrary(blockAddress);
    if (lib == nullptr || lib->charBuffer == 0) return;
    const u32 buffer = lib->charBuffer;
    // Cleared before the callback runs, so a call back into the library cannot free the same
    // buffer twice.
    lib->charBuffer = 0;
    fontFree(c, *lib, buffer);
}

// The glyph of a character, or of the library's alternative character when the font lacks it and
// the code is printable.
const HostGlyph* lookupGlyph(const FontLib& lib, const FontSlot& slot, u32 code, HostFont** font) {
    *font = hostFontFor(slot.fontIndex, lib.dpiX);
    if (*font == nullptr) return nullptr;
    const HostGlyph* glyph = (*font)->glyph(code);
    // Codes below 32 get no substitute, so a newline does not draw the alternative character. The
    // result can still be null when the font lacks that character too.
    if (glyph == nullptr && code >= 32) glyph = (*font)->glyph(lib.altChar);
    return glyph;
}

// Copies the bits as they are; the address must have been checked by the caller.
void writeFloat(u32 address, float v) { std::memcpy(guestPointer(address), &v, 4); }

// A zero or empty field in the request matches anything, so a blank request accepts every row, and
// the fields that are set must all agree.
bool filtersMatch(const FontStyle& want, const PspFontEntry& row) {
    return (want.family == 0 || want.family == row.family) &&
           (want.style == 0 || want.style == row.style) &&
           (want.language == 0 || want.language == row.language) &&
           (want.country == 0 || want.country == row.country) &&
           (want.fontName.empty() || want.fontName == row.fontName) &&
           (want.fileName.empty() || want.fileName == row.fileName);
}

// A row's size in 1/128-inch units, as the requests are compared in single precision.
float rowSize(const PspFontEntry& row) {
    // A row size of 640 gives 640 / 64 * 128 = 1280, which is what a request of size 10 at 128 dpi
    // comes to.
    return static_cast<float>(row.size) / 64.0f * kLibraryDpi;
}

void sceFontNewLib(PspContext* c) {
    const u32 params = hleArg(c, 0);
    const u32 err = hleArg(c, 1);
    // Without a usable error word the code can go only into the return value.
    if (!isValidGuestRange(params, kParamsSize) || !isValidGuestWord(err)) {
        hleReturn(c, kErrorBadParams);
        return;
    }
    const u32 userData = readGuestWord(params + 0);
    // Larger requests are cut to 9 without an error. A count of 0 is accepted too, but such a
    // library has no slot for sceFontOpen to give out.
    const u32 slots = std::min(readGuestWord(params + 4), kMaxSlots);
    const u32 allocFunc = readGuestWord(params + 12);
    const u32 freeFunc = readGuestWord(params + 16);
    // Both callbacks are required up front.
    if (!isValidGuestAddress(allocFunc) || !isValidGuestAddress(freeFunc)) {
        writeGuestWord(err, kFontErrorBadArgument);
        hleReturn(c, 0);
        return;
    }
    // With 4 slots this is 636 * 4 + 3100 = 5644 bytes.
    const u32 size = kSlotBytes * slots + kBlockBaseSize;
    const u32 block = callAlloc(c, allocFunc, userData, size);
    // The whole range is checked because the block is zeroed and filled over its full length
    // below.
    if (block == 0 || !isValidGuestRange(block, size)) {
        writeGuestWord(err, kFontErrorOutOfMemory);
        hleReturn(c, 0);
        return;
    }
    u8 copy[kParamsSize]; // taken before zeroing, in case the block overlaps the record
    std::memcpy(copy, guestPointer(params), kParamsSize);
    std::memset(guestPointer(block), 0, size);
    std::memcpy(guestPointer(block), copy, kParamsSize);
    // Layout for 4 slots: the library record at 0, handle records from 76 to 380, the slots' own
    // areas from 380 to 2620, then the styles. 76 + 636 * 4 = 2620, and the style records have to
    // fit in the remaining 3024 bytes.
    const u32 styles = block + kHandleRecordSize + kSlotBytes * slots;
    // Replaces the count copied from the parameters with the limited one, so it must come after
    // the copy.
    writeGuestWord(block + 4, slots);
    writeGuestWord(block + 44, block + kHandleRecordSize);
    writeGuestWord(block + 48, block + kHandleRecordSize * (slots + 1));
    writeFloat(block + 56, kLibraryDpi);
    writeFloat(block + 60, kLibraryDpi);
    writeGuestWord(block + 64, kPspFontCount);
    writeGuestWord(block + 68, styles);
    writeGuestHalf(block + 72, kDefaultAltChar);
    for (u32 i = 0; i < kPspFontCount; ++i) {
        writeFontStyle(styles + kFontStyleSize * i, pspFontTable()[i]);
    }

    FontLib lib;
    lib.blockAddress = block;
    lib.userData = userData;
    lib.allocFunc = allocFunc;
    lib.freeFunc = freeFunc;
    lib.slotCount = slots;
    lib.slots.resize(slots);
    // A handle is the guest address of its record: slot 0 is at block + 76, slot 1 at block + 152.
    // The first record is skipped because it is the library's own.
    for (u32 i = 0; i < slots; ++i) lib.slots[i].handle = block + kHandleRecordSize * (i + 1);
    // Entered only once the block is complete; an older entry under the same address is replaced.
    gLibraries[block] = std::move(lib);

    writeGuestWord(err, 0);
    logMessage(kLogInfo, "FONT", "sceFontNewLib: %u font slots, library block %08x (%u bytes)",
               slots, block, size);
    hleReturn(c, block);
}

// Closes the open slots, drops the handles and gives the block back last. An unknown library is
// not an error here and also returns 0.
void sceFontDoneLib(PspContext* c) {
    const u32 block = hleArg(c, 0);
    FontLib* lib = findLibrary(block);
    if (lib == nullptr) {
        hleReturn(c, 0);
        return;
    }
    // Each round can run the game's free callback, which may finish this library itself, so lib is
    // fetched again and tested before the next slot.
    for (u32 i = 0; lib != nullptr && i < lib->slotCount; ++i) {
        FontSlot& slot = lib->slots[i];
        if (slot.openCount <= 0) continue;
        // The count and the memory address are cleared before the free, so a close from inside the
        // callback finds nothing left to release.
        slot.openCount = 0;
        const u32 memory = slot.fontMemory;
        slot.fontMemory = 0;
        fontFree(c, *lib, memory);
        releaseCharBuffer(c, block);
        lib = findLibrary(block);
    }
    // Runs even if the library vanished during the callbacks, so no handle keeps pointing at this
    // block.
    for (auto it = gFontHandles.begin(); it != gFontHandles.end();) {
        it = it->second.blockAddress == block ? gFontHandles.erase(it) : std::next(it);
    }
    if (lib != nullptr) {
        // The record is moved out and erased before the block is freed. A callback that comes back
        // in no longer finds the library, and done still holds the free function and user data for
        // the call.
        const FontLib done = std::move(*lib);
        gLibraries.erase(block);
        if (done.freeFunc != 0 && block != 0) {
            callGuest(done.freeFunc, callbackStack(c), c->r[28], {done.userData, block});
        }
    }
    logMessage(kLogInfo, "FONT", "sceFontDoneLib(%08x)", block);
    hleReturn(c, 0);
}

void sceFontGetNumFontList(PspContext* c) {
    const u32 err = hleArg(c, 1);
    if (!isValidGuestWord(err)) {
        hleReturn(c, kFontErrorBadArgument);
        return;
    }
    // An unknown library is reported through the error word, with a count of 0.
    const bool known = findLibrary(hleArg(c, 0)) != nullptr;
    writeGuestWord(err, known ? 0 : kFontErrorBadLibrary);
    hleReturn(c, known ? kPspFontCount : 0);
}

void sceFontGetFontList(PspContext* c) {
    const u32 array = hleArg(c, 1);
    const s32 count = hleSignedArg(c, 2);
    if (findLibrary(hleArg(c, 0)) == nullptr) {
        hleReturn(c, kFontErrorBadLibrary);
        return;
    }
    if (!isValidGuestAddress(array)) {
        hleReturn(c, kFontErrorBadArgument);
        return;
    }
    // Success is set first because a count of zero or less is accepted and writes nothing; the
    // range check below may still replace it.
    hleReturn(c, 0);
    if (count <= 0) return;
    // The range is checked for the records that will be written, not for the count asked for.
    const u32 n = std::min(static_cast<u32>(count), kPspFontCount);
    if (!isValidGuestRange(array, kFontStyleSize * n)) {
        hleReturn(c, kFontErrorBadArgument);
        return;
    }
    for (u32 i = 0; i < n; ++i) writeFontStyle(array + kFontStyleSize * i, pspFontTable()[i]);
}

// Picks the matching font closest in size. Once its pointers and library pass, it yields a valid
// index even when no row matches, unlike sceFontFindFont.
void sceFontFindOptimumFont(PspContext* c) {
    const u32 styleAddress = hleArg(c, 1);
    const u32 err = hleArg(c, 2);
    if (!isValidGuestWord(err)) {
        hleReturn(c, kErrorBadErrPointer);
        return;
    }
    const FontLib* lib = findLibrary(hleArg(c, 0));
    if (lib == nullptr || !isValidGuestRange(styleAddress, kFontStyleSize)) {
        writeGuestWord(err, kFontErrorBadLibrary);
        hleReturn(c, 0);
        return;
    }
    const FontStyle want = readFontStyle(styleAddress);
    // A resolution missing from the request is taken from the library.
    const float h = want.hDpi > 0 ? want.hDpi : lib->dpiX;
    const float v = want.vDpi > 0 ? want.vDpi : lib->dpiY;
    const float infinite = std::numeric_limits<float>::infinity();
    float bestDistance = infinite;
    s32 best = -1;
    s32 last = -1;
    for (u32 i = 0; i < kPspFontCount; ++i) {
        const PspFontEntry& row = pspFontTable()[i];
        if (!filtersMatch(want, row)) continue;
        last = static_cast<s32>(i);
        float distance = infinite;
        // The horizontal size decides when both are given. With neither, the distance stays
        // infinite.
        if (want.hSize > 0) {
            distance = std::fabs(rowSize(row) - want.hSize * h);
        } else if (want.vSize > 0) {
            distance = std::fabs(rowSize(row) - want.vSize * v);
        }
        // The strict comparison keeps the first of equally near rows, and it also keeps best at -1
        // for a request without a size, as infinity is not below infinity.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<s32>(i);
        }
    }
    // The nearest row comes first, then the last row that passed the filters (the case of no size
    // given), then font 0 when no row passed.
    const s32 result = best >= 0 ? best : last >= 0 ? last : 0;
    writeGuestWord(err, 0);
    logMessage(
        kLogInfo, "FONT",
        "sceFontFindOptimumFont(%.3fpt @%.0fdpi family %u style %u lang %u \"%s\") -> %d (%s)",
        static_cast<double>(want.hSize), static_cast<double>(h), want.family, want.style,
        want.language, want.fontName.c_str(), result,
        pspFontTable()[static_cast<size_t>(result)].fileName);
    hleReturn(c, static_cast<u32>(result));
}

// Looks for the first row that passes the filters and has the requested size. Finding none is not
// an error: the error word is 0 and the result is -1.
void sceFontFindFont(PspContext* c) {
    const u32 styleAddress = hleArg(c, 1);
    const u32 err = hleArg(c, 2);
    if (!isValidGuestWord(err)) {
        hleReturn(c, kErrorBadErrPointer);
        return;
    }
    const FontLib* lib = findLibrary(hleArg(c, 0));
    if (lib == nullptr) {
        writeGuestWord(err, kFontErrorBadLibrary);
        hleReturn(c, 0);
        return;
    }
    if (!isValidGuestRange(styleAddress, kFontStyleSize)) {
        writeGuestWord(err, kFontErrorBadArgument);
        hleReturn(c, 0);
        return;
    }
    const FontStyle want = readFontStyle(styleAddress);
    const float h = want.hDpi > 0 ? want.hDpi : lib->dpiX;
    s32 result = -1;
    for (u32 i = 0; i < kPspFontCount && result < 0; ++i) {
        const PspFontEntry& row = pspFontTable()[i];
        if (!filtersMatch(want, row)) continue;
        // Without a horizontal size, a row fits only if no vertical size was asked for either. The
        // small tolerance absorbs single-precision rounding in the two products.
        const bool sizeMatches =
            want.hSize > 0 ? std::fabs(rowSize(row) - want.hSize * h) <= 0.001f : !(want.vSize > 0);
        if (sizeMatches) result = static_cast<s32>(i);
    }
    writeGuestWord(err, 0);
    hleReturn(c, static_cast<u32>(result));
}

void sceFontGetFontInfoByIndexNumber(PspContext* c) {
    const u32 record = hleArg(c, 1);
    const u32 index = hleArg(c, 2);
    if (findLibrary(hleArg(c, 0)) == nullptr) {
        hleReturn(c, kFontErrorBadLibrary);
        return;
    }
    // The index is unsigned, so a negative number from the game becomes large and fails this test.
    if (index >= kPspFontCount || !isValidGuestRange(record, kFontStyleSize)) {
        hleReturn(c, kFontErrorBadArgument);
        return;
    }
    writeFontStyle(record, pspFontTable()[index]);
    hleReturn(c, 0);
}

// Opening a font that is already open shares its slot and returns the same handle with a higher
// count; otherwise a free slot is taken. Only the first open asks the game for memory.
void sceFontOpen(PspContext* c) {
    const u32 block = hleArg(c, 0);
    const u32 index = hleArg(c, 1);
    const u32 mode = hleArg(c, 2);
    const u32 err = hleArg(c, 3);
    if (!isValidGuestWord(err)) {
        hleReturn(c, 0xFFFFFFFF);
        return;
    }
    FontLib* lib = findLibrary(block);
    if (lib == nullptr || index >= kPspFontCount) {
        writeGuestWord(err, lib == nullptr ? kFontErrorBadLibrary : kFontErrorBadArgument);
        hleReturn(c, 0);
        return;
    }
    // The slot that has this font open already (the last one), else the first free one.
    s32 chosen = -1;
    // Must run before the search for a free slot, or a second open of the same font would take a
    // slot of its own.
    for (s32 i = static_cast<s32>(lib->slotCount) - 1; i >= 0 && chosen < 0; --i) {
        const FontSlot& s = lib->slots[static_cast<size_t>(i)];
        if (s.openCount > 0 && s.fontIndex == static_cast<s32>(index)) chosen = i;
    }
    for (u32 i = 0; i < lib->slotCount && chosen < 0; ++i) {
        if (lib->slots[i].openCount == 0) chosen = static_cast<s32>(i);
    }
    // Reached when the library is full, or when the font is already open 4 times; the fifth open
    // fails even if other slots are free.
    if (chosen < 0 ||
        lib->slots[static_cast<size_t>(chosen)].openCount >= static_cast<s32>(kMaxOpenCount)) {
        writeGuestWord(err, kFontErrorNoSlot);
        hleReturn(c, 0);
        return;
    }
    const u32 slotNumber = static_cast<u32>(chosen);
    FontSlot& slot = lib->slots[slotNumber];
    const bool firstOpen = slot.openCount == 0;
    slot.fontIndex = static_cast<s32>(index);
    ++slot.openCount;
    // Copied out because slot must not be used once the allocator has run.
    const u32 handle = slot.handle;
    // Slot and handle are both in place before the callback, so a call from inside it sees the
    // font as open.
    gFontHandles[handle] = {block, slotNumber};

    if (firstOpen) {
        const PspFontEntry& row = pspFontTable()[index];
        // Mode 1 asks for the whole font file plus 12 bytes, other modes for the font's working
        // size.
        const u32 memorySize = mode == 1 ? row.fileSize + 12 : row.workSize;
        // A result of 0 does not fail the open, since glyphs are drawn from the host font and not
        // from this memory.
        const u32 memory = fontAlloc(c, *lib, memorySize);
        // The allocator may have ended the library, in which case the address is not stored.
        lib = findLibrary(block);
        if (lib != nullptr && slotNumber < lib->slotCount)
            lib->slots[slotNumber].fontMemory = memory;
        hostFontFor(static_cast<s32>(index), lib != nullptr ? lib->dpiX : kLibraryDpi);
        logMessage(kLogInfo, "FONT", "sceFontOpen(%s, mode %u) -> %08x", row.fileName, mode,
                   handle);
        writeGuestWord(err, 0);
        fontSelfTest(c, handle); // before the game has the handle
    }
    // Also serves repeated opens, which skip the block above.
    writeGuestWord(err, 0);
    hleReturn(c, handle);
}

// Returns 0 in every case. One close too many finds no open slot and changes nothing.
void sceFontClose(PspContext* c) {
    hleReturn(c, 0);
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    if (!findFontSlot(hleArg(c, 0), true, &lib, &slot)) return;
    // Kept by value because lib may be gone after the free callback.
    const u32 block = lib->blockAddress;
    // The font's memory goes back on the last close only, and fontIndex is left set so that the
    // information calls still accept the handle.
    if (--slot->openCount == 0) {
        const u32 memory = slot->fontMemory;
        slot->fontMemory = 0;
        fontFree(c, *lib, memory);
    }
    // Any successful close drops the glyph buffer, even while the font has other opens left.
    releaseCharBuffer(c, block);
}

// The per-font calls: the handle's library and slot, with the output record checked over its
// whole length; false (and v0 = 0x80460003) when either fails.
bool resolveFontCall(PspContext* c, u32 record, u32 recordSize, FontLib** lib, FontSlot** slot) {
    // The handle is argument 0 in the calls that use this. Closed fonts are accepted, and on false
    // the return value is already set, so the caller just returns.
    if (!isValidGuestRange(record, recordSize) || !findFontSlot(hleArg(c, 0), false, lib, slot)) {
        hleReturn(c, kFontErrorBadArgument);
        return false;
    }
    return true;
}

void sceFontGetFontInfo(PspContext* c) {
    const u32 record = hleArg(c, 1);
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    if (!resolveFontCall(c, record, kFontInfoSize, &lib, &slot)) return;
    HostFontMetrics m; // all 0 without a host font
    if (const HostFont* font = hostFontFor(slot->fontIndex, lib->dpiX)) m = font->metrics();
    // Heights are measured from the baseline: 12 above and 4 below give a height of 16.
    const s32 height = m.maxTop + m.maxBelow;
    const s32 fixed[10] = {
        m.maxWidth * 64,   height * 64,
        m.maxTop * 64,     -m.maxBelow * 64,
        m.maxLeft * 64,    height * 64 - 128,
        m.minCenterX * 64, m.maxTop * 64,
        m.maxAdvance * 64, std::max(m.cellHeight, height) * 64,
    };
    // Zeroed first so that the gaps between the fields written below hold 0.
    std::memset(guestPointer(record), 0, kFontInfoSize);
    // The same ten values are written twice, as integers in 1/64 pixel from offset 0 and as floats
    // in pixels from offset 40: a maxTop of 12 becomes 768 and 12.0. The lower edge is negated, so
    // 4 below the baseline becomes -256.
    for (u32 i = 0; i < 10; ++i) {
        writeGuestWord(record + 4 * i, static_cast<u32>(fixed[i]));
        writeFloat(record + 40 + 4 * i, static_cast<float>(fixed[i]) / 64.0f);
    }
    writeGuestHalf(record + 80, static_cast<u16>(m.maxWidth));
    writeGuestHalf(record + 82, static_cast<u16>(height));
    writeGuestWord(record + 84, m.glyphCount);
    // The style starts at 92 and the byte at 260 follows it, which leaves 168 bytes for the style
    // record.
    writeFontStyle(record + 92, pspFontTable()[static_cast<size_t>(slot->fontIndex)]);
    guestPointer(record + 260)[0] = 4; // bits per pixel
    hleReturn(c, 0);
}

// Fills the record with the glyph's size, edges and advance, then swaps the library's glyph buffer
// for one of the new size. Positions are in 1/64 pixel: a glyph 10 high with its top at 8 has its
// lower edge at (8 - 10) * 64 = -128. Half the advance is stored negated, so an advance of 9 gives
// 9 * -32 = -288.
void sceFontGetCharInfo(PspContext* c) {
    const u32 code = hleArg(c, 1) & 0xFFFF;
    const u32 record = hleArg(c, 2);
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    if (!resolveFontCall(c, record, kCharInfoSize, &lib, &slot)) return;
    HostFont* font = nullptr;
    const HostGlyph* glyph = lookupGlyph(*lib, *slot, code, &font);
    // Cleared before the glyph is tested, so a character without one yields a zero record and
    // success.
    std::memset(guestPointer(record), 0, kCharInfoSize);
    hleReturn(c, 0);
    if (glyph == nullptr) return;
    // clang-format off
    const s32 fields[14] = {
        glyph->width,        glyph->height,
        glyph->left,         glyph->top,
        glyph->width * 64,   glyph->height * 64,
        glyph->top * 64,     (glyph->top - glyph->height) * 64,
        glyph->left * 64,    glyph->top * 64,
        glyph->advance * -32, 0,
        glyph->advance * 64, font->metrics().cellHeight * 64,
    };
    // clang-format on
    for (u32 i = 0; i < 14; ++i) writeGuestWord(record + 4 * i, static_cast<u32>(fields[i]));

    if (glyph->advance == 0) return;
    // The game's allocator holds a buffer the size of the glyph, as the PSP's library does.
    const u32 block = lib->blockAddress;
    // One byte for each pixel, taken from the glyph before the callbacks run.
    const u32 bytes = static_cast<u32>(glyph->width) * static_cast<u32>(glyph->height);
    // The old buffer goes back before the new one is requested, so the game's heap need not hold
    // both.
    releaseCharBuffer(c, block);
    lib = findLibrary(block);
    // A glyph without pixels, such as a space, leaves the library with no buffer.
    if (lib == nullptr || bytes == 0) return;
    const u32 buffer = fontAlloc(c, *lib, bytes);
    if (FontLib* again = findLibrary(block)) again->charBuffer = buffer;
    // Replaces the 0 returned above; the record is already filled at this point.
    if (buffer == 0) hleReturn(c, kFontErrorOutOfMemory);
}

void sceFontGetCharImageRect(PspContext* c) {
    const u32 code = hleArg(c, 1) & 0xFFFF;
    const u32 rect = hleArg(c, 2);
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    if (!resolveFontCall(c, rect, kImageRectSize, &lib, &slot)) return;
    HostFont* font = nullptr;
    const HostGlyph* glyph = lookupGlyph(*lib, *slot, code, &font);
    // A missing glyph is reported as 0 by 0 with success, the same way sceFontGetCharInfo treats
    // it.
    writeGuestHalf(rect, glyph != nullptr ? static_cast<u16>(glyph->width) : 0);
    writeGuestHalf(rect + 2, glyph != nullptr ? static_cast<u16>(glyph->height) : 0);
    hleReturn(c, 0);
}

// The body of both glyph-drawing calls; the unclipped one passes -1 for the whole clip.
void drawCharGlyph(PspContext* c, s32 clipX, s32 clipY, s32 clipWidth, s32 clipHeight) {
    const u32 code = hleArg(c, 1) & 0xFFFF;
    const u32 imageAddress = hleArg(c, 2);
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    if (!resolveFontCall(c, imageAddress, kGlyphImageSize, &lib, &slot)) return;
    HostFont* font = nullptr;
    const HostGlyph* glyph = lookupGlyph(*lib, *slot, code, &font);
    // The image record is read for the log only while the limit lasts.
    if (gGlyphLogCount < kGlyphLogLimit) {
        ++gGlyphLogCount;
        const GlyphImage image = readGlyphImage(imageAddress);
        logMessage(kLogDebug, "FONT",
                   "glyph U+%04X '%c' fmt %u pos (%.2f, %.2f) buf %ux%u bpl %u @%08x -> %dx%d",
                   code, code >= 32 && code <= 126 ? static_cast<char>(code) : '?',
                   image.pixelFormat, image.xPos / 64.0, image.yPos / 64.0, image.bufferWidth,
                   image.bufferHeight, image.bytesPerLine, image.buffer,
                   glyph != nullptr ? glyph->width : 0, glyph != nullptr ? glyph->height : 0);
    }
    // The glyph may be null here, and the call still reports success.
    blitGlyph(imageAddress, glyph, clipX, clipY, clipWidth, clipHeight);
    hleReturn(c, 0);
}

void sceFontGetCharGlyphImage(PspContext* c) { drawCharGlyph(c, -1, -1, -1, -1); }

void sceFontGetCharGlyphImage_Clip(PspContext* c) {
    drawCharGlyph(c, hleSignedArg(c, 3), hleSignedArg(c, 4), hleSignedArg(c, 5),
                  hleSignedArg(c, 6));
}

void sceFontSetAltCharacterCode(PspContext* c) {
    FontLib* lib = findLibrary(hleArg(c, 0));
    if (lib == nullptr) {
        hleReturn(c, kFontErrorBadLibrary);
        return;
    }
    // lookupGlyph reads this copy. The halfword at offset 72 of the block mirrors it for the game,
    // where sceFontNewLib put the default.
    lib->altChar = static_cast<u16>(hleArg(c, 1) & 0xFFFF);
    if (isValidGuestRange(lib->blockAddress + 72, 2))
        writeGuestHalf(lib->blockAddress + 72, lib->altChar);
    hleReturn(c, 0);
}

void sceFontFlush(PspContext* c) {
    FontLib* lib = nullptr;
    FontSlot* slot = nullptr;
    // Works on closed fonts as well. What it releases belongs to the library, so it also drops a
    // buffer that was taken through another font's handle.
    if (!findFontSlot(hleArg(c, 0), false, &lib, &slot)) {
        hleReturn(c, kFontErrorBadArgument);
        return;
    }
    releaseCharBuffer(c, lib->blockAddress);
    hleReturn(c, 0);
}

// Ties each handler to its numeric id and name; a new call needs a row here as well as its
// function.
const HleFunction kFontRows[] = {
    {0x67f17ed7, "sceFontNewLib", sceFontNewLib},
    {0x574b6fbc, "sceFontDoneLib", sceFontDoneLib},
    {0x27f6e642, "sceFontGetNumFontList", sceFontGetNumFontList},
    {0xbc75d85b, "sceFontGetFontList", sceFontGetFontList},
    {0x099ef33c, "sceFontFindOptimumFont", sceFontFindOptimumFont},
    {0x681e61a7, "sceFontFindFont", sceFontFindFont},
    {0x5333322d, "sceFontGetFontInfoByIndexNumber", sceFontGetFontInfoByIndexNumber},
    {0xa834319d, "sceFontOpen", sceFontOpen},
    {0x3aea8cb6, "sceFontClose", sceFontClose},
    {0x0da7535e, "sceFontGetFontInfo", sceFontGetFontInfo},
    {0xdcc80c2f, "sceFontGetCharInfo", sceFontGetCharInfo},
    {0x5c3e4a9e, "sceFontGetCharImageRect", sceFontGetCharImageRect},
    {0x980f4895, "sceFontGetCharGlyphImage", sceFontGetCharGlyphImage},
    {0xca1e6945, "sceFontGetCharGlyphImage_Clip", sceFontGetCharGlyphImage_Clip},
    {0xee232411, "sceFontSetAltCharacterCode", sceFontSetAltCharacterCode},
    {0x02d7f94b, "sceFontFlush", sceFontFlush},
};
// The table, the module and the registration are built in this order, as each refers to the one
// before it.
HleModule fontModule{"sceLibFont", kFontRows, std::size(kFontRows), nullptr};
HleRegistration fontRegistration{fontModule};

} // namespace

// Forgets the records without calling the games' free functions, since there is no guest context
// to run them on. The glyph log count is kept.
void resetFontLibrariesForTesting() {
    gLibraries.clear();
    gFontHandles.clear();
}

} // namespace kt2rt::utility

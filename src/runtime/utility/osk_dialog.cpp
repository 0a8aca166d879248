/*
 * Runs the game's on-screen keyboard dialog through four functions: start, status, update and
 * shutdown. startOsk checks the guest's parameter block and keeps its addresses, texts and limits
 * in gRequest. The first update in RUNNING opens the keyboard in the shared overlay state, and
 * later ones poll that state for a result. Once there is one, the text and outcome are written to
 * guest memory and the status becomes FINISHED, which shutdown requires.
 */
#include "runtime/utility/osk_dialog.h"

#include <algorithm>
#include <iterator>

#include "launcher/text_encoding.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

constexpr u32 kErrorBadField = 0xFFFFFFFF;
constexpr u64 kInitDelayUs = 300000;
constexpr u64 kShutdownDelayUs = 40000;
// Bounds the read of a guest string that has no terminator: 4096 units are 8192 bytes.
constexpr size_t kMaxTextUnits = 4096;

// The single request, overwritten by each successful start. Input type and line count are not kept
// here but read from the guest's field record when needed.
OskRequest gRequest;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// How many leading units of text fit in limit units without splitting a surrogate pair: a character
// that does not fit whole is left out.
size_t unitsThatFit(const std::u16string& text, size_t limit) {
    // With a limit of 2, "A" followed by a surrogate pair gives 1, because unit 2 would be half
    // the pair; a limit of 3 takes all three units.
    size_t count = std::min(limit, text.size());
    if (count > 0 && count < text.size() && isHighSurrogate(text[count - 1]) &&
        isLowSurrogate(text[count])) {
        --count;
    }
    return count;
}

void writeParamWord(u32 offset, u32 value) {
    writeGuestWord(gRequest.paramAddress + offset, value);
}
u32 fieldWord(u32 offset) { return readGuestWord(gRequest.fieldAddress + offset); }

// All checks come before the first write to gRequest, so a refused start leaves the previous
// request as it was.
u32 startOsk(u32 p) {
    // The size word lies in the header, so the header is checked before it is read, and the whole
    // block once its size is known.
    if (!isValidGuestRange(p, osk::kHeaderBytes)) return kUtilityErrorBadAddress;
    const u32 size = readGuestWord(p + osk::kSize);
    if (size != 64 && size != 68) return kUtilityErrorBadParam;
    if (!isValidGuestRange(p, size)) return kUtilityErrorBadAddress;
    const u32 f = readGuestWord(p + osk::kFieldAddress);
    if (!isValidGuestRange(f, osk::kFieldBytes)) return kErrorBadField;

    const s32 fieldCount = static_cast<s32>(readGuestWord(p + osk::kFieldCount));
    // A count other than 1, even 0, is only logged and the first field is used.
    if (fieldCount != 1) {
        logMessage(kLogWarning, "UTIL", "OSK with %d fields: only the first is edited", fieldCount);
    }
    // fieldWord and writeParamWord add their offsets to these two addresses, so they are set
    // before either is called.
    gRequest.paramAddress = p;
    gRequest.fieldAddress = f;
    gRequest.description = readGuestUtf16(fieldWord(osk::kDescription), kMaxTextUnits);
    gRequest.initialText = readGuestUtf16(fieldWord(osk::kInitialText), kMaxTextUnits);
    gRequest.outLength = fieldWord(osk::kOutLength);
    gRequest.outAddress = fieldWord(osk::kOutAddress);
    gRequest.outLimit = fieldWord(osk::kOutLimit);
    gRequest.shown = false;

    DialogStatus& status = oskDialogStatus();
    // INIT is set without delay and RUNNING with 300 ms; updateOsk refuses to work until the
    // status reads RUNNING.
    setDialogStatus(status, kDialogInit, 0);
    setDialogStatus(status, kDialogRunning, kInitDelayUs);
    writeParamWord(osk::kState, osk::kStateInitialized);
    activeDialog() = kOskDialog;
    registerDialogOverlay();
    logMessage(kLogInfo, "UTIL",
               "OSK start: \"%s\" initial \"%s\" max %u chars, inputtype %08x, lines %d",
               wideToUtf8(gRequest.description).c_str(), wideToUtf8(gRequest.initialText).c_str(),
               oskMaxChars(gRequest), fieldWord(osk::kInputType),
               static_cast<s32>(fieldWord(osk::kLines)));
    return 0;
}

// The first Update in RUNNING: the keyboard opens with the initial text cut to the limit.
void showKeyboard() {
    const u32 maxChars = oskMaxChars(gRequest);
    DialogOverlayState& overlay = dialogState();
    overlay.kind = kDialogKindKeyboard;
    overlay.title = wideToUtf8(gRequest.description);
    overlay.oskText = wideToUtf8(std::u16string_view(gRequest.initialText)
                                     .substr(0, unitsThatFit(gRequest.initialText, maxChars)));
    overlay.oskMaxChars = maxChars;
    overlay.oskInputType = fieldWord(osk::kInputType);
    const s32 lines = static_cast<s32>(fieldWord(osk::kLines));
    // Zero, one and negative counts all become a single line.
    overlay.oskLines = lines < 2 ? 1 : lines;
    // A result left by an earlier dialog would otherwise end this one at its next update.
    overlay.result = kDialogResultNone;
    gRequest.shown = true;
    writeParamWord(osk::kState, osk::kStateVisible);
}

// Writes the answer into the game's buffer when all of it lies in guest memory.
void writeAnswer(const std::u16string& text) {
    // Doubled in 64 bits, since a length of 0x80000001 would wrap to 2 in 32 bits and pass the
    // range check.
    const u64 bytes = static_cast<u64>(gRequest.outLength) * 2;
    if (gRequest.outLength == 0 || bytes > kGuestMemorySize ||
        !isValidGuestRange(gRequest.outAddress, static_cast<u32>(bytes))) {
        return;
    }
    // For outLength 16 and no smaller limit, a text of 20 units is cut to 15, leaving the last
    // place for the NUL.
    const size_t count = unitsThatFit(text, oskMaxChars(gRequest));
    u8* out = guestPointer(gRequest.outAddress);
    for (size_t i = 0; i < count; ++i) {
        // Low byte first, the order in which readGuestUtf16 reads units.
        out[2 * i] = static_cast<u8>(text[i]);
        out[2 * i + 1] = static_cast<u8>(text[i] >> 8);
    }
    // oskMaxChars is at most outLength - 1, so the terminator has a place. Units after it keep
    // their old contents.
    if (count < gRequest.outLength) {
        out[2 * count] = 0;
        out[2 * count + 1] = 0;
    }
}

// One step for each call: the first opens the keyboard, the following ones return 0 while the user
// is typing, and the one that finds a result finishes the dialog.
u32 updateOsk() {
    if (dialogStatus(oskDialogStatus()) != kDialogRunning) return kUtilityErrorBadStatus;
    if (!gRequest.shown) {
        showKeyboard();
        return 0;
    }
    DialogOverlayState& overlay = dialogState();
    bool confirmed = false;
    std::u16string text;
    switch (overlay.result) {
    case kDialogResultOk:
        confirmed = true;
        text = utf8ToWide(overlay.oskText);
        break;
    case kDialogResultBack:
        // On cancel the game gets its initial text back, cut by writeAnswer to the same limit.
        text = gRequest.initialText;
        break;
    default:
        return 0;
    }
    // The answer and results are written before the status becomes FINISHED, so a game that waits
    // for that status finds them in place.
    writeAnswer(text);
    writeGuestWord(gRequest.fieldAddress + osk::kFieldResult,
                   confirmed ? osk::kFieldChanged : osk::kFieldCancelled);
    writeParamWord(osk::kResult, 0);
    logMessage(kLogInfo, "UTIL", "OSK %s: \"%s\"", confirmed ? "confirmed" : "cancelled",
               wideToUtf8(text).c_str());
    // Takes the keyboard off the overlay; its text has been copied by now.
    overlay.kind = kDialogKindNone;
    overlay.result = kDialogResultNone;
    writeParamWord(osk::kState, confirmed ? osk::kStateConfirmed : osk::kStateCancelled);
    setDialogStatus(oskDialogStatus(), kDialogFinished, 0);
    return 0;
}

// Accepted only after FINISHED. activeDialog is not changed here, so the status function can still
// report the way from SHUTDOWN to NONE.
u32 shutdownOsk() {
    DialogStatus& status = oskDialogStatus();
    if (dialogStatus(status) != kDialogFinished) return kUtilityErrorBadStatus;
    setDialogStatus(status, kDialogShutdown, 0);
    setDialogStatus(status, kDialogNone, kShutdownDelayUs);
    writeParamWord(osk::kState, osk::kStateNone);
    return 0;
}

void sceUtilityOskInitStart(PspContext* c) {
    // A new start also waits until the previous keyboard's status has reached NONE, as it would
    // overwrite gRequest.
    const bool busy = utilityDialogBusy() || dialogStatus(oskDialogStatus()) != kDialogNone;
    hleReturn(c, busy ? kUtilityErrorBadStatus : startOsk(hleArg(c, 0)));
}

void sceUtilityOskGetStatus(PspContext* c) {
    hleReturn(c, activeDialog() == kOskDialog ? static_cast<u32>(dialogStatus(oskDialogStatus()))
                                              : kUtilityErrorNotActive);
}

void sceUtilityOskUpdate(PspContext* c) {
    hleReturn(c, activeDialog() == kOskDialog ? updateOsk() : kUtilityErrorNotActive);
}

void sceUtilityOskShutdownStart(PspContext* c) {
    hleReturn(c, activeDialog() == kOskDialog ? shutdownOsk() : kUtilityErrorNotActive);
}

const HleFunction kOskRows[] = {
    {0xf6269b82, "sceUtilityOskInitStart", sceUtilityOskInitStart},
    {0xf3f76017, "sceUtilityOskGetStatus", sceUtilityOskGetStatus},
    {0x4b85c861, "sceUtilityOskUpdate", sceUtilityOskUpdate},
    {0x3dfaeba9, "sceUtilityOskShutdownStart", sceUtilityOskShutdownStart},
};
HleModule oskModule{"sceUtility", kOskRows, std::size(kOskRows), nullptr};
HleRegistration oskRegistration{oskModule};

} // namespace

const OskRequest& oskRequest() { return gRequest; }

// One unit is kept for the NUL, and a limit of 0 means none: length 16 gives 15 with limit 0, 10
// with limit 10 and 15 with limit 20. Length 0 is handled first because 0 - 1 would wrap.
u32 oskMaxChars(const OskRequest& request) {
    if (request.outLength == 0) return 0;
    const u32 chars = request.outLength - 1;
    return request.outLimit != 0 && request.outLimit < chars ? request.outLimit : chars;
}

// Stops at a NUL, at limit units or where valid memory ends, and returns what was read so far; a
// bad address gives an empty text.
std::u16string readGuestUtf16(u32 address, size_t limit) {
    std::u16string text;
    if (address == 0 || !isValidGuestAddress(address)) return text;
    // Held in 64 bits so that adding the offset cannot wrap past the top of the address space.
    const u64 first = address & kGuestAddressMask;
    for (size_t i = 0; i < limit; ++i) {
        const u64 at = first + 2 * i;
        // Tests the unit's second byte, so a unit that straddles the end of memory is not read.
        if (at + 1 > kGuestAddressMask || !isValidGuestAddress(static_cast<u32>(at + 1))) break;
        const u8* p = guestPointer(static_cast<u32>(at));
        const char16_t unit = static_cast<char16_t>(p[0] | (p[1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

} // namespace kt2rt::utility

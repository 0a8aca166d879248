/*
 * Answers the game's savedata dialog calls and takes one request at a time through its states. The
 * start checks the parameter block, takes the request over and sets the status to init and then
 * running. Updates either run the whole mode at once or advance a dialog step by step, and
 * finishing copies the block with its result back to the guest. Shutdown leads the status back to
 * none. The status enforces this order: update needs running, shutdown needs finished.
 */
#include "runtime/utility/savedata_calls.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_dialog.h"
#include "runtime/utility/savedata_dispatch.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace {

namespace sd = savedata;

constexpr u32 kErrorMisaligned = 0x800200d2;
constexpr u64 kInitDelayUs = 200000;
constexpr u64 kShutdownDelayUs = 2000;
constexpr u32 kHeaderBytes = 48; // size word up to and including the mode word

// What the request start leaves for Update: whether the mode needs a dialog and whether its first
// step was made.
bool gDialogMode = false;
// Cleared by each start that gets past the block checks, so the next dialog begins with its first
// step again.
bool gFirstStepDone = false;

// Only these exact block sizes pass; anything between them is refused as a bad parameter.
bool acceptedSize(u32 size) { return size == 1480 || size == 1500 || size == 1536; }

// Modes 2 to 7 and 10 are spread over many updates; any other mode runs to its end in one.
bool isDialogMode(u32 mode) { return (mode >= 2 && mode <= 7) || mode == 10; }

// Logs the refusal and hands the error back, so a check can return it directly.
u32 badRequest(u32 address, u32 error) {
    logMessage(kLogError, "SAVE", "sceUtilitySavedataInitStart(%08x): bad request (%08x)", address,
               error);
    return error;
}

void sceUtilitySavedataInitStart(PspContext* c) {
    if (utilityDialogBusy()) {
        hleReturn(c, kUtilityErrorBadStatus);
        return;
    }
    const u32 result = startSavedataRequest(hleArg(c, 0));
    const bool failed = static_cast<s32>(result) < 0;
    // A start can also be refused because an earlier savedata request has not returned to none.
    // This dialog is then made the active one, so the game's status, update and shutdown calls
    // reach it and can bring it to an end.
    if (!failed || dialogStatus(savedataDialogStatus()) != kDialogNone) {
        activeDialog() = kSavedataDialog;
    }
    hleReturn(c, result);
}

void sceUtilitySavedataGetStatus(PspContext* c) {
    hleReturn(c, activeDialog() == kSavedataDialog
                     ? static_cast<u32>(dialogStatus(savedataDialogStatus()))
                     : kUtilityErrorNotActive);
}

void sceUtilitySavedataUpdate(PspContext* c) {
    hleReturn(c, activeDialog() == kSavedataDialog ? savedataUpdate() : kUtilityErrorNotActive);
}

void sceUtilitySavedataShutdownStart(PspContext* c) {
    hleReturn(c,
              activeDialog() == kSavedataDialog ? savedataShutdownStart() : kUtilityErrorNotActive);
}

const HleFunction kSavedataRows[] = {
    {0x50c4cd57, "sceUtilitySavedataInitStart", sceUtilitySavedataInitStart},
    {0x8874dbe0, "sceUtilitySavedataGetStatus", sceUtilitySavedataGetStatus},
    {0xd4b95ffb, "sceUtilitySavedataUpdate", sceUtilitySavedataUpdate},
    {0x9790b33c, "sceUtilitySavedataShutdownStart", sceUtilitySavedataShutdownStart},
};
HleModule savedataModule{"sceUtility", kSavedataRows, std::size(kSavedataRows), nullptr};
HleRegistration savedataRegistration{savedataModule};

} // namespace

u32 startSavedataRequest(u32 address) {
    DialogStatus& status = savedataDialogStatus();
    if (dialogStatus(status) != kDialogNone) return kUtilityErrorBadStatus;
    // The size word lies in the header, so the header's range is checked before it is read, and
    // the full range only once the size is known to be an accepted one.
    if (!isValidGuestRange(address, kHeaderBytes)) {
        return badRequest(address, kUtilityErrorBadAddress);
    }
    const u32 size = readGuestWord(address + sd::kSize);
    if (!acceptedSize(size)) return badRequest(address, kUtilityErrorBadParam);
    if (!isValidGuestRange(address, size)) return badRequest(address, kUtilityErrorBadAddress);
    if (address % 4 != 0) return kErrorMisaligned;

    // The refusals above leave the previous request untouched. One below has already replaced it,
    // but the status still reads none, so another start is possible.
    takeSavedataRequest(address, size);
    gFirstStepDone = false;
    savedataDialog() = SavedataDialog{};
    const std::string gameName = readRequestString(sd::kGameName, sd::kGameNameWidth);
    const std::string saveName = readRequestString(sd::kSaveName, sd::kSaveNameWidth);
    const std::string fileName = readRequestString(sd::kFileName, sd::kFileNameWidth);
    // The save name tested comes from requestSaveName(); the raw field is only logged. Empty names
    // pass here.
    if (!isValidSaveName(gameName) || !isValidSaveName(requestSaveName()) ||
        !isValidSaveName(fileName)) {
        return kUtilityErrorBadParam;
    }
    const u32 mode = savedataRequest().mode;
    gDialogMode = isDialogMode(mode);
    logMessage(kLogInfo, "SAVE", "sceUtilitySavedataInitStart: %s game=%s save=%s file=%s size=%u",
               savedataModeName(mode), gameName.c_str(), saveName.c_str(), fileName.c_str(), size);
    // Init applies at once, and running is set to follow after 200000 microseconds, 0.2 s.
    setDialogStatus(status, kDialogInit, 0);
    setDialogStatus(status, kDialogRunning, kInitDelayUs);
    if (gDialogMode) registerDialogOverlay();
    return 0;
}

u32 savedataUpdate() {
    DialogStatus& status = savedataDialogStatus();
    if (dialogStatus(status) != kDialogRunning) return kUtilityErrorBadStatus;
    // While a timed change of status is pending no work is done, and the game gets 0 as from any
    // other update.
    if (status.deadline != 0) return 0;
    try {
        if (!gDialogMode) {
            runSavedataMode();
            finishSavedata();
        } else if (!gFirstStepDone) {
            // Set before the call, so the first step is not made twice even if it throws.
            gFirstStepDone = true;
            savedataDialogStep();
        } else {
            savedataDialogUpdate();
        }
    } catch (const std::exception& e) {
        // Nothing may unwind into the game: the request ends with an error instead.
        logMessage(kLogError, "SAVE", "%s failed: %s", savedataModeName(savedataRequest().mode),
                   e.what());
        // The result must be in the request before finishSavedata copies it to the guest. Update
        // itself still returns 0; the game finds the failure in its block.
        savedataRequest().setWord(sd::kResult, kSavedataRwBroken);
        finishSavedata();
    }
    return 0;
}

// Ends a request on success and failure alike. The status becomes finished only after the block is
// back in guest memory, so a game that sees it can read the result.
void finishSavedata() {
    const SavedataRequest& r = savedataRequest();
    // The whole block is written, so it replaces whatever the game changed there since the start.
    if (r.address != 0 && isValidGuestRange(r.address, r.size)) {
        std::memcpy(guestPointer(r.address), r.bytes.data(), r.size);
    }
    dialogState().kind = kDialogKindNone;
    dialogState().result = kDialogResultNone;
    savedataDialog().phase = kPhaseNone;
    setDialogStatus(savedataDialogStatus(), kDialogFinished, 0);
    logMessage(kLogInfo, "SAVE", "%s finished: result %08x", savedataModeName(r.mode),
               r.word(sd::kResult));
}

// Works once per finished request, as the status then leaves finished. None is set to follow 2000
// microseconds later, and only then is a new start accepted.
u32 savedataShutdownStart() {
    DialogStatus& status = savedataDialogStatus();
    if (dialogStatus(status) != kDialogFinished) return kUtilityErrorBadStatus;
    setDialogStatus(status, kDialogShutdown, 0);
    setDialogStatus(status, kDialogNone, kShutdownDelayUs);
    dialogState().kind = kDialogKindNone;
    return 0;
}

} // namespace kt2rt::utility

/*
 * Keeps one status record per dialog and moves it on only when it is read: setDialogStatus stores
 * the next status with a deadline, and dialogStatus promotes it once now() gets there.
 */
#include "runtime/utility/dialog_status.h"

#include "runtime/kernel/system_services.h"

namespace kt2rt::utility {
namespace {

s32 gActiveDialog = kNoDialog;
DialogStatus gSavedata;
DialogStatus gOsk;
std::optional<u64> gTestClock;

u64 now() { return gTestClock ? *gTestClock : systemTimeMicros(); }

} // namespace

u64 dialogClockMicros() { return now(); }

s32& activeDialog() { return gActiveDialog; }
DialogStatus& savedataDialogStatus() { return gSavedata; }
DialogStatus& oskDialogStatus() { return gOsk; }

void setDialogStatus(DialogStatus& s, s32 status, u64 delayUs) {
    s.pending = status;
    if (delayUs == 0) {
        s.status = status;
        s.deadline = 0;
    } else {
        // The old status stays visible until then: set at 1000 with a delay of 500, a read at 1499
        // still returns it and one at 1500 returns the new one.
        s.deadline = now() + delayUs;
    }
}

s32 dialogStatus(DialogStatus& s) {
    if (s.deadline != 0 && now() >= s.deadline) {
        s.status = s.pending;
        s.deadline = 0;
    }
    return s.status;
}

bool utilityDialogBusy() {
    switch (gActiveDialog) {
    case kSavedataDialog:
        // Reading through dialogStatus lets this check promote a due status too.
        return dialogStatus(gSavedata) != kDialogNone;
    case kOskDialog:
        return dialogStatus(gOsk) != kDialogNone;
    default:
        return false;
    }
}

void setDialogClockForTesting(std::optional<u64> nowUs) { gTestClock = nowUs; }

void resetDialogsForTesting() {
    gActiveDialog = kNoDialog;
    gSavedata = {};
    gOsk = {};
}

} // namespace kt2rt::utility

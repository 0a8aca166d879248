#pragma once
// The status machine the utility dialogs share (the save-data dialog and the on-screen keyboard):
// InitStart, GetStatus, Update and ShutdownStart all return at once, and a status scheduled for
// later becomes current at the first read at or after its deadline, never by a timer. Only one of
// the two dialogs may run at a time. Emulation thread only.

#include <optional>

#include "psp_recomp.h"

namespace kt2rt::utility {

enum DialogState : s32 {
    kDialogNone = 0,
    kDialogInit = 1,
    kDialogRunning = 2,
    kDialogFinished = 3,
    kDialogShutdown = 4,
};

// Utility error codes of the dialog calls.
inline constexpr u32 kUtilityErrorBadStatus = 0x80110001; // busy, or the call does not fit
inline constexpr u32 kUtilityErrorBadAddress = 0x80110002;
inline constexpr u32 kUtilityErrorBadParam = 0x80110004;
inline constexpr u32 kUtilityErrorNotActive = 0x80110005;

struct DialogStatus {
    s32 status = kDialogNone;  // what the game sees
    s32 pending = kDialogNone; // current from the deadline on
    u64 deadline = 0;          // system time in µs; 0 = nothing scheduled
};

// Which dialog the game started last: 0 none yet, 1 save data, 2 on-screen keyboard. Written only
// by the InitStart calls; never set back to 0.
enum ActiveDialog : s32 { kNoDialog = 0, kSavedataDialog = 1, kOskDialog = 2 };
s32& activeDialog();

// Schedules status after delay µs; delay 0 makes it current at once.
void setDialogStatus(DialogStatus& s, s32 status, u64 delayUs);
// The current status, after promoting a pending one whose deadline has come.
s32 dialogStatus(DialogStatus& s);
// The clock the deadlines of the utility status machines are set and read on (µs).
u64 dialogClockMicros();
// True while the active dialog is in any status but NONE.
bool utilityDialogBusy();

DialogStatus& savedataDialogStatus();
DialogStatus& oskDialogStatus();

// For tests: the system time the status machine reads; nullopt reads the kernel's clock again.
void setDialogClockForTesting(std::optional<u64> nowUs);
// For tests: both records and the active dialog back to their start values.
void resetDialogsForTesting();

} // namespace kt2rt::utility

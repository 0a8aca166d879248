#pragma once
// Calls a sceUtility row as the game would (arguments in a0 to a2, the answer from v0), and puts
// the utility dialogs back at rest between tests.

#include <gtest/gtest.h>

#include "runtime/core/hle.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"

namespace kt2test {

inline u32 callUtility(u32 nid, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0) {
    const kt2rt::HleFunction* f = kt2rt::findHleFunction("sceUtility", nid);
    EXPECT_NE(f, nullptr) << std::hex << nid;
    if (!f) return 0;
    PspContext c{};
    c.r[4] = a0;
    c.r[5] = a1;
    c.r[6] = a2;
    f->handler(&c);
    return c.r[2];
}

// Both dialogs NONE, no active dialog and an empty overlay state (its icon keys are never reused
// within a process, so their counter stays).
inline void resetUtilityDialogs() {
    kt2rt::utility::resetDialogsForTesting();
    kt2rt::utility::DialogOverlayState& o = kt2rt::utility::dialogState();
    const u64 keys = o.iconKeyCounter;
    o = {};
    o.iconKeyCounter = keys;
}

} // namespace kt2test

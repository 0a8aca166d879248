// The shared fixed-answer handlers, and the two one-row tables hleReturnZero alone serves.

#include <iterator>

#include "runtime/core/hle.h"

namespace kt2rt {

void hleReturnZero(PspContext* c) { hleReturn(c, 0); }

void hleReturnOne(PspContext* c) { hleReturn(c, 1); }

void hleReturnAdhocError(PspContext* c) { hleReturn(c, 0x80410701); }

namespace {

const HleFunction kSysMemSdkVersionRows[] = {
    {0x1B4217BC, "sceKernelSetCompiledSdkVersion603_605", hleReturnZero},
};
// Not const, because registration writes its next pointer; the null here is only a placeholder.
HleModule sysMemSdkVersionModule{"SysMemUserForUser", kSysMemSdkVersionRows,
                                 std::size(kSysMemSdkVersionRows), nullptr};
// Exists for its constructor alone, which links the table above into the registry.
HleRegistration sysMemSdkVersionRegistration{sysMemSdkVersionModule};

const HleFunction kPowerClockRows[] = {
    {0x469989AD, "scePowerSetClockFrequency630", hleReturnZero},
};
// findHleFunction compares this name exactly and reads on through other tables of the same name,
// so one row can stand alone here.
HleModule powerClockModule{"scePower", kPowerClockRows, std::size(kPowerClockRows), nullptr};
HleRegistration powerClockRegistration{powerClockModule};

} // namespace
} // namespace kt2rt

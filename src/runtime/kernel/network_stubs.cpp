// Networking, which the system does not offer: the library starts and stops, and every ad-hoc
// call that would reach another console reports ad-hoc networking unavailable.

#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/kernel/library_call.h"

namespace kt2rt::kernel {
namespace {

// 131072, the figure reported for each word of the statistics.
constexpr u32 kNetPoolSize = 0x20000;

// (addr): three words of pool statistics.
void sceNetGetMallocStat(PspContext* c) {
    u32 addr = hleArg(c, 0);
    // Twelve bytes are three words. A null or invalid address skips the writes, and the call still
    // answers 0.
    if (addr != 0 && isGuestRange(addr, 12)) {
        // The same value goes to offsets 0, 4 and 8; nothing is measured, so the figures do not
        // change from call to call.
        for (u32 i = 0; i < 3; ++i) storeGuestWord(addr + 4 * i, kNetPoolSize);
    }
    hleReturn(c, 0);
}

// Starting and stopping the library do no work and keep no state, so their order and number make
// no difference here.
const HleFunction kNetRows[] = {
    {0x39AF39A6, "sceNetInit", hleReturnZero},
    {0x281928A9, "sceNetTerm", hleReturnZero},
    {0xCC393E48, "sceNetGetMallocStat", sceNetGetMallocStat},
};
HleModule netModule{"sceNet", kNetRows, std::size(kNetRows), nullptr};
HleRegistration netRegistration{netModule};

// Creating, opening, connecting, sending and receiving fail, while deleting and closing answer 0.
// A game that cleans up after a failed create or open therefore meets no second error.
const HleFunction kAdhocRows[] = {
    {0xE1D621D7, "sceNetAdhocInit", hleReturnZero},
    {0xA62C6F57, "sceNetAdhocTerm", hleReturnZero},
    {0x6F92741B, "sceNetAdhocPdpCreate", hleReturnAdhocError},
    {0x7F27BB5E, "sceNetAdhocPdpDelete", hleReturnZero},
    {0xABED3790, "sceNetAdhocPdpSend", hleReturnAdhocError},
    {0xDFE53E03, "sceNetAdhocPdpRecv", hleReturnAdhocError},
    {0x877F6D66, "sceNetAdhocPtpOpen", hleReturnAdhocError},
    {0xFC6FC07B, "sceNetAdhocPtpConnect", hleReturnAdhocError},
    {0xE08BDAC1, "sceNetAdhocPtpListen", hleReturnAdhocError},
    {0x9DF81198, "sceNetAdhocPtpAccept", hleReturnAdhocError},
    {0x4DA4C788, "sceNetAdhocPtpSend", hleReturnAdhocError},
    {0x8BEA2B3E, "sceNetAdhocPtpRecv", hleReturnAdhocError},
    {0x157E6225, "sceNetAdhocPtpClose", hleReturnZero},
};
HleModule adhocModule{"sceNetAdhoc", kAdhocRows, std::size(kAdhocRows), nullptr};
HleRegistration adhocRegistration{adhocModule};

// Connecting, creating, joining and scanning fail at the call itself, so a game learns of it from
// the return value and not from a handler. Disconnecting and removing a handler answer 0, whatever
// the handler id.
const HleFunction kAdhocctlRows[] = {
    {0xE26F226E, "sceNetAdhocctlInit", hleReturnZero},
    {0x9D689E13, "sceNetAdhocctlTerm", hleReturnZero},
    {0x0AD043ED, "sceNetAdhocctlConnect", hleReturnAdhocError},
    {0xEC0635C1, "sceNetAdhocctlCreate", hleReturnAdhocError},
    {0x5E7F79C9, "sceNetAdhocctlJoin", hleReturnAdhocError},
    {0x08FFF7A0, "sceNetAdhocctlScan", hleReturnAdhocError},
    {0x34401D65, "sceNetAdhocctlDisconnect", hleReturnZero},
    {0x20B317A0, "sceNetAdhocctlAddHandler", hleReturnOne}, // handler id 1, never called
    {0x6402490B, "sceNetAdhocctlDelHandler", hleReturnZero},
    {0x81AEE1BE, "sceNetAdhocctlGetScanInfo", hleReturnAdhocError},
    {0xE162CB14, "sceNetAdhocctlGetPeerList", hleReturnAdhocError},
};
HleModule adhocctlModule{"sceNetAdhocctl", kAdhocctlRows, std::size(kAdhocctlRows), nullptr};
HleRegistration adhocctlRegistration{adhocctlModule};

// The same split as in the tables above: creating, starting and selecting a target fail, while
// stopping, deleting, cancelling and setting the hello data answer 0.
const HleFunction kAdhocMatchingRows[] = {
    {0x2A2A1E07, "sceNetAdhocMatchingInit", hleReturnZero},
    {0x7945ECDA, "sceNetAdhocMatchingTerm", hleReturnZero},
    {0xCA5EDA6F, "sceNetAdhocMatchingCreate", hleReturnAdhocError},
    {0x93EF3843, "sceNetAdhocMatchingStart", hleReturnAdhocError},
    {0x32B156B3, "sceNetAdhocMatchingStop", hleReturnZero},
    {0xF16EAF4F, "sceNetAdhocMatchingDelete", hleReturnZero},
    {0x5E3D4B79, "sceNetAdhocMatchingSelectTarget", hleReturnAdhocError},
    {0xEA3C6108, "sceNetAdhocMatchingCancelTarget", hleReturnZero},
    {0xB58E61B7, "sceNetAdhocMatchingSetHelloOpt", hleReturnZero},
};
// The row count comes from std::size, so a row added to the table is counted without a change
// here.
HleModule adhocMatchingModule{"sceNetAdhocMatching", kAdhocMatchingRows,
                              std::size(kAdhocMatchingRows), nullptr};
// Each of the four libraries has its own module and registration, declared in that order because
// the registration takes the module.
HleRegistration adhocMatchingRegistration{adhocMatchingModule};

} // namespace
} // namespace kt2rt::kernel

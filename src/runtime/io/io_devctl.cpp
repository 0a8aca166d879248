// IoFileMgrForUser: sceIoDevctl, the answers of the disc and memory-stick drivers that games ask
// for. Commands not in the table are logged and answered with 0.

#include <cstring>
#include <iterator>
#include <string_view>

#include "recompiler/iso_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/io/file_io.h"
#include "runtime/io/io_calls.h"

namespace kt2rt::io {
namespace {

enum class Driver { None, Disc, Memstick };

enum class Effect {
    None,
    DiscCapacity, // out word 0 = 0xFFFFFFFF, word 1 = 0x10, when outLen >= 8
    OutWord,      // out word 0 = word
    FreeSpace,    // the free-space record where the pointer at inAddr points
};

// One answer: the call matches on driver and cmd, carries out effect, then returns result. word is
// read only for OutWord.
struct DevctlRow {
    Driver driver;
    u32 cmd;
    Effect effect;
    u32 word;
    u32 result;
};

constexpr DevctlRow kDevctlAnswers[] = {
    {Driver::Disc, 0x01E18030, Effect::None, 0, 1},
    {Driver::Disc, 0x01F100A3, Effect::None, 0, 0},
    {Driver::Disc, 0x01F100A4, Effect::None, 0, 0},
    {Driver::Disc, 0x01F20001, Effect::DiscCapacity, 0, 0},
    {Driver::Disc, 0x01F20002, Effect::OutWord, 0, 0},
    {Driver::Disc, 0x01F20003, Effect::OutWord, 0, 0},
    {Driver::Disc, 0x01F300A5, Effect::None, 0, 0},
    {Driver::Disc, 0x01F300A7, Effect::None, 0, 0},
    {Driver::Disc, 0x01F300A8, Effect::None, 0, 0},
    {Driver::Disc, 0x01F300A9, Effect::None, 0, 0},
    {Driver::Memstick, 0x02025801, Effect::OutWord, 4, 0},
    {Driver::Memstick, 0x02025806, Effect::OutWord, 1, 0},
    {Driver::Memstick, 0x02415821, Effect::None, 0, 0},
    {Driver::Memstick, 0x02415822, Effect::None, 0, 0},
    {Driver::Memstick, 0x02425818, Effect::FreeSpace, 0, 0},
    {Driver::Memstick, 0x02425823, Effect::OutWord, 1, 0},
};

// Clusters in all, free clusters, free again (as the driver reports it), sector size, sectors
// per cluster: 1 GB with 512 MB free.
constexpr u32 kFreeSpace[] = {0x10000, 0x8000, 0x8000, 512, 64};

// Expects an upper-case name and matches prefixes, so MS0: and a longer name beginning with MS
// both count as the memory stick. FATMS needs its own test because it does not begin with MS.
Driver driverOf(std::string_view device) {
    if (device.starts_with("UMD") || device.starts_with("DISC")) return Driver::Disc;
    if (device.starts_with("MS") || device.starts_with("FATMS")) return Driver::Memstick;
    return Driver::None;
}

// Writes the row's output to guest memory and gives the value the call returns. An address of 0
// skips the write and still answers the row's result; a nonzero one outside guest memory answers
// kErrBadAddress.
s32 applyEffect(const DevctlRow& row, u32 inAddr, u32 outAddr, u32 outLen) {
    const s32 badAddress = static_cast<s32>(kErrBadAddress);
    switch (row.effect) {
    case Effect::None:
        break;
    case Effect::DiscCapacity:
        // A buffer under 8 bytes is left alone rather than part filled, and the call still answers
        // the row's result.
        if (outAddr != 0 && outLen >= 8 && !writeGuestWords(outAddr, {0xFFFFFFFF, 0x10})) {
            return badAddress;
        }
        break;
    case Effect::OutWord:
        if (outAddr != 0 && !writeGuestWords(outAddr, {row.word})) return badAddress;
        break;
    case Effect::FreeSpace: {
        if (inAddr == 0) break;
        // inAddr holds the guest address of the record, not the record itself. If the word at
        // inAddr is 0x08900000, the five words fill 0x08900000 through 0x08900013.
        if (clampGuestLength(inAddr, 4) < 4) return badAddress;
        u32 record = 0;
        std::memcpy(&record, guestPointer(inAddr), 4);
        if (record != 0 && !writeGuestWords(record, {kFreeSpace[0], kFreeSpace[1], kFreeSpace[2],
                                                     kFreeSpace[3], kFreeSpace[4]})) {
            return badAddress;
        }
        break;
    }
    }
    return static_cast<s32>(row.result);
}

// Looks up the answer by driver and command. Argument 3 is not read, and the name is upper-cased
// only for the driver test, so the log shows it as the game wrote it.
void sceIoDevctl(PspContext* c) {
    const std::optional<std::string> name = guestPathArg(hleArg(c, 0));
    if (!name) return hleReturn(c, static_cast<s32>(kErrBadAddress));
    const std::string& device = *name;
    const u32 cmd = hleArg(c, 1);
    const Driver driver = driverOf(toUpper(device));
    for (const DevctlRow& row : kDevctlAnswers) {
        // Driver and command must both match, so a disc command sent to the memory stick falls
        // through to the warning.
        if (row.driver == driver && driver != Driver::None && row.cmd == cmd) {
            hleReturn(c, applyEffect(row, hleArg(c, 2), hleArg(c, 4), hleArg(c, 5)));
            return;
        }
    }
    logMessage(kLogWarning, "IO", "unhandled devctl %s cmd=%08x", device.c_str(), cmd);
    hleReturn(c, 0);
}

const HleFunction kDevctlRows[] = {
    {0x54F5FB11, "sceIoDevctl", sceIoDevctl},
};
// Defined before the registration that takes it: objects in one source file are built in order of
// definition.
HleModule devctlModule{"IoFileMgrForUser", kDevctlRows, std::size(kDevctlRows), nullptr};
HleRegistration devctlRegistration{devctlModule};

} // namespace
} // namespace kt2rt::io

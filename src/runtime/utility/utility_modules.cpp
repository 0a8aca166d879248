/*
 * Keeps the record of which utility modules the game has loaded and takes the screenshot utility
 * through its status sequence. Loading and unloading only add or remove ids in gLoaded, checked
 * against a fixed table; no module code is brought in. The screenshot handlers share gScreenshot:
 * InitStart starts it, and the other three promote it before they look at its status. Both states
 * last from call to call until the reset for tests.
 */
#include "runtime/utility/utility_modules.h"

#include <iterator>
#include <set>

#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/game_data_install.h"

namespace kt2rt::utility {
namespace {

constexpr u32 kErrorUnknownModule = 0x80111101;
constexpr u32 kErrorModuleLoaded = 0x80111102;
constexpr u32 kErrorModuleNotLoaded = 0x80111103;
constexpr u32 kErrorRequiredNotLoaded = 0x8002013a;

struct UtilityModule {
    u32 id;
    const char* name;
    u32 required; // 0 = none
};

// clang-format off
const UtilityModule kUtilityModules[] = {
    {0x100, "net_common", 0},     {0x101, "net_adhoc", 0},      {0x102, "net_inet", 0},
    {0x103, "net_parse_uri", 0},  {0x104, "net_parse_http", 0}, {0x105, "net_http", 0x102},
    {0x106, "net_ssl", 0x102},    {0x107, "net_upnp", 0},       {0x108, "net_gameupdate", 0},
    {0x200, "usb_pspcm", 0},      {0x201, "usb_mic", 0},        {0x202, "usb_cam", 0},
    {0x203, "usb_gps", 0},        {0x2ff, "usb_unk", 0},        {0x300, "av_avcodec", 0},
    {0x301, "av_sascore", 0},     {0x302, "av_atrac3plus", 0x300}, {0x303, "av_mpegbase", 0x300},
    {0x304, "av_mp3", 0},         {0x305, "av_vaudio", 0},      {0x306, "av_aac", 0},
    {0x307, "av_g729", 0},        {0x308, "av_mp4", 0x300},     {0x3fe, "me_stuff", 0},
    {0x3ff, "me_core", 0},        {0x400, "np_common", 0},      {0x401, "np_service", 0},
    {0x402, "np_matching2", 0},   {0x403, "np_unk", 0},         {0x500, "unk_500", 0},
    {0x600, "irda", 0},           {0x601, "unk_601", 0},
};
// clang-format on

std::set<u32> gLoaded;
TimedDialogStatus gScreenshot;

// Null for an id outside the table; both callers turn that into kErrorUnknownModule.
const UtilityModule* findModule(u32 id) {
    for (const UtilityModule& m : kUtilityModules)
        if (m.id == id) return &m;
    return nullptr;
}

// The order of the tests decides which error the game sees, and a failed load changes nothing. A
// required module is not loaded along with it: 0x302 before 0x300 gives kErrorRequiredNotLoaded,
// after 0x300 it gives 0, and a second time kErrorModuleLoaded. That last answer holds even if
// 0x300 has been unloaded since, because the loaded test comes first.
u32 loadModule(const UtilityModule* m) {
    if (!m) return kErrorUnknownModule;
    if (gLoaded.count(m->id)) return kErrorModuleLoaded;
    if (m->required != 0 && !gLoaded.count(m->required)) return kErrorRequiredNotLoaded;
    gLoaded.insert(m->id);
    return 0;
}

void sceUtilityLoadModule(PspContext* c) {
    const u32 id = hleArg(c, 0);
    const UtilityModule* m = findModule(id);
    const u32 result = loadModule(m);
    logMessage(kLogDebug, "UTIL", "sceUtilityLoadModule(0x%x %s) -> %08x", id, m ? m->name : "?",
               result);
    hleReturn(c, result);
}

void sceUtilityUnloadModule(PspContext* c) {
    // erase returns how many ids it removed, 1 or 0, so one call both tests for the module and
    // unloads it.
    const u32 id = hleArg(c, 0);
    // Modules that require this one stay loaded.
    const u32 result = !findModule(id)     ? kErrorUnknownModule
                       : gLoaded.erase(id) ? 0
                                           : kErrorModuleNotLoaded;
    logMessage(kLogDebug, "UTIL", "sceUtilityUnloadModule(0x%x) -> %08x", id, result);
    hleReturn(c, result);
}

void sceUtilityScreenshotInitStart(PspContext* c) {
    hleReturn(c, startTimedStatus(gScreenshot, hleArg(c, 0)));
}

void sceUtilityScreenshotGetStatus(PspContext* c) {
    // The status is brought up to date only when a handler asks for it; without this step a
    // polling game would read the old one.
    promoteTimedStatus(gScreenshot);
    hleReturn(c, gScreenshot.status);
}

// The utility runs until the game shuts it down: Update never finishes it.
void sceUtilityScreenshotUpdate(PspContext* c) {
    promoteTimedStatus(gScreenshot);
    // Any status but running is an error here, so a game has to wait for GetStatus to report
    // running before its first Update.
    hleReturn(c, gScreenshot.status == kDialogRunning ? 0 : kUtilityErrorBadStatus);
}

void sceUtilityScreenshotShutdownStart(PspContext* c) {
    promoteTimedStatus(gScreenshot);
    // Refused before anything is written, so a shutdown at the wrong time leaves the game's record
    // and the status as they were.
    if (gScreenshot.status != kDialogRunning && gScreenshot.status != kDialogFinished) {
        hleReturn(c, kUtilityErrorBadStatus);
        return;
    }
    // The screenshot record's result word sits where the install record's does.
    setInstallResult(gScreenshot.param, 0);
    // Comes last, after the result word has been written through gScreenshot.param.
    shutDownTimedStatus(gScreenshot);
    hleReturn(c, 0);
}

const HleFunction kUtilityModuleRows[] = {
    {0x2a2b3de0, "sceUtilityLoadModule", sceUtilityLoadModule},
    {0xe49bfe92, "sceUtilityUnloadModule", sceUtilityUnloadModule},
    {0x0251b134, "sceUtilityScreenshotInitStart", sceUtilityScreenshotInitStart},
    {0xd81957b7, "sceUtilityScreenshotGetStatus", sceUtilityScreenshotGetStatus},
    {0xab083ea9, "sceUtilityScreenshotUpdate", sceUtilityScreenshotUpdate},
    {0xf9e0008c, "sceUtilityScreenshotShutdownStart", sceUtilityScreenshotShutdownStart},
};
HleModule utilityModulesModule{"sceUtility", kUtilityModuleRows, std::size(kUtilityModuleRows),
                               nullptr};
HleRegistration utilityModulesRegistration{utilityModulesModule};

} // namespace

// Clears both states together, so a test starts with no module loaded and a default screenshot
// status, whatever ran before it.
void resetUtilityModulesForTesting() {
    gLoaded.clear();
    gScreenshot = {};
}

} // namespace kt2rt::utility

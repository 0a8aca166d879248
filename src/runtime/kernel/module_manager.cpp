/*
 * Loads, starts, stops and unloads the game's run-time modules and ends the game. Boot fills the
 * registry; sceKernelLoadModule reduces the path to a key, looks it up and copies the addresses
 * into a new Module object, whose uid the later calls take. Start and stop functions run nested on
 * the calling thread, with the module's started flag deciding whether they run at all. Both ways
 * of exiting go through exitGame.
 */
#include "runtime/kernel/module_manager.h"

#include <iterator>
#include <map>
#include <memory>

#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorUnknownModule = 0x800200cb;
constexpr u32 kErrorNoReplacement = 0x8002012f;
constexpr size_t kPathLimit = 1024;
// Start and stop functions build their frames this far below the caller's stack pointer.
constexpr u32 kModuleCallGap = 1024;

// Keyed by the output of moduleKeyFromPath. Map entries do not move when others are added, so a
// pointer from findRecompiledModule holds until the registry is cleared.
std::map<std::string, RecompiledModule> registry;
u32 exitCallback = 0; // kept, never notified

Module* findModule(u32 uid) { return findObjectOfType<Module>(uid, ObjectType::Module); }

// Runs a start or stop function nested on the calling thread; its v0 is the status.
u32 callModuleFunction(const PspContext* c, const Module& m, u32 function) {
    // Rounded down to 16 bytes after the gap is taken: a stack pointer of 0x09FFFF08 gives
    // 0x09FFFB08, then 0x09FFFB00.
    u32 sp = (c->r[29] - kModuleCallGap) & ~15u;
    return callGuest(function, sp, m.gp, {hleArg(c, 1), hleArg(c, 2)});
}

void sceKernelLoadModule(PspContext* c) {
    std::optional<std::string> path = readGuestString(hleArg(c, 0), kPathLimit);
    if (!path) return hleReturn(c, kErrorIllegalAddress);
    // Each successful load makes a new object with its own started flag, even for a path loaded
    // before.
    auto module = std::make_unique<Module>();
    module->path = std::move(*path);
    module->name = moduleKeyFromPath(module->path);
    // The addresses are copied, so the object does not depend on the registry afterwards.
    if (const RecompiledModule* r = findRecompiledModule(module->name)) {
        module->start = r->start;
        module->stop = r->stop;
        module->gp = r->gp;
        logMessage(kLogInfo, "MODULE", "LoadModule %s -> recompiled module (start=%08x)",
                   module->path.c_str(), module->start);
        return hleReturn(c, registerObject(std::move(module)));
    }
    // The key is upper case, so this matches any spelling of the file name. start and stop stay 0,
    // so starting or stopping it only changes the flag.
    if (module->name == "LIBFONT.PRX") {
        logMessage(kLogInfo, "MODULE", "LoadModule %s -> HLE sceLibFont", module->path.c_str());
        return hleReturn(c, registerObject(std::move(module)));
    }
    logMessage(kLogError, "MODULE",
               "LoadModule %s: module is not recompiled and has no HLE replacement",
               module->path.c_str());
    hleReturn(c, kErrorNoReplacement);
}

// (uid, argSize, argp, statusAddr, option) for both.
void sceKernelStartModule(PspContext* c) {
    Module* m = findModule(hleArg(c, 0));
    if (!m) return hleReturn(c, kErrorUnknownModule);
    u32 statusAddr = hleArg(c, 3);
    if (!isOptionalGuestRange(statusAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    // Copied before the guest code runs: a start function may unload its own module, and m is not
    // touched after the call.
    const u32 uid = m->uid;
    u32 status = 0;
    // Started before the call: a start function that starts its module again is not rerun.
    bool run = !m->started && m->start != 0;
    m->started = true;
    if (run) status = callModuleFunction(c, *m, m->start);
    // The function's result goes only to statusAddr; the call itself returns the uid. When nothing
    // ran, the status is 0.
    if (statusAddr != 0) storeGuestWord(statusAddr, status);
    hleReturn(c, uid);
}

void sceKernelStopModule(PspContext* c) {
    Module* m = findModule(hleArg(c, 0));
    if (!m) return hleReturn(c, kErrorUnknownModule);
    u32 statusAddr = hleArg(c, 3);
    if (!isOptionalGuestRange(statusAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    u32 status = 0;
    bool wasStarted = m->started;
    // Cleared before the call, so a stop function that stops its module again is not rerun. The
    // module can be started anew afterwards.
    m->started = false;
    if (wasStarted && m->stop != 0) status = callModuleFunction(c, *m, m->stop);
    if (statusAddr != 0) storeGuestWord(statusAddr, status);
    hleReturn(c, 0);
}

void sceKernelUnloadModule(PspContext* c) {
    // Only modules: a thread or a synchronisation object is never erased from here.
    if (!findModule(hleArg(c, 0))) return hleReturn(c, kErrorUnknownModule);
    // Erases the object whether or not it is started; the stop function is not called from here.
    eraseObject(hleArg(c, 0));
    hleReturn(c, 0);
}

void sceKernelStopUnloadSelfModuleWithStatus(PspContext* c) {
    logMessage(kLogInfo, "MODULE", "StopUnloadSelfModule -> exiting");
    exitGame(static_cast<int>(hleArg(c, 1)));
    // Reached only without a current thread, as exitGame otherwise does not return.
    hleReturn(c, 0);
}

void sceKernelExitGame(PspContext* c) {
    logMessage(kLogInfo, "MODULE", "sceKernelExitGame");
    exitGame(0);
    hleReturn(c, 0);
}

void sceKernelRegisterExitCallback(PspContext* c) {
    exitCallback = hleArg(c, 0);
    hleReturn(c, 0);
}

const HleFunction kModuleMgrRows[] = {
    {0x977DE386, "sceKernelLoadModule", sceKernelLoadModule},
    {0x50F0C1EC, "sceKernelStartModule", sceKernelStartModule},
    {0xD1FF982A, "sceKernelStopModule", sceKernelStopModule},
    {0x2E0911AA, "sceKernelUnloadModule", sceKernelUnloadModule},
    {0xF0A26395, "sceKernelGetModuleId", hleReturnZero},
    {0xD8B73127, "sceKernelGetModuleIdByAddress", hleReturnZero},
    {0x8F2DF740, "sceKernelStopUnloadSelfModuleWithStatus",
     sceKernelStopUnloadSelfModuleWithStatus},
};
HleModule moduleMgrModule{"ModuleMgrForUser", kModuleMgrRows, std::size(kModuleMgrRows), nullptr};
// Takes moduleMgrModule, which must be declared first: objects in one source file are initialised
// in order of declaration.
HleRegistration moduleMgrRegistration{moduleMgrModule};

const HleFunction kLoadExecRows[] = {
    {0x05572A5F, "sceKernelExitGame", sceKernelExitGame},
    {0x4AC57943, "sceKernelRegisterExitCallback", sceKernelRegisterExitCallback},
};
HleModule loadExecModule{"LoadExecForUser", kLoadExecRows, std::size(kLoadExecRows), nullptr};
HleRegistration loadExecRegistration{loadExecModule};

} // namespace

// "disc0:/DATA/libfont.prx" becomes "LIBFONT.PRX". A path that ends in a separator gives an empty
// key.
std::string moduleKeyFromPath(const std::string& path) {
    size_t cut = path.find_last_of("/\\:");
    std::string key = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& ch : key) {
        // Compares against the ASCII range directly, so the locale plays no part and other bytes
        // stay as they are.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return key;
}

void registerRecompiledModule(const std::string& key, u32 start, u32 stop, u32 gp) {
    // Normalised here, so a caller may pass a full path or a lower-case name.
    registry[moduleKeyFromPath(key)] = {start, stop, gp};
}

// The key is not normalised here: "libfont.prx" would miss an entry stored as "LIBFONT.PRX".
const RecompiledModule* findRecompiledModule(const std::string& key) {
    auto it = registry.find(key);
    return it == registry.end() ? nullptr : &it->second;
}

void exitGame(int code) {
    requestExit(code);
    // Flushed before the thread ends, because nothing after exitCurrentThread would run.
    flushLog();
    if (currentThread()) exitCurrentThread(0, false);
}

void resetModuleRegistry() {
    registry.clear();
    exitCallback = 0;
}

} // namespace kt2rt::kernel

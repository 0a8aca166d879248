/*
 * Shared tools for the utility self test: guest memory, handler calls, check counting and a full
 * walk through the save-data dialog states. A test allocates a block, fills it with a request and
 * hands it to savedataStatusTests, which drives the handlers through callHle and counts each
 * expectation. Pass and fail counts are file-wide and add up over the run. Waiting goes through
 * one sleep function that can be replaced.
 */
#include "runtime/utility/self_test_toolkit.h"

#include <cstring>
#include <utility>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/host_idle.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace {

namespace sd = savedata;

constexpr const char* kModule = "sceUtility";
constexpr u32 kRequestSize = 1536;
// Returned when no handler is registered, so a check that expects a normal status or error code
// fails and the run goes on.
constexpr u32 kNoHandler = 0xFFFFFFFF;
constexpr u32 kInitFailed = 0xDEAD;
// Limits a wait to about 1 second at 10 ms per poll and 200 ms at 2 ms per poll, so a stuck status
// becomes a failed check and not a hang.
constexpr int kMaxPolls = 100;

u32 gPassed = 0;
u32 gFailed = 0;
std::function<void(u32)> gTestSleep;

u32 call(const PspContext* c, u32 nid, std::initializer_list<u32> args = {}) {
    return callHle(c, kModule, nid, args);
}

// Reads the status again, pausing before each read, until it is want or the polls run out;
// answers the last status read.
u32 pollStatus(const PspContext* c, u32 nid, u32 status, u32 want, u32 pauseMs) {
    for (int n = 0; status != want && n < kMaxPolls; ++n) {
        selfTestSleep(pauseMs);
        status = call(c, nid);
    }
    return status;
}

void expect(const char* label, u32 got, u32 want) { recordCheck(label, got == want, got, want); }

} // namespace

// Hands out guest memory by moving next forward. The size is rounded up to 16, so a block of 20
// bytes advances next by 32 and alignment is kept; only the requested bytes are cleared.
u32 Mem::alloc(u32 size) {
    const u32 at = next;
    std::memset(guestPointer(at), 0, size);
    next += (size + 15) & ~15u;
    return at;
}

u32 selfTestPassed() { return gPassed; }
u32 selfTestFailed() { return gFailed; }

void recordCheck(const std::string& label, bool passed, u32 got, u32 want) {
    if (passed) {
        ++gPassed;
        return;
    }
    ++gFailed;
    logMessage(kLogError, "TEST", "FAIL: %s (got %08x, want %08x)", label.c_str(), got, want);
}

u32 callHle(const PspContext* context, const char* module, u32 nid,
            std::initializer_list<u32> args) {
    const HleFunction* f = findHleFunction(module, nid);
    if (!f) {
        logMessage(kLogError, "TEST", "missing HLE %s:%08x", module, nid);
        return kNoHandler;
    }
    // The handler works on a copy, so register changes do not reach the caller's context.
    // Arguments go in from r4 upward and the result comes back in r2, as in the MIPS calling
    // convention.
    PspContext copy = *context;
    u32 reg = 4;
    for (u32 a : args) copy.r[reg++] = a;
    f->handler(&copy);
    return copy.r[2];
}

void buildSavedataRequest(u32 address, s32 mode, const std::string& saveName,
                          const std::string& fileName, u32 dataBuf, u32 bufSize, u32 dataSize) {
    // Clears the whole request first, so a reused block carries no old result or record address
    // into the next test.
    std::memset(guestPointer(address), 0, kRequestSize);
    writeGuestWord(address + sd::kSize, kRequestSize);
    writeGuestWord(address + sd::kMode, static_cast<u32>(mode));
    writeGuestString(address + sd::kGameName, "KT2TEST00", sd::kGameNameWidth);
    writeGuestString(address + sd::kSaveName, saveName, sd::kSaveNameWidth);
    writeGuestString(address + sd::kFileName, fileName, sd::kFileNameWidth);
    writeGuestWord(address + sd::kDataBuf, dataBuf);
    writeGuestWord(address + sd::kDataBufSize, bufSize);
    writeGuestWord(address + sd::kDataSize, dataSize);
    writeGuestWord(address + sd::kSecureVersion, 1);
}

// Takes one request from InitStart back to NONE and returns its result word, or kInitFailed if the
// start is refused. If finish is given, it runs in RUNNING and must leave the dialog FINISHED,
// because that status is checked without polling.
u32 savedataStatusTests(const PspContext* c, u32 request, const std::function<void()>& finish) {
    const u32 started = call(c, kNidSavedataInitStart, {request});
    expect("SavedataInitStart", started, 0);
    if (started != 0) return kInitFailed;
    u32 status = call(c, kNidSavedataGetStatus);
    expect("status after InitStart is INIT", status, 1);
    // These four refusals are checked before any pause, while the dialog is still in INIT; after
    // the polling below it would be RUNNING.
    expect("second InitStart while busy", call(c, kNidSavedataInitStart, {request}), 0x80110001);
    expect("Update during INIT", call(c, kNidSavedataUpdate, {1}), 0x80110001);
    expect("ShutdownStart before FINISHED", call(c, kNidSavedataShutdownStart), 0x80110001);
    expect("OSK GetStatus while savedata active", call(c, kNidOskGetStatus), 0x80110005);

    status = pollStatus(c, kNidSavedataGetStatus, status, 2, 10);
    expect("status reaches RUNNING", status, 2);
    if (finish) {
        finish();
    } else {
        call(c, kNidSavedataUpdate, {1});
    }
    expect("status FINISHED after Update", call(c, kNidSavedataGetStatus), 3);
    expect("ShutdownStart", call(c, kNidSavedataShutdownStart), 0);
    // The shutdown delay may already be over at this read.
    status = call(c, kNidSavedataGetStatus);
    recordCheck("status SHUTDOWN after ShutdownStart", status == 4 || status == 0, status, 4);
    status = pollStatus(c, kNidSavedataGetStatus, status, 0, 2);
    expect("status back to NONE", status, 0);
    // Read only after the walk back to NONE, from the guest block the game would look at.
    return readGuestWord(request + sd::kResult);
}

void selfTestSleep(u32 ms) {
    // An empty function means real host sleep, so setting an empty one restores the default.
    if (gTestSleep) {
        gTestSleep(ms);
    } else {
        kernel::sleepHostMillis(ms);
    }
}

void setSelfTestSleepForTesting(std::function<void(u32 ms)> sleep) {
    gTestSleep = std::move(sleep);
}

} // namespace kt2rt::utility

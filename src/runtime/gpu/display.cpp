/*
 * Keeps the display state of the emulated PSP and drives what happens at each vertical blank.
 * Guest calls set or read the mode and framebuffer, and wait calls park the thread until the next
 * tick. vblankTick, run by a periodic timer, advances the counter, adopts a waiting framebuffer,
 * samples the controller, presents the picture and then wakes those threads. All of this shares
 * one process-wide record, which also holds the frame-rate counters and a replaceable clock for
 * tests.
 */
#include "runtime/gpu/display.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "runtime/core/clock.h"
#include "runtime/core/env_string.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/gpu/presentation.h"
#include "runtime/host/controller.h"
#include "runtime/host/input.h"
#include "runtime/host/scripted_input.h"
#include "runtime/host/window.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/system_services.h"
#include "runtime/kernel/thread.h"

namespace kt2rt {
namespace {

constexpr u32 kWaitVblank = static_cast<u32>(kernel::WaitType::Vblank);
constexpr u32 kFramePerSecBits = 0x426FC28F; // 59.94f
constexpr u64 kFpsWindowUs = 1000000;
constexpr u64 kWaitReportUs = 5000000;
constexpr u32 kVblankLogEvery = 300;

struct Display {
    DisplayState state;
    std::vector<Poke> pokes;
    bool pokesParsed = false;
    u64 (*clock)() = nowMicros;
    // KT2_FPS_STATS: vblank waits by (thread, caller) since the last report.
    std::map<std::pair<u32, u32>, u32> waits;
    u64 lastWaitReport = 0;
};

Display& display() {
    static Display d;
    return d;
}

// The environment is read once, on the first call; resetDisplayForTesting does not make it read
// again.
bool fpsStats() {
    static const bool on = !getEnvString("KT2_FPS_STATS").empty();
    return on;
}

void setFrameBuf(u32 address, u32 stride, u32 format, u32 sync) {
    DisplayState& s = display().state;
    const u64 now = display().clock();
    // A new frame is counted when the address differs from the last one set, so setting the same
    // buffer again does not raise the rate.
    if (address != s.fpsLastAddress) {
        ++s.fpsChanges;
        s.fpsLastAddress = address;
    }
    if (!s.fpsStarted) {
        s.fpsStarted = true;
        s.fpsWindowStart = now;
    } else if (now - s.fpsWindowStart >= kFpsWindowUs) {
        // Divides by the time really elapsed, which is at least the window: 60 changes in
        // 1,001,000 microseconds give 59.94.
        const float fps = static_cast<float>(static_cast<double>(s.fpsChanges) * 1e6 /
                                             static_cast<double>(now - s.fpsWindowStart));
        host::setGameFps(fps);
        if (fpsStats())
            logMessage(kLogInfo, "DISPLAY", "game fps %.1f (vcount %u)", static_cast<double>(fps),
                       s.vcount);
        s.fpsChanges = 0;
        s.fpsWindowStart = now;
    }
    if (address != s.lastLoggedAddress) {
        logMessage(kLogDebug, "DISPLAY", "framebuffer -> %08x stride %u fmt %u (sync %u)", address,
                   stride, format, sync);
        s.lastLoggedAddress = address;
    }
    const DisplayFramebuffer fb{address, stride, format};
    // With sync 0 the buffer takes effect at once, and a waiting one is dropped, or the next
    // vblank would bring the older request back. Otherwise it waits for vblankTick, and a second
    // request before then replaces the first.
    if (sync == 0) {
        s.current = fb;
        s.hasPending = false;
        gpu::latchFramebuffer(address, stride, format);
    } else {
        s.pending = fb;
        s.hasPending = true;
    }
}

// Results for a null or invalid guest address are skipped without an error, so a caller can leave
// out values it does not need.
void storeIfGiven(u32 address, u32 value) {
    if (address != 0 && kernel::isGuestRange(address, 4)) kernel::storeGuestWord(address, value);
}

void sceDisplaySetMode(PspContext* c) {
    DisplayState& s = display().state;
    s.mode = hleArg(c, 0);
    s.width = hleArg(c, 1);
    s.height = hleArg(c, 2);
    hleReturn(c, 0);
}

void sceDisplayGetMode(PspContext* c) {
    const DisplayState& s = display().state;
    storeIfGiven(hleArg(c, 0), s.mode);
    storeIfGiven(hleArg(c, 1), s.width);
    storeIfGiven(hleArg(c, 2), s.height);
    hleReturn(c, 0);
}

void sceDisplaySetFrameBuf(PspContext* c) {
    setFrameBuf(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2), hleArg(c, 3));
    hleReturn(c, 0);
}

void sceDisplayGetFrameBuf(PspContext* c) {
    const DisplayState& s = display().state;
    // With a fourth argument of 0 a caller sees the buffer it has just queued; a nonzero one gives
    // the buffer in effect now.
    const DisplayFramebuffer& fb = hleArg(c, 3) != 0 || !s.hasPending ? s.current : s.pending;
    storeIfGiven(hleArg(c, 0), fb.address);
    storeIfGiven(hleArg(c, 1), fb.stride);
    storeIfGiven(hleArg(c, 2), fb.format);
    hleReturn(c, 0);
}

// Both forms wait on the same type and id that vblankTick wakes, and differ only in the callbacks
// flag. A call without a current thread fails, as there is nothing to suspend.
void waitVblank(PspContext* c, bool callbacks) {
    countVblankWait(c);
    if (kernel::currentThread() == nullptr) return hleReturn(c, kernel::kErrorIllegalContext);
    hleReturn(c, static_cast<u32>(kernel::waitWithGuestTimeout(kWaitVblank, 0, 0, callbacks)));
}

void sceDisplayWaitVblankStart(PspContext* c) { waitVblank(c, false); }
void sceDisplayWaitVblankStartCB(PspContext* c) { waitVblank(c, true); }

void sceDisplayGetVcount(PspContext* c) { hleReturn(c, display().state.vcount); }

// Nothing marks the end of the blank; it is judged by the time since the last tick.
void sceDisplayIsVblank(PspContext* c) {
    hleReturn(c, display().clock() - display().state.lastTick < kVblankLengthUs ? 1 : 0);
}

void sceDisplayGetFramePerSec(PspContext* c) {
    hleReturnFloat(c, std::bit_cast<float>(kFramePerSecBits));
    hleReturn(c, kFramePerSecBits);
}

// The WaitVblank rows share the handlers of the WaitVblankStart rows, so a call made during a
// vblank also waits for the next tick.
const HleFunction kSceDisplayRows[] = {
    {0x0E20F177, "sceDisplaySetMode", sceDisplaySetMode},
    {0xDEA197D4, "sceDisplayGetMode", sceDisplayGetMode},
    {0x289D82FE, "sceDisplaySetFrameBuf", sceDisplaySetFrameBuf},
    {0xEEDA2E54, "sceDisplayGetFrameBuf", sceDisplayGetFrameBuf},
    {0x984C27E7, "sceDisplayWaitVblankStart", sceDisplayWaitVblankStart},
    {0x46F186C3, "sceDisplayWaitVblankStartCB", sceDisplayWaitVblankStartCB},
    {0x36CDFADE, "sceDisplayWaitVblank", sceDisplayWaitVblankStart},
    {0x8EB9EC49, "sceDisplayWaitVblankCB", sceDisplayWaitVblankStartCB},
    {0x9C6EAAD7, "sceDisplayGetVcount", sceDisplayGetVcount},
    {0x4D4E10EC, "sceDisplayIsVblank", sceDisplayIsVblank},
    {0xDBA6C4C4, "sceDisplayGetFramePerSec", sceDisplayGetFramePerSec},
};
HleModule sceDisplayModule{"sceDisplay", kSceDisplayRows, std::size(kSceDisplayRows), nullptr};
HleRegistration sceDisplayRegistration{sceDisplayModule};

} // namespace

void displayInit() {
    // The sample ring is reset before the timer exists, so the first tick writes into a fresh
    // ring.
    ctrlResetRing();
    kernel::addPeriodicTimer(kVblankPeriodUs, vblankTick);
}

// The order matters: the framebuffer and controller sample are updated before the waiters are
// woken, so a thread resuming from its wait finds both already belonging to this vblank.
void vblankTick(u64 nowUs) {
    Display& d = display();
    DisplayState& s = d.state;
    s.vcount += 1;
    if (!d.pokesParsed) {
        d.pokes = parsePokes(getEnvString("KT2_POKE"));
        d.pokesParsed = true;
    }
    for (const Poke& p : d.pokes) {
        // Checked on every tick and written only while the word holds the expected value. If the
        // game puts that value back, it is replaced again; other contents are left alone.
        if (kernel::isGuestRange(p.address, 4) && kernel::loadGuestWord(p.address) == p.expected) {
            kernel::storeGuestWord(p.address, p.value);
        }
    }
    s.lastTick = nowUs;
    if (s.hasPending) {
        s.current = s.pending;
        s.hasPending = false;
        gpu::latchFramebuffer(s.current.address, s.current.stride, s.current.format);
    }
    // Once the window is closed the tick ends here, with no sample, no picture and no waking of
    // threads.
    if (!host::pumpEvents()) {
        logMessage(kLogInfo, "DISPLAY", "window closed");
        kernel::requestExit(0);
        return;
    }
    // The low 32 bits go into the sample as one word and the next two bytes separately:
    // 0x7F8000000008 splits into 8, 0x80 and 0x7F.
    const u64 pad = host::padState();
    ctrlWriteSample({static_cast<u32>(systemTimeMicros()), static_cast<u32>(pad),
                     static_cast<u8>(pad >> 32), static_cast<u8>(pad >> 40)});
    gpu::vblankFrame();
    const u32 woke = kernel::wakeWaiters(kWaitVblank, 0, 0, false);
    if (s.vcount % kVblankLogEvery == 0)
        logMessage(kLogDebug, "DISPLAY", "vblank %u (woke %u)", s.vcount, woke);
    kernel::dispatchSubInterrupts(kVblankInterrupt, s.vcount);
}

u32 vblankCount() { return display().state.vcount; }

void countVblankWait(PspContext* c) {
    if (!fpsStats()) return;
    Display& d = display();
    // Register 31 holds the MIPS return address, so waits are told apart by the place in the game
    // that made them.
    ++d.waits[{c->threadId, c->r[31]}];
    const u64 now = d.clock();
    // The report is made from inside a wait call, so a game that stops waiting also stops
    // reporting.
    if (now - d.lastWaitReport < kWaitReportUs) return;
    std::string text;
    for (const auto& [key, count] : d.waits) {
        char piece[48];
        std::snprintf(piece, sizeof piece, " t%x@%08x:%u", key.first, key.second, count);
        text += piece;
    }
    logMessage(kLogInfo, "DISPLAY", "vblank waits (5s):%s", text.c_str());
    d.waits.clear();
    d.lastWaitReport = now;
}

// Each piece is address:expected:value in hexadecimal. "8900000:0:1,abc" gives one poke, as a
// piece without all three numbers is dropped.
std::vector<Poke> parsePokes(const std::string& text) {
    std::vector<Poke> pokes;
    for (const std::string& piece : split(text, ',')) {
        unsigned address = 0, expected = 0, value = 0;
        if (std::sscanf(piece.c_str(), "%x:%x:%x", &address, &expected, &value) == 3) {
            pokes.push_back({address, expected, value});
        }
    }
    return pokes;
}

const DisplayState& displayState() { return display().state; }

void resetDisplayForTesting(u64 (*clock)()) {
    // Replaces the whole record, including the counter, any waiting framebuffer and the parsed
    // pokes, so the next tick reads KT2_POKE again.
    display() = Display{};
    display().clock = clock != nullptr ? clock : nowMicros;
}

} // namespace kt2rt

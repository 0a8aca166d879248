/*
 * Checks how a module path becomes a registry key and how modules found by that key are loaded,
 * started, stopped and unloaded. Guest functions registered as a module's start and stop record
 * their calls in the event list, which shows when the rows really call them. A font library path
 * is accepted without a registered entry, while another unregistered file is refused. The last
 * test covers the rows that end the game, called both from a thread and without one.
 */
#include "runtime/kernel/module_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "row_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kLoad = 0x977DE386;
constexpr u32 kStart = 0x50F0C1EC;
constexpr u32 kStop = 0xD1FF982A;
constexpr u32 kUnload = 0x2E0911AA;
constexpr u32 kPath = 0x08A80000;
constexpr u32 kStatus = 0x08A80400;

class Modules : public kt2test::KernelTest {
protected:
    u32 row(PspContext* c, const char* library, u32 nid, std::initializer_list<u32> args = {}) {
        return kt2test::callRow(c, library, nid, args);
    }
    u32 moduleRow(PspContext* c, u32 nid, std::initializer_list<u32> args = {}) {
        return row(c, "ModuleMgrForUser", nid, args);
    }
    // Uses one guest buffer for every path, so a new call overwrites the text of the previous one;
    // the returned address is good for the next load call, not for keeping.
    static u32 path(const char* text) {
        std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kPath)), text);
        return kPath;
    }
};

// The key is what follows the last slash, backslash or colon, with a to z raised to upper case. A
// path ending in a slash gives an empty key, and the bytes of a non-ASCII letter pass through
// unchanged.
TEST_F(Modules, KeysAreTheUpperCaseFileName) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"disc0:/PSP_GAME/USRDIR/module/libfont.prx", "LIBFONT.PRX"},
        {"ms0:\\data\\Extra.Prx", "EXTRA.PRX"},
        {"host0:x.prx", "X.PRX"},
        {"plain.prx", "PLAIN.PRX"},
        {"dir/", ""},
        {"", ""},
        {"disc0:/m\xC3\xA9t\xC3\xA9o.prx", "M\xC3\xA9T\xC3\xA9O.PRX"}, // ASCII only
    };
    for (const Case& c : cases) EXPECT_EQ(k::moduleKeyFromPath(c.path), c.key) << c.path;
}

TEST_F(Modules, TheRegistryKeepsTheLastEntryOfAKey) {
    // Holds as long as no earlier test has left an entry with this key behind.
    EXPECT_EQ(k::findRecompiledModule("EXTRA.PRX"), nullptr);
    k::registerRecompiledModule("EXTRA.PRX", 0x08900000, 0, 0x1000);
    // The lower-case name must land on the same key: the lookup below finds these values, not
    // those of the first registration.
    k::registerRecompiledModule("extra.prx", 0x08900100, 0x08900200, 0x2000);
    const k::RecompiledModule* m = k::findRecompiledModule("EXTRA.PRX");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 0x08900100u);
    EXPECT_EQ(m->stop, 0x08900200u);
    EXPECT_EQ(m->gp, 0x2000u);
    k::Module module;
    EXPECT_EQ(module.type, static_cast<u32>(k::ObjectType::Module));
}

TEST_F(Modules, RecompiledModulesLoadStartAndStopThroughTheirFunctions) {
    u32 callerSp = 0;
    u32 start = guestFunction([&](PspContext* c) {
        events.push_back("start " + std::to_string(c->r[4]) + " " + std::to_string(c->r[5]));
        // The function must run with the gp given at registration, not with the caller's.
        EXPECT_EQ(c->r[28], 0x08A12000u);
        // The callee's stack starts 1024 bytes below the caller's, rounded down to 16: from
        // 0x08B00123 that is 0x08AFFD23, then 0x08AFFD20.
        EXPECT_EQ(c->r[29], (callerSp - 1024) & ~15u);
        // The return value comes back through the status word, while the start row itself answers
        // with the uid.
        c->r[2] = 7;
    });
    u32 stop = guestFunction([&](PspContext* c) {
        events.push_back("stop " + std::to_string(c->r[4]));
        c->r[2] = 9;
    });
    k::registerRecompiledModule("EXTRA.PRX", start, stop, 0x08A12000);
    spawn("game", 0x20, [&](PspContext* c) {
        // Deliberately off the 16-byte grid, so that the rounding in the start function's check
        // has something to do.
        callerSp = c->r[29] = 0x08B00123;
        u32 uid = moduleRow(c, kLoad, {path("disc0:/PSP_GAME/USRDIR/Extra.prx"), 0, 0});
        auto* m = k::findObjectOfType<k::Module>(uid, k::ObjectType::Module);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, "EXTRA.PRX");
        EXPECT_EQ(m->path, "disc0:/PSP_GAME/USRDIR/Extra.prx");
        EXPECT_EQ(moduleRow(c, kStart, {uid, 4, 0x08A90000, kStatus, 0}), uid);
        EXPECT_EQ(readWord(kStatus), 7u);
        // Starting a running module still succeeds and still writes the status word, replacing the
        // 7 with 0.
        EXPECT_EQ(moduleRow(c, kStart, {uid, 4, 0x08A90000, kStatus, 0}), uid);
        EXPECT_EQ(readWord(kStatus), 0u) << "a second start does not call the function";
        EXPECT_EQ(moduleRow(c, kStop, {uid, 2, 0, kStatus, 0}), 0u);
        EXPECT_EQ(readWord(kStatus), 9u);
        // A null status pointer is accepted, here and in the start below.
        EXPECT_EQ(moduleRow(c, kStop, {uid, 2, 0, 0, 0}), 0u);   // stopped: not called again
        EXPECT_EQ(moduleRow(c, kStart, {uid, 1, 0, 0, 0}), uid); // started again
        // The module was started again and not stopped, yet unloading succeeds; the event list
        // shows that stop is not called for it.
        EXPECT_EQ(moduleRow(c, kUnload, {uid}), 0u);
        EXPECT_EQ(k::findObject(uid), nullptr);
        k::requestExit(0);
    });
    run();
    // 145293312 = 0x08A90000, the argument block.
    EXPECT_EQ(events, (std::vector<std::string>{"start 4 145293312", "stop 2", "start 1 0"}));
}

TEST_F(Modules, TheFontLibraryIsHleAndOtherFilesAreRefused) {
    PspContext c{};
    testing::internal::CaptureStderr();
    // Matched whatever the letter case. Nothing is registered for it here, and the load still
    // yields a module object.
    u32 font = moduleRow(&c, kLoad, {path("flash0:/vsh/module/LibFont.PRX"), 0, 0});
    u32 other = moduleRow(&c, kLoad, {path("disc0:/PSP_GAME/USRDIR/sound.prx"), 0, 0});
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(k::findObjectOfType<k::Module>(font, k::ObjectType::Module), nullptr);
    // There is no guest function to run, so the start works without a current thread and reports
    // status 0.
    EXPECT_EQ(moduleRow(&c, kStart, {font, 0, 0, kStatus, 0}), font);
    EXPECT_EQ(readWord(kStatus), 0u);
    EXPECT_EQ(other, 0x8002012Fu);
    EXPECT_NE(log.find(" I MODULE   LoadModule flash0:/vsh/module/LibFont.PRX -> HLE sceLibFont\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" E MODULE   LoadModule disc0:/PSP_GAME/USRDIR/sound.prx: module is not "
                       "recompiled and has no HLE replacement\n"),
              std::string::npos)
        << log;

    // Rows for modules act on modules only.
    u32 thread = k::createThread("t", kt2test::kBodyBase, 0x20, 0x1000, 0, 0);
    // A live uid of the wrong type is refused like this by all three rows, and the thread must
    // come through untouched.
    EXPECT_EQ(moduleRow(&c, kStart, {thread, 0, 0, 0, 0}), 0x800200CBu);
    EXPECT_EQ(moduleRow(&c, kStop, {thread, 0, 0, 0, 0}), 0x800200CBu);
    EXPECT_EQ(moduleRow(&c, kUnload, {thread}), 0x800200CBu);
    EXPECT_NE(k::findThread(thread), nullptr);
    // The module is valid here, so the error comes from the status pointer, which is not guest
    // memory.
    EXPECT_EQ(moduleRow(&c, kStart, {font, 0, 0, 0x00000004, 0}), 0x800200D3u);
    EXPECT_EQ(moduleRow(&c, 0xF0A26395), 0u);
    EXPECT_EQ(moduleRow(&c, 0xD8B73127), 0u);
    EXPECT_EQ(row(&c, "LoadExecForUser", 0x4AC57943, {0x123}), 0u);
}

// The code is passed in a1. The exit-game row ignores it, so 5 still ends the run with 0, while
// the self-unload row hands its 3 on as the exit code.
TEST_F(Modules, TheGameExitsFromAnyThreadWithItsCode) {
    struct Case {
        const char* library;
        u32 nid;
        u32 code;
        int exitCode;
        const char* line;
    };
    const Case cases[] = {
        {"LoadExecForUser", 0x05572A5F, 5, 0, " I MODULE   sceKernelExitGame\n"},
        {"ModuleMgrForUser", 0x8F2DF740, 3, 3, " I MODULE   StopUnloadSelfModule -> exiting\n"},
    };
    for (const Case& e : cases) {
        // Threads, the exit request and the events of the previous case must not carry over into
        // this one.
        kt2rt::kernel::resetKernelForTesting();
        events.clear();
        u32 uid = 0;
        spawn("first", 0x20, [&](PspContext*) {
            // Started from inside another thread and less urgent than it, so the exit comes from a
            // thread other than the first.
            uid = spawn("second", 0x30, [&](PspContext* c) {
                row(c, e.library, e.nid, {0, e.code});
                events.push_back("returned");
            });
        });
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), e.exitCode) << e.library;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(e.line), std::string::npos) << log;
        EXPECT_TRUE(events.empty()) << "the call does not return";
        k::Thread* t = k::findThread(uid);
        // The calling thread is ended by the exit, and its own exit status stays 0 even when the
        // game's code is 3.
        EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Dormant));
        EXPECT_EQ(t->exitStatus, 0u);
    }
    // Without a thread (an interrupt handler) the exit is only requested.
    kt2rt::kernel::resetKernelForTesting();
    PspContext c{};
    testing::internal::CaptureStderr();
    // The call returns normally here. The reset above matters: a request left by the last case
    // could satisfy the check below on its own.
    EXPECT_EQ(row(&c, "LoadExecForUser", 0x05572A5F), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(k::exitRequested());
}

} // namespace

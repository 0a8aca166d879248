#pragma once
// A fresh kernel, GE queue and GE state per test, with a draw recorder in place of the renderer,
// display lists written into guest memory word by word, and the sceGe_user rows called by NID.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/core/hle.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/ge_testing.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/kernel/kernel_fixture.h"

namespace kt2test {

// One command word.
constexpr u32 cmd(u32 command, u32 argument = 0) { return command << 24 | (argument & 0xFFFFFF); }

inline constexpr u32 kFinish = 0x0F000000;
inline constexpr u32 kEnd = 0x0C000000;
// A PRIM whose argument marks which path of a list ran.
constexpr u32 mark(u32 n) { return cmd(0x04, n); }
// SIGNAL with behaviour b and value v.
constexpr u32 signalWord(u32 b, u32 v) { return cmd(0x0E, b << 16 | v); }

// NIDs of the sceGe_user rows.
enum GeNid : u32 {
    kEdramGetAddr = 0xE47E40E4,
    kEdramGetSize = 0x1F6752AD,
    kListEnQueue = 0xAB49E76A,
    kListEnQueueHead = 0x1C0D95A6,
    kListUpdateStallAddr = 0xE0D68148,
    kListSync = 0x03444EB4,
    kDrawSync = 0xB287BD61,
    kSetCallback = 0xA4FC06A4,
    kUnsetCallback = 0x05DB22CE,
    kBreak = 0xB448EC0D,
    kContinue = 0x4C06E472,
    kGetCmd = 0xDC93CFEF,
    kGetMtx = 0x57C8945B,
    kSaveContext = 0x438A385A,
    kRestoreContext = 0x0BF608FB,
    kEdramSetAddrTranslation = 0xB77905EA,
};

class GeTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::gpu::resetGeQueueForTesting();
        kt2rt::gpu::initGe();
        kt2rt::gpu::gpuStats = {};
        kt2rt::gpu::setDrawBackend(&recorder);
        kt2rt::gpu::geState().dirty = 0;
    }
    void TearDown() override {
        kt2rt::gpu::setDrawBackend(nullptr);
        kt2rt::gpu::resetGeQueueForTesting();
        KernelTest::TearDown();
    }

    // Writes words from address on; returns the address after the last.
    static u32 put(u32 address, std::initializer_list<u32> words) {
        for (u32 w : words) {
            writeWord(address, w);
            address += 4;
        }
        return address;
    }

    // Calls a sceGe_user row with arguments in a0 onward and the caller's gp and sp.
    static u32 ge(u32 nid, std::initializer_list<u32> args = {}, u32 gp = 0, u32 sp = 0) {
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("sceGe_user", nid);
        EXPECT_NE(row, nullptr) << std::hex << nid;
        if (!row) return 0xDEADBEEF;
        PspContext c{};
        u32 i = 4;
        for (u32 a : args) c.r[i++] = a;
        c.r[28] = gp;
        c.r[29] = sp;
        row->handler(&c);
        return c.r[2];
    }
    static u32 enqueue(u32 list, u32 stall = 0, u32 cb = 0xFFFFFFFF, u32 option = 0) {
        return ge(kListEnQueue, {list, stall, cb, option});
    }

    // The arguments of the PRIM calls recorded so far.
    std::vector<u32> marks() const {
        std::vector<u32> out;
        for (const kt2rt::gpu::DrawCall& c : recorder.calls())
            if (c.kind == kt2rt::gpu::DrawCallKind::Prim) out.push_back(c.argument);
        return out;
    }

    kt2rt::gpu::DrawRecorder recorder{true};
};

} // namespace kt2test

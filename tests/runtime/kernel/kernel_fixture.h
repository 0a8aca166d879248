#pragma once
// A fresh kernel per test, with guest functions that are host lambdas: each body gets a guest
// address in a test image, so threads, callbacks and handlers start at it as they would at
// recompiled code.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2test {

using GuestBody = std::function<void(PspContext*)>;

inline constexpr u32 kBodyBase = 0x08A00000;
inline constexpr size_t kMaxBodies = 16;

inline std::array<GuestBody, kMaxBodies>& guestBodies() {
    static std::array<GuestBody, kMaxBodies> bodies;
    return bodies;
}

template <size_t N>
void bodyThunk(PspContext* c) {
    guestBodies()[N](c);
}

template <size_t... N>
std::vector<PspFuncEntry> bodyRows(std::index_sequence<N...>) {
    return {{static_cast<u32>(kBodyBase + N * 0x100), 0x100, bodyThunk<N>}...};
}

// A test clock that tests set by hand.
inline u64& fakeNow() {
    static u64 now = 0;
    return now;
}
inline u64 readFakeNow() { return fakeNow(); }

class KernelTest : public testing::Test {
protected:
    void SetUp() override {
        requireGuestMemory();
        kt2rt::kernel::resetKernelForTesting();
        kt2rt::kernel::setKernelClockForTesting(nullptr);
        image_.funcs = bodyRows(std::make_index_sequence<kMaxBodies>());
        image_.install();
        kt2rt::kernel::initFibers();
        for (GuestBody& b : guestBodies()) b = nullptr;
        next_ = 0;
        events.clear();
    }
    void TearDown() override {
        kt2rt::kernel::resetKernelForTesting();
        kt2rt::kernel::setKernelClockForTesting(nullptr);
        for (GuestBody& b : guestBodies()) b = nullptr;
    }

    // The guest address at which body runs.
    u32 guestFunction(GuestBody body) {
        EXPECT_LT(next_, kMaxBodies);
        guestBodies()[next_] = std::move(body);
        return kBodyBase + static_cast<u32>(next_++) * 0x100;
    }

    // Creates and starts a thread running body; returns its uid.
    u32 spawn(const std::string& name, s32 priority, GuestBody body) {
        u32 uid = kt2rt::kernel::createThread(name, guestFunction(std::move(body)), priority,
                                              0x4000, 0, 0);
        EXPECT_EQ(kt2rt::kernel::startThread(uid, 0, 0), 0);
        return uid;
    }

    // Runs the scheduler until a thread or timer asks to exit.
    int run() { return kt2rt::kernel::runScheduler(); }

    static u32 readWord(u32 address) {
        u32 v = 0;
        std::memcpy(&v, kt2rt::guestPointer(address), 4);
        return v;
    }
    static void writeWord(u32 address, u32 v) { std::memcpy(kt2rt::guestPointer(address), &v, 4); }

    std::vector<std::string> events;
    GuestImage image_;
    size_t next_ = 0;
};

} // namespace kt2test

#include "runtime/host/present_mailbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kt2rt::host::PresentMailbox;
using kt2rt::host::SlotState;

// Frame n travels as fence value n + 1.
PresentMailbox::Fence fenceOf(std::uintptr_t frame) {
    return reinterpret_cast<PresentMailbox::Fence>(frame + 1);
}
std::uintptr_t frameOf(PresentMailbox::Fence f) { return reinterpret_cast<std::uintptr_t>(f) - 1; }

std::string states(const PresentMailbox& m) {
    std::string s;
    for (int i = 0; i < PresentMailbox::kSlots; ++i) s += "FRDS"[static_cast<int>(m.state(i))];
    return s;
}

// F: the emulation thread finishes a frame; T: the present thread takes the newest one.
TEST(PresentMailbox, SlotStatesFollowTheNewestFrame) {
    struct Step {
        char op;
        const char* states; // after the step, slot 0 first: Free Rendering reaDy Shown
        int render;
        int taken; // T only: the slot shown
    };
    const Step steps[] = {
        {'F', "DRF", 1, -1}, // frame a ready in 0, render into 1
        {'F', "RDF", 0, -1}, // frame b overtakes a: a's slot is rendered into again
        {'T', "RSF", 0, 1},  // b shown
        {'F', "DSR", 2, -1}, // c ready in 0, render into the free 2
        {'T', "SFR", 2, 0},  // c shown, b's slot freed
        {'F', "SRD", 1, -1}, {'F', "SDR", 2, -1}, // overtaking again: 2 dropped, render into it
        {'T', "FSR", 2, 1},
    };
    PresentMailbox m;
    m.reset();
    ASSERT_EQ(states(m), "RFF");
    std::uintptr_t frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, step.op) + " -> " + step.states);
        if (step.op == 'F') {
            m.finishFrame(fenceOf(frame++));
        } else {
            int slot = -1;
            PresentMailbox::Fence fence = nullptr;
            ASSERT_TRUE(m.waitForReady(slot, fence));
            EXPECT_EQ(slot, step.taken);
        }
        EXPECT_EQ(states(m), step.states);
        EXPECT_EQ(m.renderIndex(), step.render);
    }
}

TEST(PresentMailbox, OvertakenFramesGiveTheirFencesBackAndStopEndsTheWait) {
    PresentMailbox m;
    m.reset();
    auto dropped = m.finishFrame(fenceOf(0));
    EXPECT_EQ(dropped, (std::array<PresentMailbox::Fence, 3>{}));
    dropped = m.finishFrame(fenceOf(1));
    EXPECT_EQ(dropped[0], fenceOf(0));
    EXPECT_EQ(dropped[1], nullptr);

    // The present thread's fence on a slot reaches the emulation thread when it renders there.
    int slot = -1;
    PresentMailbox::Fence fence = nullptr;
    ASSERT_TRUE(m.waitForReady(slot, fence));
    EXPECT_EQ(fence, fenceOf(1));
    m.storeFence(slot, fenceOf(100));
    m.finishFrame(fenceOf(2));
    ASSERT_TRUE(m.waitForReady(slot, fence));
    m.finishFrame(fenceOf(3)); // render slot is now the one shown before
    EXPECT_EQ(m.takeRenderFence(), fenceOf(100));
    EXPECT_EQ(m.takeRenderFence(), nullptr);

    std::thread waiter([&] {
        int s = 0;
        PresentMailbox::Fence f = nullptr;
        while (m.waitForReady(s, f)) {
        }
    });
    m.stop();
    waiter.join();
}

// Two real threads: every frame is shown at most once and in order, or dropped; none is lost.
TEST(PresentMailbox, NoFrameIsLostOrShownTwiceUnderConcurrency) {
    constexpr std::uintptr_t kFrames = 20000;
    PresentMailbox m;
    m.reset();
    std::vector<std::uintptr_t> shown;
    std::thread present([&] {
        int slot = 0;
        PresentMailbox::Fence fence = nullptr;
        while (m.waitForReady(slot, fence)) {
            if (fence != nullptr) shown.push_back(frameOf(fence));
        }
    });
    std::vector<std::uintptr_t> dropped;
    for (std::uintptr_t f = 0; f < kFrames; ++f) {
        for (PresentMailbox::Fence d : m.finishFrame(fenceOf(f))) {
            if (d != nullptr) dropped.push_back(frameOf(d));
        }
    }
    // Let the present thread take what is left before it stops.
    while (true) {
        bool ready = false;
        for (int i = 0; i < PresentMailbox::kSlots; ++i) ready |= m.state(i) == SlotState::Ready;
        if (!ready) break;
        std::this_thread::yield();
    }
    m.stop();
    present.join();

    for (size_t i = 1; i < shown.size(); ++i) ASSERT_LT(shown[i - 1], shown[i]);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kFrames - 1) << "the last frame is shown";
    std::set<std::uintptr_t> all(shown.begin(), shown.end());
    for (std::uintptr_t d : dropped) EXPECT_TRUE(all.insert(d).second) << "frame " << d << " twice";
    EXPECT_EQ(all.size(), kFrames);
}

} // namespace

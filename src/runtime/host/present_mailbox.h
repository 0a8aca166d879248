// The three-slot mailbox between the emulation thread, which renders each frame into one slot,
// and the present thread, which shows the newest finished one. A slot is free, rendering (the
// emulation thread draws into it), ready (finished, not yet taken) or shown (the present thread
// showed it last). The newest frame wins: a ready frame that a newer one overtakes is dropped and
// its slot rendered into again, so the emulation thread never waits for the display.
//
// The mailbox knows nothing of OpenGL: a fence is an opaque pointer that it keeps per slot and
// hands back to the caller, who waits for it and deletes it outside the lock.
//
// Threads: every member locks the one mutex for a short state change only; the emulation thread
// calls takeRenderFence and finishFrame, the present thread waitForReady and storeFence.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>

namespace kt2rt::host {

enum class SlotState : int { Free = 0, Rendering = 1, Ready = 2, Shown = 3 };

class PresentMailbox {
public:
    static constexpr int kSlots = 3;
    using Fence = void*;

    // Slot 0 rendering, slots 1 and 2 free, no fences, not stopped.
    void reset();

    int renderIndex() const;
    SlotState state(int slot) const;

    // The render slot's fence (the present thread's last read of it), cleared; null when none.
    Fence takeRenderFence();

    // The render slot becomes ready with the frame's fence. A frame still ready is dropped and its
    // slot becomes the next render slot (the last such in index order); otherwise the lowest free
    // slot does. The dropped frames' fences are returned for deletion (null entries otherwise).
    std::array<Fence, kSlots> finishFrame(Fence frameFence);

    // Blocks until a frame is ready or stop was called. Takes the ready slot with the highest
    // index (shown; the previously shown slot becomes free) and returns true with its fence
    // cleared out of the slot; false once stopped.
    bool waitForReady(int& slot, Fence& fence);

    // The present thread's fence after it read the slot.
    void storeFence(int slot, Fence fence);

    // Wakes the present thread for good.
    void stop();

    // Every fence, cleared (for the teardown).
    std::array<Fence, kSlots> takeAllFences();

private:
    mutable std::mutex mutex_;
    std::condition_variable readyOrStopped_;
    std::array<SlotState, kSlots> states_{SlotState::Rendering, SlotState::Free, SlotState::Free};
    std::array<Fence, kSlots> fences_{};
    int render_ = 0;
    bool stopped_ = false;
};

} // namespace kt2rt::host

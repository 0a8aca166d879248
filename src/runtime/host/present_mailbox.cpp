/*
 * Passes finished frames between two threads by moving three slots through their states under one
 * mutex. finishFrame publishes the render slot and picks the next one; waitForReady takes the
 * published slot and frees the one shown before it. Fences travel with their slots and are only
 * stored and handed back here.
 */
#include "runtime/host/present_mailbox.h"

namespace kt2rt::host {

void PresentMailbox::reset() {
    std::lock_guard lock(mutex_);
    states_ = {SlotState::Rendering, SlotState::Free, SlotState::Free};
    fences_ = {};
    render_ = 0;
    stopped_ = false;
}

int PresentMailbox::renderIndex() const {
    std::lock_guard lock(mutex_);
    return render_;
}

SlotState PresentMailbox::state(int slot) const {
    std::lock_guard lock(mutex_);
    return states_[slot];
}

PresentMailbox::Fence PresentMailbox::takeRenderFence() {
    std::lock_guard lock(mutex_);
    Fence fence = fences_[render_];
    fences_[render_] = nullptr;
    return fence;
}

std::array<PresentMailbox::Fence, PresentMailbox::kSlots>
PresentMailbox::finishFrame(Fence frameFence) {
    std::array<Fence, kSlots> dropped{};
    {
        std::lock_guard lock(mutex_);
        int next = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (states_[i] != SlotState::Ready) continue;
            dropped[i] = fences_[i];
            fences_[i] = nullptr;
            next = i;
        }
        // With no ready frame to overtake, one slot is rendering and at most one is shown, so at
        // least one of the three is free and next cannot stay -1.
        if (next < 0) {
            for (int i = 0; i < kSlots && next < 0; ++i) {
                if (states_[i] == SlotState::Free) next = i;
            }
        }
        // Overwrites the slot's entry, so takeRenderFence must have emptied it first or the old
        // pointer is lost.
        fences_[render_] = frameFence;
        states_[render_] = SlotState::Ready;
        states_[next] = SlotState::Rendering;
        render_ = next;
    }
    readyOrStopped_.notify_one();
    return dropped;
}

bool PresentMailbox::waitForReady(int& slot, Fence& fence) {
    std::unique_lock lock(mutex_);
    auto readySlot = [this] {
        for (int i = kSlots - 1; i >= 0; --i) {
            if (states_[i] == SlotState::Ready) return i;
        }
        return -1;
    };
    readyOrStopped_.wait(lock, [&] { return stopped_ || readySlot() >= 0; });
    // Stop wins over a ready frame, whose fence stays in its slot for takeAllFences.
    if (stopped_) return false;
    slot = readySlot();
    // Must run before the new slot is marked shown, or it would free that one too.
    for (SlotState& s : states_) {
        if (s == SlotState::Shown) s = SlotState::Free;
    }
    states_[slot] = SlotState::Shown;
    fence = fences_[slot];
    fences_[slot] = nullptr;
    return true;
}

void PresentMailbox::storeFence(int slot, Fence fence) {
    std::lock_guard lock(mutex_);
    fences_[slot] = fence;
}

void PresentMailbox::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    readyOrStopped_.notify_all();
}

std::array<PresentMailbox::Fence, PresentMailbox::kSlots> PresentMailbox::takeAllFences() {
    std::lock_guard lock(mutex_);
    std::array<Fence, kSlots> all = fences_;
    fences_ = {};
    return all;
}

} // namespace kt2rt::host

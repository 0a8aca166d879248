#pragma once
// The sceAudio rows called by NID on a fresh kernel and mixer, with the mixer's timer running on
// virtual time and no host device (the mixer drains its virtual queue).

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/host/settings.h"
#include "runtime/kernel/kernel_fixture.h"
#include "runtime/kernel/row_call.h"
#include "runtime/media/audio_channels.h"
#include "runtime/media/audio_mixer.h"

namespace kt2test {

inline constexpr u32 kChReserve = 0x5EC81C55, kChRelease = 0x6FC46853, kOutput = 0x8C1009B2;
inline constexpr u32 kOutputBlocking = 0x136CAF51, kOutputPanned = 0xE2D56B2D;
inline constexpr u32 kOutputPannedBlocking = 0x13F592BC, kChangeConfig = 0x95FD0C2D;
inline constexpr u32 kChangeVolume = 0xB7E1D8E7, kSetDataLen = 0xCB2E439E;
inline constexpr u32 kRestLength = 0xB011922F, kRestLen = 0xE9D97901;
inline constexpr u32 kOut2Reserve = 0x01562BA3, kOut2Release = 0x43196845;
inline constexpr u32 kOut2Blocking = 0x2D53F36E, kOut2ChangeLength = 0x63F2889C;
inline constexpr u32 kOut2RestSample = 0x647CEF33, kSrcReserve = 0x38553111;

inline void writeSamples(u32 address, const std::vector<s16>& samples) {
    std::memcpy(kt2rt::guestPointer(address), samples.data(), samples.size() * 2);
}

class AudioTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::media::resetAudioMixerForTesting();
        saved_ = kt2rt::host::settings();
    }
    void TearDown() override {
        kt2rt::host::settings() = saved_;
        kt2rt::kernel::setVirtualTimeForTesting(false);
        kt2rt::media::resetAudioMixerForTesting();
        KernelTest::TearDown();
    }

    // Threads and the mixer timer on virtual time.
    static void startMixerTimer() {
        kt2rt::kernel::setVirtualTimeForTesting(true);
        kt2rt::kernel::addPeriodicTimer(kt2rt::kAudioMixPeriodUs, kt2rt::audioMixTick);
    }

    static u32 audio(u32 nid, std::initializer_list<u32> args = {}) {
        PspContext c{};
        return callRow(&c, "sceAudio", nid, args);
    }
    static u32 audio(PspContext* c, u32 nid, std::initializer_list<u32> args = {}) {
        return callRow(c, "sceAudio", nid, args);
    }

    // One mixed block: 64 stereo frames.
    static std::vector<s16> mixOneBlock(int masterVolume = 100) {
        std::vector<s16> out(kt2rt::media::kMixBlockFrames * 2);
        kt2rt::media::mixBlock(out.data(), masterVolume);
        return out;
    }

    GameSettings saved_;
};

} // namespace kt2test

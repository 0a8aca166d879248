#include "runtime/media/audio_mixer.h"

#include <algorithm>
#include <cstdint>

#include "runtime/host/audio_device.h"
#include "runtime/host/settings.h"
#include "runtime/kernel/scheduler.h"

namespace kt2rt {
namespace {

constexpr std::uint64_t kSampleRate = 44100;
constexpr std::uint32_t kChunkFrames = 1024;

// One chunk of stereo silence: what the mix is while no channel plays.
const std::int16_t kSilence[kChunkFrames * 2] = {};

} // namespace

void audioInit() {
    host::openAudio();
    kernel::addPeriodicTimer(kAudioMixPeriodUs, audioMixTick);
}

void audioMixTick(u64) {
    if (!host::audioIsOpen()) return;
    std::uint64_t latencyMs = static_cast<std::uint64_t>(std::clamp(host::settings().LatencyMs, 20, 500));
    std::uint64_t target = latencyMs * kSampleRate / 1000;
    std::uint64_t queued = host::queuedAudioFrames();
    while (queued < target) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - queued, kChunkFrames));
        host::queueAudio(kSilence, n);
        queued += n;
    }
}

} // namespace kt2rt

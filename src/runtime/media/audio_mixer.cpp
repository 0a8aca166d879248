/*
 * Keeps an output queue filled to a target length by mixing the guest channels on a periodic
 * timer. A tick measures the queue, works out how many whole blocks are lacking, and mixes them
 * one at a time into a buffer that goes to the host in a single call. Before each block it looks
 * at the dry stamps left by the channel mixing, and may stop early to give the game time to
 * refill. One Mixer object carries the clock, counters and buffers from tick to tick, and nothing
 * advances until audioInit has registered the timer.
 */
#include "runtime/media/audio_mixer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/host/audio_device.h"
#include "runtime/host/settings.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/media/audio_channels.h"
#include "runtime/media/wav_dump_file.h"

namespace kt2rt {
namespace media {
namespace {

constexpr u64 kSampleRate = 44100;
constexpr double kFramesPerMicrosecond = 0.0441;
constexpr u64 kDryHoldUs = 12000; // a channel that ran dry holds the mix back this long at most
constexpr u64 kStatsPeriodUs = 10000000;
// Larger than a real queue length, so the first std::min of a period replaces it; logStatistics
// prints 0 when none did.
constexpr u64 kNoQueueSeen = ~u64{0};
constexpr int kSources = kPcmChannels + 1; // the PCM channels, then SRC

struct Mixer {
    u64 previousTick = 0;
    u64 tickTime = 0;
    double virtualQueue = 0;
    bool produced = false;
    MixerCounters counters;
    u64 queueMin = kNoQueueSeen;
    u64 queueMax = 0;
    std::array<SourceStats, kSources> sources{};
    u64 lastStats = 0;
    bool statsStarted = false;
    std::vector<s16> output;
    std::array<s32, kMixBlockFrames * 2> acc{};
};

Mixer& mixer() {
    static Mixer m;
    return m;
}

// The stamps of channels that ran dry: each older than 12 ms counts as a stream end and goes.
// True when one newer remains.
bool expireDryStamps(u64 now) {
    Mixer& m = mixer();
    bool anySet = false;
    // The comparison is strict: a stamp of 1000000 still holds the mix at 1012000 and goes at
    // 1012001. Zeroing it also keeps the same stream end from being counted twice.
    auto expire = [&](u64& stamp) {
        if (stamp != 0 && stamp + kDryHoldUs < now) {
            ++m.counters.streamEnds;
            stamp = 0;
        }
        anySet |= stamp != 0;
    };
    expire(srcChannel().emptySince);
    for (int i = 0; i < kPcmChannels; ++i) expire(audioChannel(i).emptySince);
    return anySet;
}

// Drops the stamps without counting stream ends, for when the tick decides to mix on past the gap.
void clearDryStamps() {
    srcChannel().emptySince = 0;
    for (int i = 0; i < kPcmChannels; ++i) audioChannel(i).emptySince = 0;
}

void logStatistics(u64 now, u64 target) {
    Mixer& m = mixer();
    const MixerCounters& k = m.counters;
    logMessage(kLogInfo, "AUDIO",
               "mixer: %llu blocks, %llu host underruns, %llu refill stalls, %llu late refills, "
               "%llu stream ends, queue %zu..%zu frames (target %zu)",
               static_cast<unsigned long long>(k.blocks),
               static_cast<unsigned long long>(k.hostUnderruns),
               static_cast<unsigned long long>(k.refillStalls),
               static_cast<unsigned long long>(k.lateRefills),
               static_cast<unsigned long long>(k.streamEnds),
               static_cast<size_t>(m.queueMin == kNoQueueSeen ? 0 : m.queueMin),
               static_cast<size_t>(m.queueMax), static_cast<size_t>(target));
    char text[512];
    size_t used = 0;
    text[0] = '\0';
    // An entry takes at most 52 characters, so one that starts below 448 still fits into the 512
    // bytes.
    for (int i = 0; i < kSources && used < 448; ++i) {
        const SourceStats& s = m.sources[i];
        if (s.frames == 0) continue;
        const bool isSrc = i == kPcmChannels;
        const int n = std::snprintf(text + used, sizeof text - used, " %s%d: %llu frames peak %d;",
                                    isSrc ? "src" : "ch", isSrc ? 0 : i,
                                    static_cast<unsigned long long>(s.frames), s.peak);
        if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof text - 1);
    }
    if (used > 0) logMessage(kLogInfo, "AUDIO", "channels (last 10 s):%s", text);
    m.lastStats = now;
    m.queueMin = kNoQueueSeen;
    m.queueMax = 0;
    m.sources = {};
}

} // namespace

void mixBlock(s16* out, int masterVolume) {
    Mixer& m = mixer();
    m.acc.fill(0);
    for (int i = 0; i < kPcmChannels; ++i) mixChannel(i, m.acc.data(), m.tickTime, m.sources[i]);
    mixSrcChannel(m.acc.data(), m.tickTime, m.sources[kPcmChannels]);
    for (size_t i = 0; i < m.acc.size(); ++i) {
        // Scaling and clamping wait until all sources are summed: a sum of 40000 at volume 50
        // gives 20000, where clamping first would give 16383.
        s64 v = m.acc[i];
        if (masterVolume != 100) v = v * masterVolume / 100;
        out[i] = static_cast<s16>(std::clamp<s64>(v, -32768, 32767));
    }
    ++m.counters.blocks;
}

const MixerCounters& mixerCounters() { return mixer().counters; }

void resetAudioMixerForTesting() {
    // Assigned in place, so a reference handed out by mixerCounters stays valid and reads zeros.
    mixer() = Mixer{};
    resetAudioChannelsForTesting();
}

} // namespace media

void audioInit() {
    host::openAudio();
    media::mixerDump().openFromEnv("KT2_AUDIO_DUMP", 44100, 2);
    kernel::addPeriodicTimer(kAudioMixPeriodUs, audioMixTick);
}

void audioMixTick(u64 nowUs) {
    using namespace media;
    Mixer& m = mixer();
    // Zero in emptySince means not waiting for data, so a tick at time 0 has to stamp with 1.
    m.tickTime = nowUs != 0 ? nowUs : 1;
    const u64 elapsed = m.previousTick != 0 ? nowUs - m.previousTick : 0;
    m.previousTick = nowUs;

    const u64 latencyMs = static_cast<u64>(std::clamp(host::settings().LatencyMs, 20, 500));
    const u64 target = latencyMs * kSampleRate / 1000;
    const u64 stallThreshold = std::max<u64>(target / 4, 512);

    u64 queued = 0;
    if (host::audioIsOpen()) {
        queued = host::queuedAudioFrames();
    } else {
        // Kept as a double because a 4000 µs tick drains 176.4 frames; dropping the fraction each
        // time would make the queue drain too slowly.
        m.virtualQueue =
            std::max(0.0, m.virtualQueue - static_cast<double>(elapsed) * kFramesPerMicrosecond);
        queued = static_cast<u64>(m.virtualQueue);
    }
    // The queue is empty before the first output too, which is no underrun.
    if (m.produced && queued < kMixBlockFrames) ++m.counters.hostUnderruns;
    m.queueMin = std::min(m.queueMin, queued);
    m.queueMax = std::max(m.queueMax, queued);

    // Rounded down to whole blocks so the queue does not pass the target: at 100 ms the target is
    // 4410 frames, and an empty queue asks for 68 blocks, 4352 frames.
    const u64 toMix = queued < target ? (target - queued) / kMixBlockFrames * kMixBlockFrames : 0;
    if (m.output.size() < toMix * 2) m.output.resize(toMix * 2);
    const int master = std::clamp(host::settings().MasterVolume, 0, 100);

    u64 mixed = 0;
    for (u64 offset = 0; offset < toMix; offset += kMixBlockFrames) {
        if (expireDryStamps(nowUs)) {
            // With enough audio still queued (1102 frames at 100 ms) the tick stops and keeps the
            // stamps, so the next one checks again. Below that, waiting would risk an underrun, so
            // the gap is accepted and mixing goes on.
            if (queued + offset >= stallThreshold) {
                ++m.counters.refillStalls;
                break;
            }
            clearDryStamps();
            ++m.counters.lateRefills;
        }
        mixBlock(m.output.data() + offset * 2, master);
        mixed = offset + kMixBlockFrames;
    }

    // A stall can end the loop early, so only the finished blocks are queued, not toMix.
    if (mixed > 0) {
        if (host::audioIsOpen()) host::queueAudio(m.output.data(), static_cast<u32>(mixed));
        else m.virtualQueue += static_cast<double>(mixed);
        m.produced = true;
        mixerDump().write(m.output.data(), mixed);
    }

    if (!m.statsStarted) {
        m.statsStarted = true;
        m.lastStats = nowUs;
    } else if (nowUs - m.lastStats >= kStatsPeriodUs) {
        logStatistics(nowUs, target);
    }
}

} // namespace kt2rt

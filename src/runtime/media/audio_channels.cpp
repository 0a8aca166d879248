/*
 * Implements the sceAudio output calls, from the game's request to the mixed samples, for a set of
 * PCM channels and one SRC channel that can change the sample rate. The handlers check arguments
 * and store buffer addresses; mixChannel and mixSrcChannel later read the samples from guest
 * memory and add them to an accumulator, one block per call. A blocking output that has to wait
 * leaves its thread's uid with the channel, and the mixer wakes that thread when a buffer runs
 * out. Both sides work on the shared channels array and src. Since samples are read at mix time, a
 * game's buffer must stay intact until it has been played.
 */
#include "runtime/media/audio_channels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::media {
namespace {

// One wait type serves all audio waits. The id tells them apart: the channel number for PCM,
// kSrcWaitId for the SRC channel.
constexpr u32 kWaitAudio = static_cast<u32>(kernel::WaitType::AudioOutput);

constexpr u32 kErrorNotReserved = 0x80260001;
constexpr u32 kErrorBusy = 0x80260002;
constexpr u32 kErrorBadChannel = 0x80260003;
constexpr u32 kErrorNoFreeChannel = 0x80260005;
constexpr u32 kErrorBadSampleCount = 0x80260006;
constexpr u32 kErrorBadFormat = 0x80260007;
constexpr u32 kErrorNotInit = 0x80260008;
constexpr u32 kErrorBadFrequency = 0x8026000a;
constexpr u32 kErrorBadVolume = 0x8026000b;
constexpr u32 kErrorSrcReserved = 0x80268002;
constexpr u32 kErrorInvalidSize = 0x80000104;
constexpr u32 kErrorInvalidChannels = 0x80000003;

// Equal to 0xFFC0, the limit that sceAudioSetChannelDataLen spells out; the two must change
// together.
constexpr u32 kMaxSampleCount = 65472;
constexpr u32 kSrcMinSamples = 17;
constexpr u32 kSrcMaxSamples = 4111;
constexpr s32 kMaxVolume = 0xFFFF;
constexpr u32 kSrcMaxVolume = 0xFFFFF;

// A channel with buffer 0 is idle. While one plays, the mixer moves buffer forward and counts
// framesLeft down.
std::array<AudioChannel, kPcmChannels> channels;
// Slot 0 is the buffer being played and slot 1 the one after it; queued says how many are in use.
SrcChannel src;

bool isValidFormat(u32 format) { return format == kFormatStereo || format == kFormatMono; }

bool isValidSrcSampleCount(u32 n) { return n >= kSrcMinSamples && n <= kSrcMaxSamples; }

// The thread named by uid is still parked in this audio wait.
bool isBlockedOn(u32 uid, u32 id) {
    if (uid == 0) return false; // findThread(0) would answer the current thread
    const kernel::Thread* t = kernel::findThread(uid);
    return t != nullptr && t->waitsOn(kWaitAudio, id);
}

// Asks the thread itself, not just waiterUid, so a uid left by a thread that has since stopped
// waiting does not keep the channel busy.
bool hasBlockedThread(int channel) {
    return isBlockedOn(channels[channel].waiterUid, static_cast<u32>(channel));
}

bool isValidRange(u32 address, u32 bytes) {
    return address != 0 && bytes != 0 && isValidGuestRange(address, bytes);
}

// Copies the bytes because a guest address may be odd.
s16 loadSample(u32 address) {
    s16 v;
    std::memcpy(&v, guestPointer(address), 2);
    return v;
}

// Queues buffer on a channel that has none pending.
void install(AudioChannel& ch, u32 buffer, s32 left, s32 right) {
    // The length is taken here, so a later change of sampleCount affects the next buffer and not
    // this one. It is set for a null buffer too, which is why an idle channel can report frames
    // left.
    ch.framesLeft = ch.sampleCount;
    if (left >= 0) ch.leftVolume = left;
    if (right >= 0) ch.rightVolume = right;
    ch.buffer = buffer;
    // A null buffer leaves the channel idle, so the time it went empty is kept.
    if (buffer != 0) ch.emptySince = 0;
}

// The caller passes ready because the fresh SrcChannel would otherwise wipe it: reserveSrc hands
// the old value on, and a release sets it.
void resetSrc(bool ready) {
    src = SrcChannel{};
    src.ready = ready;
}

void trackPeak(SourceStats& stats, s32 sample) {
    // The sample is already widened to 32 bits, so -32768 gives a peak of 32768 without overflow.
    stats.peak = std::max(stats.peak, std::abs(sample));
}

// Wakes the oldest SRC waiter still parked; ready is set when none is.
void completeSrcBuffer() {
    // The second buffer moves up to slot 0 and is played from its first frame. The fractional
    // phase is left alone, so resampling runs on smoothly across the join.
    src.slots[0] = src.slots[1];
    src.slots[1] = SrcSlot{};
    --src.queued;
    src.position = 0;
    // Waiters that have left the wait are dropped on the way. One finished buffer wakes at most
    // one thread, with the result fixed when it parked.
    while (!src.waiters.empty()) {
        const SrcWaiter w = src.waiters.front();
        src.waiters.pop_front();
        if (isBlockedOn(w.uid, kSrcWaitId)) {
            kernel::findThread(w.uid)->wakeWait(kWaitAudio, kSrcWaitId, static_cast<s32>(w.result));
            return;
        }
    }
    src.ready = true;
}

struct SrcFrame {
    s32 left = 0;
    s32 right = 0;
};

SrcFrame loadSrcFrame(u32 address) {
    // Checked frame by frame, so a buffer that runs out of valid memory still plays its valid part
    // and is silent after that.
    if (!isValidRange(address, 4)) return {};
    return {loadSample(address), loadSample(address + 2)};
}

// ---- handlers ----

void sceAudioChReserve(PspContext* c) {
    s32 requested = hleSignedArg(c, 0);
    const u32 sampleCount = hleArg(c, 1);
    const u32 format = hleArg(c, 2);
    // A negative number asks for any free channel, and the search starts at the highest.
    if (requested < 0) {
        requested = -1;
        for (int i = kPcmChannels - 1; i >= 0; --i) {
            const AudioChannel& ch = channels[i];
            // A released channel may still be playing its last buffer, so reserved alone does not
            // show that it is free.
            if (!ch.reserved && ch.sampleCount == 0 && ch.buffer == 0) {
                requested = i;
                break;
            }
        }
        if (requested < 0) return hleReturn(c, kErrorNoFreeChannel);
    }
    const u32 channel = static_cast<u32>(requested);
    if (channel >= kPcmChannels || channels[channel].reserved)
        return hleReturn(c, kErrorBadChannel);
    // Zero passes the remainder test, hence the separate lower bound.
    if (sampleCount % kMixBlockFrames != 0 || sampleCount < 1 || sampleCount > kMaxSampleCount)
        return hleReturn(c, kErrorBadSampleCount);
    if (!isValidFormat(format)) return hleReturn(c, kErrorBadFormat);
    AudioChannel& ch = channels[channel];
    ch.reserved = true;
    // A new channel is silent until an output or volume call gives it a volume.
    ch.leftVolume = 0;
    ch.rightVolume = 0;
    ch.emptySince = 0;
    ch.sampleCount = sampleCount;
    ch.format = format;
    logMessage(kLogDebug, "AUDIO", "channel %d reserved: %u samples, %s", requested, sampleCount,
               format == kFormatMono ? "mono" : "stereo");
    hleReturn(c, channel);
}

void sceAudioChRelease(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    AudioChannel& ch = channels[channel];
    if (!ch.reserved) return hleReturn(c, kErrorNotInit);
    // Clearing waiterUid under a parked thread would leave the mixer with nobody to wake, so the
    // release is refused.
    if (hasBlockedThread(static_cast<int>(channel))) return hleReturn(c, kErrorBusy);
    // A pending buffer plays out.
    ch.reserved = false;
    // A zero length is part of what marks the channel as free in sceAudioChReserve. framesLeft is
    // not touched, so the pending buffer keeps its length.
    ch.sampleCount = 0;
    ch.emptySince = 0;
    ch.waiterUid = 0;
    hleReturn(c, 0);
}

// The output rows: (channel, volume, buffer) or, panned, (channel, left, right, buffer). A
// negative volume keeps the current one, except in the panned blocking row, which compares
// unsigned and so refuses it.
void pcmOutput(PspContext* c, bool panned, bool blocking) {
    const u32 channel = hleArg(c, 0);
    const s32 left = hleSignedArg(c, 1);
    const s32 right = panned ? hleSignedArg(c, 2) : left;
    const u32 buffer = hleArg(c, panned ? 3 : 2);
    const bool unsignedCompare = panned && blocking;
    auto tooLoud = [&](s32 v) {
        return unsignedCompare ? static_cast<u32>(v) > static_cast<u32>(kMaxVolume)
                               : v > kMaxVolume;
    };
    // Volume is checked before the channel number, so a call wrong in both gets kErrorBadVolume.
    if (tooLoud(left) || tooLoud(right)) return hleReturn(c, kErrorBadVolume);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    hleReturn(c, audioChannelOutput(static_cast<int>(channel), left, right, buffer, blocking));
}

void sceAudioOutput(PspContext* c) { pcmOutput(c, false, false); }
void sceAudioOutputBlocking(PspContext* c) { pcmOutput(c, false, true); }
void sceAudioOutputPanned(PspContext* c) { pcmOutput(c, true, false); }
void sceAudioOutputPannedBlocking(PspContext* c) { pcmOutput(c, true, true); }

void sceAudioChangeChannelConfig(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    const u32 format = hleArg(c, 1);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    AudioChannel& ch = channels[channel];
    // The mixer looks at the format in each block, so changing it during a buffer would read the
    // rest with the wrong frame size.
    if (hasBlockedThread(static_cast<int>(channel)) || ch.buffer != 0)
        return hleReturn(c, kErrorBusy);
    if (!ch.reserved) return hleReturn(c, kErrorNotInit);
    if (!isValidFormat(format)) return hleReturn(c, kErrorBadFormat);
    ch.format = format;
    hleReturn(c, 0);
}

void sceAudioChangeChannelVolume(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    const s32 left = hleSignedArg(c, 1);
    const s32 right = hleSignedArg(c, 2);
    if (left > kMaxVolume || right > kMaxVolume) return hleReturn(c, kErrorBadVolume);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    AudioChannel& ch = channels[channel];
    // Takes effect from the next mixed block, even in the middle of a buffer, since mixChannel
    // reads the volumes each time.
    if (left >= 0) ch.leftVolume = left;
    if (right >= 0) ch.rightVolume = right;
    hleReturn(c, 0);
}

void sceAudioSetChannelDataLen(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    const u32 sampleCount = hleArg(c, 1);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    if (sampleCount % kMixBlockFrames != 0 || sampleCount < 1 || sampleCount > 0xFFC0)
        return hleReturn(c, kErrorBadSampleCount);
    // A parked thread's buffer gets its length from sampleCount when it is installed, so the
    // length must not change while one waits.
    if (hasBlockedThread(static_cast<int>(channel))) return hleReturn(c, kErrorBusy);
    AudioChannel& ch = channels[channel];
    if (!ch.reserved) return hleReturn(c, kErrorNotReserved);
    ch.sampleCount = sampleCount;
    hleReturn(c, 0);
}

u32 restLength(u32 channel, bool countIdleFrames) {
    const AudioChannel& ch = channels[channel];
    // The two calls differ only on an idle channel. After a null buffer on a channel of 1024
    // samples, sceAudioGetChannelRestLen gives 1024 and sceAudioGetChannelRestLength gives 0.
    u32 rest = ch.buffer != 0 || countIdleFrames ? ch.framesLeft : 0;
    // A waiting buffer counts in full: 300 frames left and a waiting buffer of 1024 give 1324.
    if (hasBlockedThread(static_cast<int>(channel))) rest += ch.sampleCount;
    return rest;
}

void sceAudioGetChannelRestLength(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    hleReturn(c, restLength(channel, false));
}

void sceAudioGetChannelRestLen(PspContext* c) {
    const u32 channel = hleArg(c, 0);
    if (channel >= kPcmChannels) return hleReturn(c, kErrorBadChannel);
    hleReturn(c, restLength(channel, true));
}

u32 reserveSrc(u32 sampleCount, u32 rate) {
    if (src.reserved) return kErrorSrcReserved;
    resetSrc(src.ready);
    src.reserved = true;
    src.sampleCount = sampleCount;
    // A rate of 0 is kept as it is and played as 44100 by mixSrcChannel.
    src.rate = rate;
    return 0;
}

void sceAudioOutput2Reserve(PspContext* c) {
    const u32 sampleCount = hleArg(c, 0);
    if (!isValidSrcSampleCount(sampleCount & 0x7FFFFFFF)) return hleReturn(c, kErrorInvalidSize);
    // Bit 31 is ignored by the check, so it is dropped here too: kept, it would make every buffer
    // two billion frames long.
    hleReturn(c, reserveSrc(sampleCount & 0x7FFFFFFF, 0));
}

void sceAudioSRCChReserve(PspContext* c) {
    static constexpr u32 kRates[] = {0,     8000,  11025, 12000, 16000,
                                     22050, 24000, 32000, 44100, 48000};
    const u32 sampleCount = hleArg(c, 0);
    const u32 frequency = hleArg(c, 1);
    const u32 channelCount = hleArg(c, 2);
    if (channelCount == 4) return hleReturn(c, kErrorInvalidChannels);
    if (channelCount != 2 || !isValidSrcSampleCount(sampleCount & 0x7FFFFFFF))
        return hleReturn(c, kErrorInvalidSize);
    if (std::find(std::begin(kRates), std::end(kRates), frequency) == std::end(kRates))
        return hleReturn(c, kErrorBadFrequency);
    const u32 result = reserveSrc(sampleCount & 0x7FFFFFFF, frequency);
    hleReturn(c, result);
    if (result == 0)
        logMessage(kLogInfo, "AUDIO", "SRC channel reserved: %u samples at %u Hz",
                   sampleCount & 0x7FFFFFFF, frequency == 0 ? 44100 : frequency);
}

void sceAudioOutput2Release(PspContext* c) {
    if (!src.reserved) return hleReturn(c, kErrorNotInit);
    if (src.queued != 0) return hleReturn(c, kErrorSrcReserved);
    // Taken out first because resetSrc empties the list. Threads can still be parked with nothing
    // queued, as each finished buffer wakes just one; they are woken with kErrorNotInit.
    const std::deque<SrcWaiter> waiters = std::move(src.waiters);
    resetSrc(true);
    for (const SrcWaiter& w : waiters)
        if (isBlockedOn(w.uid, kSrcWaitId)) {
            kernel::findThread(w.uid)->wakeWait(kWaitAudio, kSrcWaitId,
                                                static_cast<s32>(kErrorNotInit));
        }
    hleReturn(c, 0);
}

void sceAudioOutput2OutputBlocking(PspContext* c) {
    const u32 volume = hleArg(c, 0);
    const u32 buffer = hleArg(c, 1);
    if (volume > kSrcMaxVolume) return hleReturn(c, kErrorBadVolume);
    if (!src.reserved) return hleReturn(c, kErrorNotInit);
    if (src.queued >= 2) return hleReturn(c, kErrorBusy);
    u32 value = 0;
    if (buffer != 0) {
        src.volume = volume;
        // With nothing playing there is nothing to wait for, so ready is set and this call returns
        // at once. Position and phase restart for the new buffer.
        if (src.queued == 0) {
            src.ready = true;
            src.position = 0;
            src.phase = 0;
        }
        // The slot keeps its own length, so sceAudioOutput2ChangeLength leaves queued buffers as
        // they are.
        src.slots[src.queued] = SrcSlot{buffer, src.sampleCount};
        ++src.queued;
        src.emptySince = 0;
        value = src.sampleCount;
    } else if (src.queued == 0) {
        return hleReturn(c, 0);
    }
    kernel::Thread* self = kernel::currentThread();
    if (self == nullptr) return hleReturn(c, kernel::kErrorIllegalContext);
    // ready lets one call through without waiting. The first buffer uses it up; a second call,
    // made while the first still plays, parks until completeSrcBuffer wakes it.
    if (src.ready) {
        src.ready = false;
        return hleReturn(c, value);
    }
    // Listed before the wait starts, so the mixer can find the thread once it is parked. value
    // becomes its return value: the sample count, or 0 for a null buffer.
    src.waiters.push_back(SrcWaiter{self->uid, value});
    hleReturn(c, static_cast<u32>(kernel::waitWithGuestTimeout(kWaitAudio, kSrcWaitId, 0, false)));
}

void sceAudioOutput2ChangeLength(PspContext* c) {
    const u32 sampleCount = hleArg(c, 0);
    // Unlike the two reserve calls, bit 31 is not masked off here, so a count with it set is
    // refused.
    if (!isValidSrcSampleCount(sampleCount)) return hleReturn(c, kErrorBadSampleCount);
    if (!src.reserved) return hleReturn(c, kErrorNotInit);
    src.sampleCount = sampleCount;
    hleReturn(c, 0);
}

void sceAudioOutput2GetRestSample(PspContext* c) {
    if (!src.reserved) return hleReturn(c, kErrorNotInit);
    // Counts whole buffers: two queued at 1024 give 2048 until the first has finished, however far
    // it has played.
    hleReturn(c, src.sampleCount * static_cast<u32>(src.queued));
}

// The SRC release and output rows use the Output2 handlers, because both families drive the same
// src.
const HleFunction kSceAudioRows[] = {
    {0x80F1F7E0, "sceAudioInit", hleReturnZero},
    {0x210567F7, "sceAudioEnd", hleReturnZero},
    {0x5EC81C55, "sceAudioChReserve", sceAudioChReserve},
    {0x6FC46853, "sceAudioChRelease", sceAudioChRelease},
    {0x8C1009B2, "sceAudioOutput", sceAudioOutput},
    {0x136CAF51, "sceAudioOutputBlocking", sceAudioOutputBlocking},
    {0xE2D56B2D, "sceAudioOutputPanned", sceAudioOutputPanned},
    {0x13F592BC, "sceAudioOutputPannedBlocking", sceAudioOutputPannedBlocking},
    {0x95FD0C2D, "sceAudioChangeChannelConfig", sceAudioChangeChannelConfig},
    {0xB7E1D8E7, "sceAudioChangeChannelVolume", sceAudioChangeChannelVolume},
    {0xCB2E439E, "sceAudioSetChannelDataLen", sceAudioSetChannelDataLen},
    {0xB011922F, "sceAudioGetChannelRestLength", sceAudioGetChannelRestLength},
    {0xE9D97901, "sceAudioGetChannelRestLen", sceAudioGetChannelRestLen},
    {0x01562BA3, "sceAudioOutput2Reserve", sceAudioOutput2Reserve},
    {0x43196845, "sceAudioOutput2Release", sceAudioOutput2Release},
    {0x2D53F36E, "sceAudioOutput2OutputBlocking", sceAudioOutput2OutputBlocking},
    {0x63F2889C, "sceAudioOutput2ChangeLength", sceAudioOutput2ChangeLength},
    {0x647CEF33, "sceAudioOutput2GetRestSample", sceAudioOutput2GetRestSample},
    {0x38553111, "sceAudioSRCChReserve", sceAudioSRCChReserve},
    {0x5C37C0AE, "sceAudioSRCChRelease", sceAudioOutput2Release},
    {0xE0727056, "sceAudioSRCOutputBlocking", sceAudioOutput2OutputBlocking},
};
HleModule sceAudioModule{"sceAudio", kSceAudioRows, std::size(kSceAudioRows), nullptr};
HleRegistration sceAudioRegistration{sceAudioModule};

} // namespace

// The index is not checked here, so callers must keep it from 0 to kPcmChannels - 1.
AudioChannel& audioChannel(int channel) { return channels[channel]; }
SrcChannel& srcChannel() { return src; }

// An idle channel takes the buffer at once and returns its length. A busy one either refuses or,
// when blocking, stores the buffer in the waiter fields and parks the thread; mixChannel installs
// that buffer when the current one ends. As with audioChannel, the caller checks the index.
u32 audioChannelOutput(int channel, s32 leftVolume, s32 rightVolume, u32 buffer, bool blocking) {
    AudioChannel& ch = channels[channel];
    if (!ch.reserved) return kErrorNotReserved;
    if (ch.buffer == 0) {
        install(ch, buffer, leftVolume, rightVolume);
        return ch.sampleCount;
    }
    // Busy: a non-blocking call drops its buffer.
    if (!blocking) return kErrorBusy;
    // There is one set of waiter fields for each channel, so a second waiter would overwrite the
    // first.
    if (hasBlockedThread(channel)) return kErrorBusy;
    kernel::Thread* self = kernel::currentThread();
    if (self == nullptr) return kernel::kErrorIllegalContext;
    ch.waiterUid = self->uid;
    ch.waiterBuffer = buffer;
    ch.waiterLeftVolume = leftVolume;
    ch.waiterRightVolume = rightVolume;
    return static_cast<u32>(
        kernel::waitWithGuestTimeout(kWaitAudio, static_cast<u32>(channel), 0, false));
}

void mixChannel(int channel, s32* acc, u64 tickTime, SourceStats& stats) {
    AudioChannel& ch = channels[channel];
    if (ch.buffer == 0) return;
    // The last block of a buffer may be shorter; the accumulator keeps its values beyond n.
    const u32 n = std::min(ch.framesLeft, kMixBlockFrames);
    const bool mono = ch.format == kFormatMono;
    const u32 frameBytes = mono ? 2 : 4;
    if (n > 0 && isValidRange(ch.buffer, n * frameBytes)) {
        for (u32 i = 0; i < n; ++i) {
            const u32 at = ch.buffer + i * frameBytes;
            const s32 l = loadSample(at);
            const s32 r = mono ? l : loadSample(at + 2);
            // A volume of 0x8000 leaves the sample unchanged and 0xFFFF nearly doubles it. Even
            // -32768 times 0xFFFF still fits in 32 bits. The sums are not clipped here.
            acc[2 * i] += (l * ch.leftVolume) >> 15;
            acc[2 * i + 1] += (r * ch.rightVolume) >> 15;
            trackPeak(stats, l);
            trackPeak(stats, r);
        }
    }
    // An invalid range plays as silence but is consumed all the same.
    stats.frames += n;
    ch.buffer += n * frameBytes;
    ch.framesLeft -= n;
    if (ch.framesLeft != 0) return;
    ch.buffer = 0;
    if (ch.waiterUid != 0) {
        const u32 uid = ch.waiterUid;
        // Cleared before the check, so a thread that has stopped waiting is forgotten and its
        // buffer is not played.
        ch.waiterUid = 0;
        if (isBlockedOn(uid, static_cast<u32>(channel))) {
            install(ch, ch.waiterBuffer, ch.waiterLeftVolume, ch.waiterRightVolume);
            kernel::findThread(uid)->wakeWait(kWaitAudio, static_cast<u32>(channel),
                                              static_cast<s32>(ch.sampleCount));
            // A waiter that passed a null buffer is woken too, but the channel is then idle and
            // goes on to be marked empty.
            if (ch.buffer != 0) return;
        }
    }
    // Records only the first tick without a buffer; later ones keep that time until install clears
    // it.
    if (ch.reserved && ch.emptySince == 0) ch.emptySince = tickTime;
}

void mixSrcChannel(s32* acc, u64 tickTime, SourceStats& stats) {
    if (src.queued == 0) return;
    const u32 rate = src.rate != 0 ? src.rate : 44100;
    // Source frames per output frame in 16.16 fixed point: 44100 gives exactly 0x10000, 22050
    // gives 0x8000, and 48000 gives 71331, a little over one.
    const u32 step = static_cast<u32>(u64{rate} * 65536 / 44100);
    for (u32 i = 0; i < kMixBlockFrames && src.queued > 0; ++i) {
        const u32 address = src.slots[0].address + src.position * 4;
        SrcFrame v = loadSrcFrame(address);
        const u32 fraction = src.phase & 0xFFFF;
        if (step != 0x10000 && fraction != 0) {
            u32 next = 0;
            // The next frame may be the first of the following buffer. At the end of the last one
            // there is no neighbour, and the frame is used as it is.
            if (src.position + 1 < src.slots[0].frames) next = address + 4;
            else if (src.queued >= 2) next = src.slots[1].address;
            if (next != 0) {
                const SrcFrame n = loadSrcFrame(next);
                // Linear interpolation: from 100 to 200 with fraction 0x8000 the result is 150.
                v.left += static_cast<s32>((s64{n.left - v.left} * fraction) >> 16);
                v.right += static_cast<s32>((s64{n.right - v.right} * fraction) >> 16);
            }
        }
        // Done in 64 bits because the SRC volume goes up to 0xFFFFF, and its product with a
        // full-scale sample needs more than 32.
        acc[2 * i] += static_cast<s32>((s64{v.left} * src.volume) >> 15);
        acc[2 * i + 1] += static_cast<s32>((s64{v.right} * src.volume) >> 15);
        trackPeak(stats, v.left);
        trackPeak(stats, v.right);
        ++stats.frames;
        src.phase += step;
        u32 advance = src.phase >> 16;
        src.phase &= 0xFFFF;
        // A step can run over the end of a buffer, and the surplus carries into the next. At
        // position 1023 of 1024 with advance 2, one frame finishes the buffer and the other moves
        // the next one to position 1. An empty queue ends the loop and drops what is left.
        while (advance > 0 && src.queued > 0) {
            const u32 take = std::min(src.slots[0].frames - src.position, advance);
            src.position += take;
            advance -= take;
            if (src.position >= src.slots[0].frames) completeSrcBuffer();
        }
    }
    if (src.queued == 0 && src.reserved && src.emptySince == 0) src.emptySince = tickTime;
}

void resetAudioChannelsForTesting() {
    channels = {};
    // Starting with ready false does not make the first buffer wait, as an output to an empty
    // queue sets it.
    resetSrc(false);
}

} // namespace kt2rt::media

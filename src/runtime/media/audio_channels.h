// The sceAudio library's channels: eight PCM channels and the Output2/SRC channel, the guest
// calls that reserve them and hand them buffers, and the two functions that mix one 64-frame
// block of each into the mixer's accumulator.
//
// A blocking output parks its thread (wait type 102, id = the channel, 256 for SRC) until the
// mixer has taken the buffer ahead of it; the mixer wakes it with the channel's sample count.
//
// Threads: the handlers and the mixer run on the emulation thread; the records take no lock.
#pragma once

#include <deque>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr int kPcmChannels = 8;
inline constexpr u32 kSrcWaitId = 256;
inline constexpr u32 kMixBlockFrames = 64;

inline constexpr u32 kFormatStereo = 0;
inline constexpr u32 kFormatMono = 0x10;

struct AudioChannel {
    bool reserved = false;
    u32 sampleCount = 0;
    u32 format = kFormatStereo;
    s32 leftVolume = 0; // 0x8000 = unity
    s32 rightVolume = 0;
    u32 buffer = 0; // 0: the channel can take a buffer
    u32 framesLeft = 0;
    u32 waiterUid = 0;
    u32 waiterBuffer = 0;
    s32 waiterLeftVolume = -1; // negative: keep the current volume
    s32 waiterRightVolume = -1;
    u64 emptySince = 0; // tick time at which it ran dry; 0 = not waiting for data
};

struct SrcSlot {
    u32 address = 0;
    u32 frames = 0;
};

struct SrcWaiter {
    u32 uid = 0;
    u32 result = 0;
};

struct SrcChannel {
    bool reserved = false;
    u32 sampleCount = 0;
    u32 volume = 0;
    u32 rate = 0; // 0 = 44100
    SrcSlot slots[2];
    s32 queued = 0;
    u32 position = 0; // frames of slots[0] consumed
    u32 phase = 0;    // 16.16
    bool ready = false;
    std::deque<SrcWaiter> waiters;
    u64 emptySince = 0;
};

// What one source contributed during the mixer's statistics period.
struct SourceStats {
    u64 frames = 0;
    s32 peak = 0;
};

AudioChannel& audioChannel(int channel);
SrcChannel& srcChannel();

// Adds up to 64 frames of the channel to acc (64 stereo i32 pairs) and wakes the thread whose
// buffer comes next; tickTime stamps a channel that ran dry.
void mixChannel(int channel, s32* acc, u64 tickTime, SourceStats& stats);
void mixSrcChannel(s32* acc, u64 tickTime, SourceStats& stats);

// The common body of the PCM output calls (channel < 8): the sample count, or an error code.
u32 audioChannelOutput(int channel, s32 leftVolume, s32 rightVolume, u32 buffer, bool blocking);

// Frees every channel record (tests).
void resetAudioChannelsForTesting();

} // namespace kt2rt::media

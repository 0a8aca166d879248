// One ATRAC id's playback state: the file's layout from its header, the sample and file
// positions, the streaming ring in the game's buffer and the decoder. The functions here are the
// position arithmetic behind the sceAtrac3plus calls; each returns 0 or an ATRAC error code.
// Emulation thread only.
#pragma once

#include <memory>
#include <vector>

#include "psp_recomp.h"
#include "runtime/media/atrac_decoder.h"

namespace kt2rt::media {

inline constexpr u32 kAtracErrorBadFrameAddress = 0x80630002;
inline constexpr u32 kAtracErrorNoFreeId = 0x80630003;
inline constexpr u32 kAtracErrorBadId = 0x80630005;
inline constexpr u32 kAtracErrorAllLoaded = 0x80630009;
inline constexpr u32 kAtracErrorNoData = 0x80630010;
inline constexpr u32 kAtracErrorResetInLoopStream = 0x80630012;
inline constexpr u32 kAtracErrorOddOutput = 0x80630014;
inline constexpr u32 kAtracErrorBadSample = 0x80630015;
inline constexpr u32 kAtracErrorAddPastEnd = 0x80630018;
inline constexpr u32 kAtracErrorNoLoop = 0x80630021;
inline constexpr u32 kAtracErrorNeedData = 0x80630023;
inline constexpr u32 kAtracErrorAtEnd = 0x80630024;

enum AtracState : u8 {
    kAtracNoData = 1,
    kAtracAllLoaded = 2,
    kAtracLoading = 3, // the whole file fits but is still arriving
    kAtracStream = 4,  // streamed, no loop
    kAtracStreamLoopAtEnd = 5,
    kAtracStreamLoopThenMore = 6,
};

struct AtracContext {
    u8 state = kAtracNoData;
    u32 codec = kCodecAtrac3Plus;
    s32 channels = 2;
    s32 frameBytes = 0;
    s32 currentSample = 0;
    s32 endSample = 0;
    s32 loopStart = 0;
    s32 loopEnd = 0; // non-zero exactly when the file has a loop
    s32 firstSample = 0;
    s32 framesToSkip = 0;
    s32 loopNum = 0;
    u32 dataStart = 0;
    u32 readPos = 0;
    u32 dataEnd = 0;
    s32 streamBytes = 0;
    u32 ringReadOff = 0;
    u32 bufferAddr = 0;
    u32 bufferSize = 0;
    std::unique_ptr<AtracDecoder> decoder;
    std::vector<s16> scratch;
    u64 framesDecoded = 0;

    s32 spf() const { return codec == kCodecAtrac3 ? 1024 : 2048; }
    s32 delay() const { return codec == kCodecAtrac3 ? 69 : 368; }
    u32 outputFrameBytes() const { return static_cast<u32>(spf()) * 4; }
    bool streamed() const { return state >= kAtracStream; }
    // State 5, or 6 while the loop is still ahead: the ring must bring the loop round again.
    bool loopAware() const {
        return state == kAtracStreamLoopAtEnd ||
               (state == kAtracStreamLoopThenMore && currentSample <= loopEnd);
    }
};

// Reads the header at addr (readSize bytes loaded of a bufferSize-byte buffer) into c, makes its
// decoder and primes it.
u32 atracSetData(AtracContext& c, u32 addr, u32 readSize, u32 bufferSize);
// Decodes and drops the frames still to skip before output starts.
u32 atracPrime(AtracContext& c);
// Decodes one frame; out (host pointer into checked guest memory, or null) gets its samples.
u32 atracDecodeFrame(AtracContext& c, u8* out, s32& samplesOut, u32& finishOut);
// The file offset to start decoding at so that sample s comes out after priming.
u32 atracSeekOffset(const AtracContext& c, s32 s);
// Samples the next decode outputs.
s32 atracNextSamples(const AtracContext& c);
// The end of the ring: the buffer less a partial frame after the read offset.
u32 atracRingEnd(const AtracContext& c);
// Frames of decodable data left, or -1 (all loaded), -2 (the rest of the file is in the ring),
// -3 (the ring holds every remaining loop pass).
s32 atracRemainingFrames(const AtracContext& c);

struct AtracStreamInfo {
    u32 writeAddr = 0;
    u32 writableBytes = 0;
    u32 fileOffset = 0;
};
AtracStreamInfo atracStreamDataInfo(const AtracContext& c);
u32 atracAddStreamData(AtracContext& c, u32 bytes);

struct AtracResetInfo {
    u32 writeAddr = 0;
    u32 writableBytes = 0;
    u32 minimumBytes = 0;
    u32 fileOffset = 0;
};
// Where and from which file offset the game refills the buffer for a reset to sample.
u32 atracBufferInfoForResetting(AtracContext& c, s32 sample, AtracResetInfo& info);
u32 atracResetPlayPosition(AtracContext& c, s32 sample, u32 bytesWritten);

} // namespace kt2rt::media

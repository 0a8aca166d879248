// How much decodable data the ring holds, where the game writes more, and moving playback to
// another sample.
#include <algorithm>

#include "runtime/media/atrac_context.h"

namespace kt2rt::media {
namespace {

// Offsets of the loop in the file: the end of the frame holding the loop end, the seek offset
// of the loop start, and the bytes between.
struct LoopSpan {
    s64 endOff;
    s64 startOff;
    s64 len;
};

LoopSpan loopSpan(const AtracContext& c) {
    LoopSpan l;
    // The division finds the frame holding loopEnd and the + 1 steps past it. With 2048 samples a
    // frame, loopEnd 5000 gives 3 frames after dataStart.
    l.endOff = static_cast<s64>(c.loopEnd / c.spf() + 1) * c.frameBytes + c.dataStart;
    l.startOff = atracSeekOffset(c, c.loopStart);
    l.len = l.endOff - l.startOff;
    return l;
}

// Frames thrown away after a jump to sample s.
s64 primingFrames(const AtracContext& c, s32 s) { return s % c.spf() < c.delay() ? 2 : 1; }

// Stopping at 0 matters: when more frames are to be skipped than are held, a negative result would
// be mistaken for one of the special codes -1 to -3.
s32 clampFrames(s64 f) { return static_cast<s32>(std::clamp<s64>(f, 0, 0x7FFFFFFF)); }

s32 loopAwareRemaining(const AtracContext& c) {
    const LoopSpan l = loopSpan(c);
    const s64 fb = c.frameBytes;
    // The file offset just past the held data, counted as if the file ran straight on through the
    // loop.
    const s64 filePos = static_cast<s64>(c.readPos) + c.streamBytes;
    // A span that is empty or negative cannot be divided by, so the count ignores the loop.
    if (l.len <= 0) return clampFrames(c.streamBytes / fb - c.framesToSkip);
    const s64 h = filePos - l.endOff;
    // The ring already holds every pass still to be played.
    if (h >= 0 && c.loopNum >= 0 && c.loopNum <= h / l.len) return -3;
    if (h <= 0) return clampFrames(c.streamBytes / fb - c.framesToSkip);
    const s64 k = primingFrames(c, c.loopStart);
    // Each jump back to the loop start loses k frames. With a 10-frame loop, k = 1 and 25 frames
    // held past the loop end, two full passes give 18, and the 5 left over add 4 below.
    s64 f = (l.len / fb - k) * (h / l.len) + (l.endOff - c.readPos) / fb;
    if (h % l.len > k * fb) f += (h % l.len) / fb - k;
    return clampFrames(f - c.framesToSkip);
}

} // namespace

// A result of 0 or more is a frame count. Negative ones are codes: -1 when the whole file is in
// memory, -2 when the ring holds the rest of it, -3 when it holds all the remaining loop passes.
s32 atracRemainingFrames(const AtracContext& c) {
    const s64 fb = c.frameBytes;
    switch (c.state) {
    case kAtracNoData:
        return 0;
    case kAtracAllLoaded:
        return -1;
    case kAtracLoading: {
        // While loading, the buffer mirrors the file from its first byte, so this is a file offset
        // and can be compared with readPos.
        const s64 loaded = static_cast<s64>(c.dataStart) + c.streamBytes;
        return loaded > c.readPos ? clampFrames((loaded - c.readPos) / fb - c.framesToSkip) : 0;
    }
    default:
        if (c.loopAware()) return loopAwareRemaining(c);
        if (c.streamBytes >= static_cast<s64>(c.dataEnd) - c.readPos) return -2;
        return clampFrames(c.streamBytes / fb - c.framesToSkip);
    }
}

AtracStreamInfo atracStreamDataInfo(const AtracContext& c) {
    AtracStreamInfo info;
    if (c.state == kAtracLoading) {
        const s64 loaded = static_cast<s64>(c.dataStart) + c.streamBytes;
        info.writeAddr = static_cast<u32>(c.bufferAddr + loaded);
        info.writableBytes = static_cast<u32>(c.dataEnd - loaded);
        info.fileOffset = static_cast<u32>(loaded);
        return info;
    }
    info.writeAddr = c.bufferAddr;
    if (!c.streamed()) return info;

    const s64 ringEnd = atracRingEnd(c);
    // With ringEnd 1000 and ringReadOff 600, 300 held bytes put the write at 900 with 100 free
    // before the end. With 500 held it wraps to 100, and 500 are free up to the read offset.
    s64 writeOff = static_cast<s64>(c.ringReadOff) + c.streamBytes;
    const s64 free = writeOff < ringEnd ? std::max<s64>(0, ringEnd - writeOff)
                                        : std::max<s64>(0, ringEnd - c.streamBytes);
    if (writeOff >= ringEnd) writeOff -= ringEnd;
    const s64 filePos = static_cast<s64>(c.readPos) + c.streamBytes;
    const LoopSpan l = loopSpan(c);
    if (c.loopAware() && l.len > 0) {
        if (filePos >= l.endOff) {
            // For a loop from 400 to 1400 and filePos 2700, past is 300: the next bytes come from
            // file offset 700, and at most 700 are taken so that one write never crosses the loop
            // end.
            const s64 past = (filePos - l.endOff) % l.len;
            info.writableBytes = static_cast<u32>(std::min(free, l.len - past));
            info.fileOffset = static_cast<u32>(past + l.startOff);
        } else {
            info.writableBytes = static_cast<u32>(std::min(free, l.endOff - filePos));
            info.fileOffset = static_cast<u32>(filePos);
        }
        info.writeAddr = static_cast<u32>(c.bufferAddr + writeOff);
        return info;
    }
    const s64 rest = static_cast<s64>(c.dataEnd) - filePos;
    info.writableBytes = static_cast<u32>(free < rest ? free : std::max<s64>(0, rest));
    // Once the file is used up, writeAddr stays at the start of the buffer.
    if (filePos < c.dataEnd) {
        info.fileOffset = static_cast<u32>(filePos);
        info.writeAddr = static_cast<u32>(c.bufferAddr + writeOff);
    }
    return info;
}

u32 atracAddStreamData(AtracContext& c, u32 bytes) {
    if (c.state == kAtracAllLoaded) return kAtracErrorAllLoaded;
    if (c.state == kAtracLoading) {
        // The sum is made in 64 bits, so a huge count is refused instead of wrapping. Landing
        // exactly on dataEnd completes the load, and later adds are then refused.
        const s64 loaded = static_cast<s64>(c.dataStart) + c.streamBytes + bytes;
        if (loaded > c.dataEnd) return kAtracErrorAddPastEnd;
        if (loaded == c.dataEnd) c.state = kAtracAllLoaded;
    }
    // The ring trusts the game's counts.
    c.streamBytes = static_cast<s32>(static_cast<u32>(c.streamBytes) + bytes);
    return 0;
}

namespace {

// The target sample of a reset, or an error.
u32 resetTarget(const AtracContext& c, s32 sample, s32& s) {
    if (c.state == kAtracStreamLoopThenMore) return kAtracErrorResetInLoopStream;
    // The caller's sample counts from firstSample. The unsigned sum wraps where a signed one would
    // overflow, and the unsigned compare below sees a negative target as a very large one.
    s = static_cast<s32>(static_cast<u32>(c.firstSample) + static_cast<u32>(sample));
    if (static_cast<u32>(s) > static_cast<u32>(c.endSample)) return kAtracErrorBadSample;
    return 0;
}

} // namespace

u32 atracBufferInfoForResetting(AtracContext& c, s32 sample, AtracResetInfo& info) {
    s32 s = 0;
    if (u32 r = resetTarget(c, sample, s)) return r;
    const s64 fb = c.frameBytes;
    info = AtracResetInfo{};
    info.writeAddr = c.bufferAddr;
    if (c.state == kAtracLoading) {
        const s64 loaded = static_cast<s64>(c.dataStart) + c.streamBytes;
        info.writeAddr = static_cast<u32>(c.bufferAddr + loaded);
        info.writableBytes = static_cast<u32>(c.dataEnd - loaded);
        // Whole frames up to the one holding s, less what is loaded. If s lies in the third frame
        // of 400 bytes and 500 data bytes are in, 700 are still needed.
        info.minimumBytes =
            static_cast<u32>(std::max<s64>(0, (s / c.spf() + 1) * fb - loaded + c.dataStart));
        info.fileOffset = static_cast<u32>(loaded);
    } else if (c.streamed()) {
        const s64 fileOff = atracSeekOffset(c, s);
        const s64 rest = static_cast<s64>(c.dataEnd) - fileOff;
        // Cut down to whole frames: a 1000-byte buffer with 300-byte frames takes 900.
        const s64 whole = static_cast<s64>(c.bufferSize) - c.bufferSize % static_cast<u32>(fb);
        info.fileOffset = static_cast<u32>(fileOff);
        info.writableBytes = static_cast<u32>(std::max<s64>(0, std::min(whole, rest)));
        // Enough for the frames thrown away plus one to be heard, unless the file ends sooner.
        info.minimumBytes =
            static_cast<u32>(std::min(std::max<s64>(0, rest), fb * (primingFrames(c, s) + 1)));
    }
    return 0;
}

u32 atracResetPlayPosition(AtracContext& c, s32 sample, u32 bytesWritten) {
    s32 s = 0;
    if (u32 r = resetTarget(c, sample, s)) return r;
    c.currentSample = s;
    c.framesToSkip = static_cast<s32>(primingFrames(c, s));
    c.readPos = atracSeekOffset(c, s);
    if (c.state == kAtracLoading) {
        // Loading goes on from what is already there, while a ring starts over below with just the
        // bytes written for the new position.
        c.streamBytes = static_cast<s32>(static_cast<u32>(c.streamBytes) + bytesWritten);
    } else if (c.streamed()) {
        c.ringReadOff = 0;
        c.streamBytes = static_cast<s32>(bytesWritten);
    }
    c.decoder->reset();
    return 0;
}

} // namespace kt2rt::media

#include "runtime/media/atrac_context.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/library_call.h"
#include "runtime/media/atrac_riff.h"

namespace kt2rt::media {
namespace {

// Header values come from the game: positions are kept in 32 bits, with wrap-around, as the
// console keeps them, but computed in 64 bits so that no sum overflows.
s32 wrap32(s64 v) { return static_cast<s32>(static_cast<u32>(v)); }

// Frames a jump in playback decodes and drops before output (one, or two when the target lies in
// the codec delay): what the decoder keeps of the past reaches no further back.
constexpr s32 kAtracHistoryFrames = 2;

// Tests whether the next frame can be decoded; on success frame points at its bytes.
u32 nextFrame(const AtracContext& c, const u8** frame) {
    const s64 fb = c.frameBytes;
    if (static_cast<s64>(c.readPos) + fb > c.dataEnd || c.currentSample > c.endSample ||
        (c.state == kAtracStreamLoopThenMore && c.currentSample > c.loopEnd))
        return kAtracErrorAtEnd;
    if ((c.streamed() && c.streamBytes < fb) ||
        (c.state == kAtracLoading &&
         static_cast<s64>(c.dataStart) + c.streamBytes < c.readPos + fb))
        return kAtracErrorNeedData;
    const u32 at = c.bufferAddr + (c.streamed() ? c.ringReadOff : c.readPos);
    if (!kernel::isGuestRange(at, static_cast<u32>(c.frameBytes)))
        return kAtracErrorBadFrameAddress;
    *frame = guestPointer(at);
    return 0;
}

void decodeInto(AtracContext& c, const u8* frame) {
    c.decoder->decode(frame, static_cast<size_t>(c.frameBytes), c.scratch.data(), 2);
    c.readPos += static_cast<u32>(c.frameBytes);
    ++c.framesDecoded;
}

// A frame before output starts: only the last ones shape what the decoder keeps, so earlier ones
// are stepped over unread (a damaged sample offset far into the data would otherwise have every
// frame up to it decoded and dropped).
void skipFrame(AtracContext& c, const u8* frame) {
    if (c.framesToSkip > kAtracHistoryFrames) c.readPos += static_cast<u32>(c.frameBytes);
    else decodeInto(c, frame);
    --c.framesToSkip;
}

void ringStep(AtracContext& c) {
    if (!c.streamed()) return;
    c.streamBytes = wrap32(static_cast<s64>(c.streamBytes) - c.frameBytes);
    c.ringReadOff += static_cast<u32>(c.frameBytes);
    if (static_cast<u64>(c.ringReadOff) + static_cast<u32>(c.frameBytes) > c.bufferSize)
        c.ringReadOff = 0;
}

// The partial frame at the end of the ring continues at the ring's start.
void copyRingTail(AtracContext& c) {
    const u32 ringEnd = atracRingEnd(c);
    if (ringEnd == c.bufferSize || static_cast<s64>(c.ringReadOff) + c.streamBytes < ringEnd)
        return;
    const u32 tail = c.bufferSize - ringEnd;
    if (!kernel::isGuestRange(c.bufferAddr + ringEnd, tail) ||
        !kernel::isGuestRange(c.bufferAddr, tail))
        return;
    std::memmove(guestPointer(c.bufferAddr), guestPointer(c.bufferAddr + ringEnd), tail);
}

} // namespace

u32 atracSeekOffset(const AtracContext& c, s32 s) {
    s64 p = static_cast<s64>(c.frameBytes) * (s / c.spf() - 1);
    if (s % c.spf() < c.delay() && p != 0) p -= c.frameBytes;
    return static_cast<u32>(p + c.dataStart);
}

s32 atracNextSamples(const AtracContext& c) {
    const s64 frameEnd = std::min<s64>(c.endSample, c.currentSample | (c.spf() - 1));
    return static_cast<s32>(std::max<s64>(0, frameEnd - c.currentSample + 1));
}

u32 atracRingEnd(const AtracContext& c) {
    if (c.bufferSize <= c.ringReadOff) return c.bufferSize;
    return c.bufferSize - (c.bufferSize - c.ringReadOff) % static_cast<u32>(c.frameBytes);
}

u32 atracSetData(AtracContext& c, u32 addr, u32 readSize, u32 bufferSize) {
    if (!isValidGuestAddress(addr)) return kernel::kErrorIllegalAddress;
    AtracRiffHeader h;
    // The header is read only as far as guest memory goes.
    const u32 parseLength = clampGuestLength(addr, readSize);
    if (u32 r = parseAtracRiff(guestPointer(addr), parseLength, h)) return r;
    if (h.blockAlign <= 0 || static_cast<u32>(h.blockAlign) > bufferSize)
        return kAtracErrorBadLayout;

    c.codec = h.codec;
    c.channels = h.channels;
    c.frameBytes = h.blockAlign;
    c.firstSample = c.currentSample = wrap32(static_cast<s64>(h.sampleOffset) + c.delay());
    c.endSample =
        h.factEndSamples != 0
            ? wrap32(static_cast<s64>(h.factEndSamples) + c.firstSample - 1)
            : wrap32(static_cast<s64>(h.dataSize / static_cast<u32>(c.frameBytes)) * c.spf() - 1);
    c.framesToSkip = c.firstSample / c.spf();
    c.loopNum = 0;
    const bool hasLoop = h.hasLoop;
    c.loopStart = hasLoop ? wrap32(static_cast<s64>(h.loopStart) + c.delay()) : 0;
    c.loopEnd = hasLoop ? wrap32(static_cast<s64>(h.loopEnd) + c.delay()) : 0;
    if (c.loopEnd > c.endSample) return kAtracErrorBadLayout;
    if (static_cast<s64>(c.endSample / c.spf()) * c.frameBytes >= static_cast<s64>(h.dataSize))
        return kAtracErrorBadLayout;

    c.dataStart = c.readPos = c.ringReadOff = h.dataOffset;
    c.dataEnd = h.dataOffset + h.dataSize;
    c.bufferAddr = addr;
    c.bufferSize = bufferSize;
    c.streamBytes = wrap32(static_cast<s64>(readSize) - h.dataOffset);
    const u64 dataEnd = static_cast<u64>(h.dataOffset) + h.dataSize;
    if (bufferSize >= dataEnd) {
        c.state = readSize < dataEnd ? kAtracLoading : kAtracAllLoaded;
    } else {
        if (c.streamBytes < 2 * static_cast<s64>(c.frameBytes)) return kAtracErrorShortHeader;
        if (c.loopEnd == 0) {
            c.state = kAtracStream;
        } else if (c.loopEnd == c.endSample) {
            c.state = kAtracStreamLoopAtEnd;
        } else {
            c.state = kAtracStreamLoopThenMore;
            const s64 loopBytes = static_cast<s64>(c.frameBytes) * (c.loopEnd / c.spf() + 1) + 1;
            c.streamBytes = wrap32(std::min<s64>(c.streamBytes, loopBytes));
        }
    }

    AtracCodecParams params;
    params.codec = c.codec;
    params.channels = c.channels;
    params.sampleRate = 44100;
    params.frameBytes = c.frameBytes;
    params.extraData = std::move(h.extraData);
    c.decoder = createAtracDecoder(params);
    c.scratch.assign(static_cast<size_t>(c.spf()) * 2, 0);

    const u32 primed = atracPrime(c);
    if (c.streamed()) copyRingTail(c);
    return primed == kAtracErrorNeedData ? 0 : primed;
}

u32 atracPrime(AtracContext& c) {
    while (c.framesToSkip > 0) {
        const u8* frame = nullptr;
        if (u32 r = nextFrame(c, &frame)) return r;
        skipFrame(c, frame);
        ringStep(c);
    }
    return 0;
}

u32 atracDecodeFrame(AtracContext& c, u8* out, s32& samplesOut, u32& finishOut) {
    samplesOut = 0;
    const u8* frame = nullptr;
    if (u32 r = nextFrame(c, &frame)) {
        if (r == kAtracErrorAtEnd) finishOut = 1;
        if (r == kAtracErrorNeedData) finishOut = 0;
        return r;
    }
    const s32 n = atracNextSamples(c);
    if (c.framesToSkip > 0) {
        skipFrame(c, frame);
    } else {
        decodeInto(c, frame);
        // n never runs past the frame: it ends at currentSample | (spf - 1).
        const s32 pair = c.currentSample & (c.spf() - 1);
        if (out && n > 0)
            std::memcpy(out, c.scratch.data() + static_cast<size_t>(pair) * 2,
                        static_cast<size_t>(n) * 4);
        samplesOut = n;
        finishOut = static_cast<s64>(c.currentSample) + n > c.endSample && c.loopNum == 0 ? 1 : 0;
        c.currentSample = wrap32(static_cast<s64>(c.currentSample) + n);
        if (c.loopEnd != 0 && c.loopNum != 0 && c.currentSample > c.loopEnd) {
            c.readPos = atracSeekOffset(c, c.loopStart);
            c.currentSample = c.loopStart;
            c.framesToSkip = c.loopStart % c.spf() < c.delay() ? 2 : 1;
            if (c.loopNum > 0) --c.loopNum;
            c.decoder->reset();
        }
    }
    ringStep(c);
    return 0;
}

} // namespace kt2rt::media

/*
 * Serves the game's sceAtrac3plus calls on a fixed table of playback contexts, where the slot
 * index is the id. A set-data call fills the lowest free slot, and the other handlers find their
 * context through that id until release empties the slot. Handlers read the call's arguments,
 * leave the position arithmetic to the atrac functions, store results at guest addresses and
 * return a code. Decoding also makes the calling guest thread wait, so other threads get to run.
 */
#include "runtime/media/atrac_library.h"

#include <algorithm>
#include <array>
#include <memory>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"
#include "runtime/media/atrac_riff.h"

namespace kt2rt::media {
namespace {

using kernel::isGuestRange;

constexpr u32 kWaitDelay = static_cast<u32>(kernel::WaitType::Delay);
// The wait is 1 ms per successful decode call, however many frames were skipped in it; a
// 2048-sample frame at 44100 Hz lasts about 46 ms.
constexpr u64 kDecodeDelayUs = 1000;

// A null slot is a free id. The table owns each context and, through it, the decoder.
std::array<std::unique_ptr<AtracContext>, kAtracIds> contexts;

// An output word of a call, stored only when its address is usable.
void writeOut(u32 address, u32 value) {
    // A zero or unusable address is passed over without failing the call, so a game may leave out
    // results it does not want.
    if (address != 0 && isGuestRange(address, 4)) kernel::storeGuestWord(address, value);
}

// The context of the id in a0, or null with the error in v0. withoutData admits an id that has
// no data yet.
AtracContext* contextOf(PspContext* c, bool withoutData = false) {
    // The id is unsigned, so a negative value from the game becomes a large one and fails the
    // range test before it can index the table.
    const u32 id = hleArg(c, 0);
    if (id >= kAtracIds || !contexts[id]) {
        hleReturn(c, kAtracErrorBadId);
        return nullptr;
    }
    if (!withoutData && contexts[id]->state == kAtracNoData) {
        hleReturn(c, kAtracErrorNoData);
        return nullptr;
    }
    return contexts[id].get();
}

// Handlers that work on a context with data.
template <void (*Body)(PspContext*, AtracContext&)>
void withContext(PspContext* c) {
    // Taking Body as a template argument gives each handler a plain function that fits the table
    // below. On a null context the error is already in v0.
    if (AtracContext* a = contextOf(c)) Body(c, *a);
}

void setDataAndGetId(PspContext* c) {
    const u32 buffer = hleArg(c, 0);
    // This size serves as both the loaded and the total buffer size. A file that fits therefore
    // starts as kAtracAllLoaded and a larger one in a streaming state; kAtracLoading would need
    // fewer bytes loaded than the buffer holds.
    const u32 size = hleArg(c, 1);
    u32 id = 0;
    while (id < kAtracIds && contexts[id]) ++id;
    if (id == kAtracIds) return hleReturn(c, kAtracErrorNoFreeId);
    // The context is built outside the table, so a failure frees it and uses up no id.
    auto a = std::make_unique<AtracContext>();
    // A frame outside guest memory is refused here too: the id would only ever fail to decode.
    const u32 r = atracSetData(*a, buffer, size, size);
    if (r != 0) {
        logMessage(kLogWarning, "ATRAC", "sceAtracSetDataAndGetID(%08x, %u) failed: %08x", buffer,
                   size, r);
        return hleReturn(c, r);
    }
    logMessage(
        kLogInfo, "ATRAC",
        "id %d: %s %dch, %d-byte frames, samples %d..%d, loop %d..%d, data %u..%u, buffer %08x+%u, "
        "state %d, decoder '%s'",
        static_cast<int>(id), a->codec == kCodecAtrac3 ? "ATRAC3" : "ATRAC3plus", a->channels,
        a->frameBytes, a->firstSample, a->endSample, a->loopStart, a->loopEnd, a->dataStart,
        a->dataEnd, buffer, size, a->state, a->decoder->name());
    // The move comes after the log call, which still reads through a.
    contexts[id] = std::move(a);
    hleReturn(c, id);
}

void releaseId(PspContext* c) {
    AtracContext* a = contextOf(c, true);
    if (!a) return;
    const u32 id = hleArg(c, 0);
    logMessage(kLogDebug, "ATRAC", "release id %u (%llu frames decoded)", id,
               static_cast<unsigned long long>(a->framesDecoded));
    // This destroys the context that a points to, so the log line above has to come first. The id
    // can be handed out again at once.
    contexts[id].reset();
    hleReturn(c, 0);
}

void decodeData(PspContext* c, AtracContext& a) {
    const u32 outAddr = hleArg(c, 1);
    const u32 samplesAddr = hleArg(c, 2);
    const u32 finishAddr = hleArg(c, 3);
    const u32 remainAddr = hleArg(c, 4);
    if (outAddr & 1) return hleReturn(c, kAtracErrorOddOutput);
    // Room for a whole frame is required, 8192 bytes for ATRAC3plus, even when the next decode
    // would output fewer samples.
    if (outAddr != 0 && !isGuestRange(outAddr, a.outputFrameBytes()))
        return hleReturn(c, kAtracErrorShortHeader);
    // A null output address still decodes and advances the position; only the copy is left out.
    u8* out = outAddr != 0 ? guestPointer(outAddr) : nullptr;

    s32 samples = 0;
    u32 finish = 0;
    // With framesToSkip at 2 the loop runs three times: two frames are dropped and the third gives
    // samples. The first error ends it.
    u32 r = 0;
    // A damaged sample offset can leave the count negative: one frame is still decoded.
    for (s32 calls = std::max(a.framesToSkip, 0) + 1; calls > 0 && r == 0; --calls)
        r = atracDecodeFrame(a, out, samples, finish);
    if (r != 0) samples = 0;
    writeOut(samplesAddr, static_cast<u32>(samples));
    // Stored on failure too, because at the end of the data the game gets finish 1 along with
    // kAtracErrorAtEnd.
    writeOut(finishAddr, finish);
    if (r == 0) writeOut(remainAddr, static_cast<u32>(atracRemainingFrames(a)));
    // Other errors return at once; a bad frame address still goes through the wait below.
    if (r != 0 && r != kAtracErrorBadFrameAddress) return hleReturn(c, r);
    // Decoding takes time on the console; the game's audio thread relies on others running.
    if (kernel::currentThread()) kernel::waitWithTimeout(kWaitDelay, 0, kDecodeDelayUs, false);
    hleReturn(c, r);
}

void getChannel(PspContext* c, AtracContext& a) {
    writeOut(hleArg(c, 1), static_cast<u32>(a.channels));
    hleReturn(c, 0);
}

void getNextSample(PspContext* c, AtracContext& a) {
    // For example, at sample 368 of an ATRAC3plus file this is 2047 - 368 + 1 = 1680, unless the
    // file ends sooner.
    writeOut(hleArg(c, 1), static_cast<u32>(atracNextSamples(a)));
    hleReturn(c, 0);
}

void getRemainFrame(PspContext* c, AtracContext& a) {
    const u32 out = hleArg(c, 1);
    // Unlike the calls that use writeOut, this one fails when its only result cannot be stored.
    if (out == 0 || !isGuestRange(out, 4)) return hleReturn(c, kernel::kErrorIllegalAddress);
    kernel::storeGuestWord(out, static_cast<u32>(atracRemainingFrames(a)));
    hleReturn(c, 0);
}

void getSoundSample(PspContext* c, AtracContext& a) {
    const bool loop = a.loopEnd != 0;
    const u32 first = static_cast<u32>(a.firstSample);
    // Internal positions include the codec delay and the header's sample offset, so firstSample is
    // taken off. With firstSample 368 and 100000 samples, endSample is 100367 and the game gets
    // 99999, the index of the last sample.
    writeOut(hleArg(c, 1), static_cast<u32>(a.endSample) - first);
    writeOut(hleArg(c, 2), loop ? static_cast<u32>(a.loopStart) - first : 0xFFFFFFFFu);
    writeOut(hleArg(c, 3), loop ? static_cast<u32>(a.loopEnd) - first : 0xFFFFFFFFu);
    hleReturn(c, 0);
}

void getBitrate(PspContext* c, AtracContext& a) {
    // 352800 is 44100 x 8 bits; the shifts below divide by the samples per frame, 1024 or 2048.
    const s32 b = static_cast<s32>(static_cast<s64>(a.frameBytes) * 352800 / 1000);
    // An ATRAC3 frame of 384 bytes gives (135475 + 511) >> 10 = 132. ATRAC3plus rounds to a
    // multiple of 16: 744 bytes give 262483 >> 11 = 128, and (128 + 8) & ~15 = 128.
    const s32 kbps = a.codec == kCodecAtrac3 ? (b + 511) >> 10 : ((b >> 11) + 8) & ~15;
    writeOut(hleArg(c, 1), static_cast<u32>(kbps));
    hleReturn(c, 0);
}

void getLoopStatus(PspContext* c, AtracContext& a) {
    // The status stays 1 while repeats are pending or the loop end has not been passed.
    const u32 status = a.loopEnd == 0                 ? 0
                       : a.loopNum != 0               ? 1
                       : a.currentSample <= a.loopEnd ? 1
                                                      : 0;
    writeOut(hleArg(c, 1), static_cast<u32>(a.loopNum));
    writeOut(hleArg(c, 2), status);
    hleReturn(c, 0);
}

void setLoopNum(PspContext* c, AtracContext& a) {
    if (a.loopEnd <= 0) return hleReturn(c, kAtracErrorNoLoop);
    // The count is of repeats, so 2 plays the loop three times. atracDecodeFrame counts down only
    // positive values, so a negative one repeats without end.
    a.loopNum = hleSignedArg(c, 1);
    hleReturn(c, 0);
}

void getStreamDataInfo(PspContext* c, AtracContext& a) {
    const AtracStreamInfo info = atracStreamDataInfo(a);
    writeOut(hleArg(c, 1), info.writeAddr);
    writeOut(hleArg(c, 2), info.writableBytes);
    writeOut(hleArg(c, 3), info.fileOffset);
    hleReturn(c, 0);
}

void addStreamData(PspContext* c, AtracContext& a) {
    hleReturn(c, atracAddStreamData(a, hleArg(c, 1)));
}

void getBufferInfoForResetting(PspContext* c, AtracContext& a) {
    const u32 record = hleArg(c, 2);
    // The whole record of eight words is checked before the calls below can change the context.
    if (!isGuestRange(record, 32)) return hleReturn(c, kernel::kErrorIllegalAddress);
    AtracResetInfo info;
    if (u32 r = atracBufferInfoForResetting(a, hleSignedArg(c, 1), info)) return hleReturn(c, r);
    const u32 words[8] = {info.writeAddr,
                          info.writableBytes,
                          info.minimumBytes,
                          info.fileOffset,
                          a.bufferAddr,
                          0,
                          0,
                          0};
    for (u32 i = 0; i < 8; ++i) kernel::storeGuestWord(record + 4 * i, words[i]);
    const u32 primed = atracPrime(a);
    // Running out of data while priming is no failure: framesToSkip keeps what is left, and
    // decodeData works through it once data arrives.
    hleReturn(c, primed == kAtracErrorNeedData ? 0 : primed);
}

void resetPlayPosition(PspContext* c, AtracContext& a) {
    hleReturn(c, atracResetPlayPosition(a, hleSignedArg(c, 1), hleArg(c, 2)));
}

// Rows without withContext look up the id themselves: release accepts an id that has no data, and
// set-data has no id yet.
const HleFunction kSceAtrac3plusRows[] = {
    {0x2dd3e298, "sceAtracGetBufferInfoForResetting", withContext<getBufferInfoForResetting>},
    {0x644e5607, "sceAtracResetPlayPosition", withContext<resetPlayPosition>},
    {0x31668baa, "sceAtracGetChannel", withContext<getChannel>},
    {0x36faabfb, "sceAtracGetNextSample", withContext<getNextSample>},
    {0x5d268707, "sceAtracGetStreamDataInfo", withContext<getStreamDataInfo>},
    {0x61eb33f5, "sceAtracReleaseAtracID", releaseId},
    {0x6a8c3cd5, "sceAtracDecodeData", withContext<decodeData>},
    {0x7a20e7af, "sceAtracSetDataAndGetID", setDataAndGetId},
    {0x7db31251, "sceAtracAddStreamData", withContext<addStreamData>},
    {0x868120b5, "sceAtracSetLoopNum", withContext<setLoopNum>},
    {0x9ae849a7, "sceAtracGetRemainFrame", withContext<getRemainFrame>},
    {0xa2bba8be, "sceAtracGetSoundSample", withContext<getSoundSample>},
    {0xa554a158, "sceAtracGetBitrate", withContext<getBitrate>},
    {0xfaa4f89b, "sceAtracGetLoopStatus", withContext<getLoopStatus>},
};
HleModule sceAtrac3plusModule{"sceAtrac3plus", kSceAtrac3plusRows, std::size(kSceAtrac3plusRows),
                              nullptr};
// Must stay below the module, since objects in one file are initialised in order of definition.
HleRegistration sceAtrac3plusRegistration{sceAtrac3plusModule};

} // namespace

// The table keeps ownership, so the pointer is valid only until the id is released or the table is
// reset.
const AtracContext* atracContextForTesting(u32 id) {
    return id < kAtracIds ? contexts[id].get() : nullptr;
}

void resetAtracForTesting() {
    // Ids start from 0 again after this; the installed decoder factory is left as it is.
    for (auto& a : contexts) a.reset();
}

} // namespace kt2rt::media

/*
 * Serves a PSP game's movie playback calls on the host, from the packet ring through
 * demultiplexing to decoded pictures and sound. A game constructs a ring, creates a context over
 * it, has the stream header parsed, registers its streams, then loops: ringbufferPut fills the
 * ring through the game's callback, getAu pulls packets into the demultiplexer until one access
 * unit is out, and a decode call consumes that unit. Between fetch and decode the unit waits in
 * the MpegContext behind a pending flag, so each decode needs a fetch before it. Contexts live in
 * one map shared by the handlers, keyed by the handle written into the game's mpeg word. Results
 * go back through guest records and words whose addresses are checked before use.
 */
#include "runtime/media/mpeg_library.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::media {
namespace {

using kernel::isGuestRange;
using kernel::loadGuestWord;
using kernel::storeGuestWord;

constexpr u32 kRingPacketRecordBytes = 2152; // a packet and its share of the library's records
constexpr u32 kWorkAreaMinimum = 0x10000;
constexpr u32 kWorkAreaUsed = 72; // the words written at work + 48..71
constexpr u32 kHandleOffset = 48;
constexpr u32 kCallbackStackGap = 256;
constexpr u32 kAudioOutputBytes = 8192; // 2048 stereo 16-bit frames
constexpr s32 kDetailBytes = 36;
constexpr s64 kVideoFrameTicks = 3003;            // 29.97 Hz in 90 kHz ticks
// 2048 samples last 2048 * 90000 / 44100 = 4179.59 ticks, not a whole number. Keeping the factor
// 44100 in the constant lets getAu multiply by the unit count first and divide once, so the
// rounding does not add up over a long movie.
constexpr s64 kAudioFrameTicksX44100 = 184320000; // 2048 samples at 44100 Hz, times 44100
constexpr s64 kDefaultBasePts = 90000;
constexpr s32 kDefaultFrameWidth = 512;
constexpr s32 kMaxFrameWidth = 4096;
constexpr s32 kBlackWidth = 480;
constexpr s32 kBlackHeight = 272;
constexpr s32 kAllRows = 0x40000000;

constexpr u32 kWaitDelay = static_cast<u32>(kernel::WaitType::Delay);
constexpr u64 kNoAuDelayUs = 500;
constexpr u64 kAudioDecodeDelayUs = 1000;
constexpr u64 kVideoDecodeDelayUs = 3000;

// Owns every live context. The key is the handle, work area + 48, and deleteHandlesUnder needs the
// ordering of std::map to find neighbouring work areas by address.
std::map<u32, std::unique_ptr<MpegContext>> contexts;

// Decoding takes time on the console; the game's other threads rely on running meanwhile.
void guestDelay(u64 us) {
    // With no current guest thread there is nothing to put to sleep, so the delay is skipped.
    if (kernel::currentThread()) kernel::waitWithTimeout(kWaitDelay, 0, us, false);
}

bool isWord(u32 address) { return isGuestRange(address, 4); }

// An output word stored only when its address is usable.
void writeOut(u32 address, u32 value) {
    if (isWord(address)) storeGuestWord(address, value);
}

// The context whose handle the game's mpeg word holds, or null.
MpegContext* findContext(u32 mpeg) {
    if (!isWord(mpeg)) return nullptr;
    // The game passes the address of its mpeg word, not the handle itself. The word is read again
    // on every call, so one that was overwritten, or whose handle has been deleted, finds nothing.
    auto it = contexts.find(loadGuestWord(mpeg));
    return it == contexts.end() ? nullptr : it->second.get();
}

// Handlers that need a context: without one the result is kMpegErrorNoContext.
template <void (*Body)(PspContext*, MpegContext&)>
void withContext(PspContext* c) {
    // Body is a template argument, so each instance is a plain function taking only PspContext and
    // fits in the function table.
    if (MpegContext* m = findContext(hleArg(c, 0))) return Body(c, *m);
    hleReturn(c, kMpegErrorNoContext);
}

// Stores the six words of an au record: pts, dts, buffer, size. Each 64-bit time goes high word
// first, so 90000 is stored as 0 then 0x15F90, and -1 as two words of 0xFFFFFFFF. The caller must
// have checked the record's range.
void writeAu(u32 au, s64 pts, s64 dts, u32 esBuffer, u32 size) {
    const u32 words[6] = {static_cast<u32>(static_cast<u64>(pts) >> 32),
                          static_cast<u32>(pts),
                          static_cast<u32>(static_cast<u64>(dts) >> 32),
                          static_cast<u32>(dts),
                          esBuffer,
                          size};
    for (u32 i = 0; i < 6; ++i) storeGuestWord(au + 4 * i, words[i]);
}

// Replaces the pts alone; dts, buffer and size stay as getAu left them.
void writeAuPts(u32 au, s64 pts) {
    storeGuestWord(au, static_cast<u32>(static_cast<u64>(pts) >> 32));
    storeGuestWord(au + 4, static_cast<u32>(pts));
}

// The stride of a decode: the call's width, else the one given at create, else 512.
s32 decodeStride(const MpegContext& m, s32 frameWidth) {
    const auto usable = [](s32 w) { return w > 0 && w <= kMaxFrameWidth; };
    // A width counts only from 1 to 4096. With 0 passed here and 480 given at create the stride is
    // 480; with both out of range it is 512. The result is therefore positive, as writeFrame's
    // size calculation expects.
    if (usable(frameWidth)) return frameWidth;
    return usable(m.width) ? m.width : kDefaultFrameWidth;
}

// Converts the picture into the game's frame buffer at dest, whose every byte must be guest
// memory: rows of frameWidth pixels, as many as the picture has.
bool writeFrame(const MpegContext& m, const H264Frame& picture, u32 dest, s32 frameWidth) {
    // Worked out in 64 bits so that a large picture cannot wrap to a small size and pass the range
    // check. Format 3 takes 4 bytes a pixel, the others 2: 272 rows of 512 pixels in format 3 need
    // 557056 bytes. An empty picture gives 0 and is refused.
    const u64 bytes =
        u64(m.pixelFormat == 3 ? 4 : 2) * u64(std::max(picture.height, 0)) * u64(frameWidth);
    if (bytes == 0 || bytes > std::numeric_limits<u32>::max() ||
        !isGuestRange(dest, static_cast<u32>(bytes))) {
        logMessage(kLogWarning, "MPEG", "frame buffer %08x (+%llu) is not valid guest memory", dest,
                   static_cast<unsigned long long>(bytes));
        return false;
    }
    convertNv12ToGuest(picture, guestPointer(dest), frameWidth, m.pixelFormat, kAllRows);
    return true;
}

// Builds an NV12 picture in video black, luma 16 and chroma 128. Sizes are rounded down to even
// because chroma has half the resolution both ways. At 480x272 that is 130560 luma bytes followed
// by 65280 chroma bytes; the whole buffer is filled with 128 first and the luma part then
// overwritten.
H264Frame blackPicture(const MpegContext& m) {
    H264Frame f;
    f.width = m.frameWidth > 0 ? m.frameWidth & ~1 : kBlackWidth;
    f.height = m.frameHeight > 0 ? m.frameHeight & ~1 : kBlackHeight;
    f.stride = f.width;
    const size_t luma = size_t(f.width) * size_t(f.height);
    f.data.assign(luma + luma / 2, 128);
    std::fill_n(f.data.begin(), luma, u8{16});
    return f;
}

// Uses the same bytes per packet that ringbufferConstruct checks against, so an area of the size
// returned here is accepted there: 100 packets give 215200 bytes.
void ringbufferQueryMemSize(PspContext* c) { hleReturn(c, hleArg(c, 0) * kRingPacketRecordBytes); }

void queryMemSize(PspContext* c) { hleReturn(c, kWorkAreaMinimum); }

void ringbufferConstruct(PspContext* c) {
    const u32 ring = hleArg(c, 0);
    const u32 packets = hleArg(c, 1);
    const u32 data = hleArg(c, 2);
    const s32 size = hleSignedArg(c, 3);
    const u32 callback = hleArg(c, 4);
    const u32 argument = hleArg(c, 5);
    if (!isGuestRange(ring, kMpegRingRecordBytes))
        return hleReturn(c, kernel::kErrorIllegalAddress);
    // The product is taken in 64 bits: 0x200000 packets need 4513071104 bytes, which in 32 bits
    // would wrap to 218103808 and seem to fit.
    const u64 needed = u64(packets) * kRingPacketRecordBytes;
    if (size < 0 || u64(size) < needed) {
        logMessage(kLogWarning, "MPEG", "RingbufferConstruct: %u packets do not fit %u bytes",
                   packets, static_cast<u32>(size));
        return hleReturn(c, kMpegErrorTooSmall);
    }
    // Zeroing leaves the read index, write index and filled count at 0, an empty ring, and the
    // link to an mpeg word at 0 until create sets it.
    std::memset(guestPointer(ring), 0, kMpegRingRecordBytes);
    storeGuestWord(ring + kRingPackets, packets);
    storeGuestWord(ring + kRingPacketSize, kMpegPacketBytes);
    storeGuestWord(ring + kRingData, data);
    storeGuestWord(ring + kRingCallback, callback);
    storeGuestWord(ring + kRingArgument, argument);
    storeGuestWord(ring + kRingDataEnd, data + packets * kMpegPacketBytes);
    // Keeps the caller's global pointer, because the read callback is later run from ringbufferPut
    // and must find its own module's globals.
    storeGuestWord(ring + kRingGp, c->r[28]);
    logMessage(kLogDebug, "MPEG",
               "RingbufferConstruct(%08x, %u packets, data %08x, cb %08x arg %08x)", ring, packets,
               data, callback, argument);
    hleReturn(c, 0);
}

void ringbufferAvailableSize(PspContext* c) {
    const u32 ring = hleArg(c, 0);
    if (!isGuestRange(ring, kMpegRingRecordBytes))
        return hleReturn(c, kernel::kErrorIllegalAddress);
    hleReturn(c, loadGuestWord(ring + kRingPackets) - loadGuestWord(ring + kRingFilled));
}

// Has the game's read callback fill free packets, at most to the end of the packet area per call.
void ringbufferPut(PspContext* c) {
    const u32 ring = hleArg(c, 0);
    if (!isGuestRange(ring, kMpegRingRecordBytes)) return hleReturn(c, kMpegErrorBadAddress);
    // A capacity of zero or less is turned away before the loop, which divides by it. The counts
    // are held as s64 so that the subtraction and std::min work on signed values of one type.
    const s64 capacity = static_cast<s32>(loadGuestWord(ring + kRingPackets));
    if (capacity <= 0) return hleReturn(c, kMpegErrorNoContext);
    const s64 filled = static_cast<s32>(loadGuestWord(ring + kRingFilled));
    // The smallest of the two limits the game passes and the free space. With 100 packets, 90 of
    // them filled, and limits of 32 and 32, n is 10; a full ring gives 0 and the callback is not
    // run.
    s64 n = std::min({s64(hleSignedArg(c, 1)), s64(hleSignedArg(c, 2)), capacity - filled});
    if (n <= 0) return hleReturn(c, 0);
    const u32 callback = loadGuestWord(ring + kRingCallback);
    if (callback == 0) {
        logMessage(kLogWarning, "MPEG", "RingbufferPut without a callback");
        return hleReturn(c, 0);
    }
    // The callback runs on the calling thread's stack, 256 bytes below its stack pointer and
    // rounded down to 16, so its frame does not overlap the caller's.
    const u32 sp = (c->r[29] - kCallbackStackGap) & ~15u;
    const u32 gp = loadGuestWord(ring + kRingGp) != 0 ? loadGuestWord(ring + kRingGp) : c->r[28];
    const u32 argument = loadGuestWord(ring + kRingArgument);
    s64 total = 0;
    for (;;) {
        // The ring record is read afresh on each pass, since the callback is guest code and may
        // have changed it. A chunk stops at the end of the packet area: with capacity 100, write
        // index 90 and n = 32, the first pass asks for 10 packets at index 90 and the second for
        // 22 at index 0.
        const u32 w = loadGuestWord(ring + kRingWriteIndex) % static_cast<u32>(capacity);
        const s64 chunk = std::min(capacity - w, n);
        const u64 dest = u64(loadGuestWord(ring + kRingData)) + u64(w) * kMpegPacketBytes;
        const u64 bytes = u64(chunk) * kMpegPacketBytes;
        // The callback writes wherever it is told: the packets must lie in guest memory.
        if (dest + bytes > (u64(1) << 32) ||
            !isGuestRange(static_cast<u32>(dest), static_cast<u32>(bytes))) {
            logMessage(kLogWarning, "MPEG",
                       "ringbuffer packets at %08llx (+%llu) are not valid guest memory",
                       static_cast<unsigned long long>(dest),
                       static_cast<unsigned long long>(bytes));
            // An error code is returned only when nothing was added. After a first successful
            // chunk the loop ends instead, and the game gets the count of packets already in the
            // ring. A negative callback result below is treated the same way.
            if (total == 0) return hleReturn(c, kMpegErrorBadAddress);
            break;
        }
        const s32 r = static_cast<s32>(callGuest(
            callback, sp, gp, {static_cast<u32>(dest), static_cast<u32>(chunk), argument}));
        if (r < 0) {
            logMessage(kLogWarning, "MPEG", "ringbuffer read callback returned %08x",
                       static_cast<u32>(r));
            if (total == 0) return hleReturn(c, static_cast<u32>(r));
            break;
        }
        // The callback answers in packets. An answer above the request is cut to the chunk, so the
        // write index cannot step past the packet area and the filled count cannot grow by more
        // than was asked for.
        const s64 got = std::min(chunk, s64(r));
        if (got == 0) break;
        storeGuestWord(ring + kRingWriteIndex, static_cast<u32>((w + got) % capacity));
        // The filled count is loaded again after the callback rather than taken from before it, so
        // a change made while the callback ran is kept.
        storeGuestWord(ring + kRingFilled,
                       loadGuestWord(ring + kRingFilled) + static_cast<u32>(got));
        total += got;
        // A short chunk means the callback had no more to give for now, so it is not asked again
        // in this call.
        if (got < chunk) break;
        n -= got;
        if (n <= 0) break;
    }
    hleReturn(c, static_cast<u32>(total));
}

// The console's library keeps its state in the first kWorkAreaMinimum bytes of the work area,
// whatever size the game gives, so two live handles never share those bytes. A create over the
// work area of a live handle (a game that takes each movie's work area afresh from its heap and
// never deletes the last) ends that handle as a delete would, decoders and all; otherwise every
// such movie would keep a decoder of its own for the rest of the run.
void deleteHandlesUnder(u32 work) {
    // Two areas of 0x10000 bytes overlap exactly when their handles lie less than 0x10000 apart.
    // For work 0x08900000 the new handle is 0x08900030, and live handles from 0x088F0031 to
    // 0x0891002F are ended. The sums are 64-bit and the lower end stops at 0, so neither end
    // wraps.
    const u64 first = u64(work) + kHandleOffset;
    auto it = contexts.lower_bound(
        static_cast<u32>(first > kWorkAreaMinimum - 1 ? first - (kWorkAreaMinimum - 1) : 0));
    while (it != contexts.end() && u64(it->first) < first + kWorkAreaMinimum) {
        const MpegContext& m = *it->second;
        logMessage(
            kLogWarning, "MPEG",
            "sceMpegCreate(work %08x) over the work area of live handle %08x: that handle is "
            "deleted (%d video AUs, %d frames shown, %d audio AUs)",
            work, m.handle, m.videoAus, m.framesDecoded, m.audioAus);
        // m refers into the entry erased here, which is why its counts are logged first. erase
        // returns the next entry, keeping the loop valid.
        it = contexts.erase(it);
    }
}

void create(PspContext* c) {
    const u32 mpeg = hleArg(c, 0);
    const u32 work = hleArg(c, 1);
    const u32 size = hleArg(c, 2);
    const u32 ring = hleArg(c, 3);
    const u32 width = hleArg(c, 4);
    if (!isWord(mpeg) || !isGuestRange(work, kWorkAreaUsed))
        return hleReturn(c, kMpegErrorBadAddress);
    if (size < kWorkAreaMinimum) return hleReturn(c, kMpegErrorTooSmall);
    // An unusable ring address does not fail the create. The context then holds 0 for its ring,
    // which flushAllStream tests before writing to the record.
    const bool ringValid = isGuestRange(ring, kMpegRingRecordBytes);
    const u32 handle = work + kHandleOffset;
    static constexpr char kTag[12] = {'L', 'I', 'B', 'M', 'P', 'E', 'G', 0, '0', '0', '1', 0};
    std::memcpy(guestPointer(handle), kTag, sizeof kTag);
    storeGuestWord(handle + 12, 0xFFFFFFFF);
    storeGuestWord(handle + 16, ring);
    storeGuestWord(handle + 20, ringValid ? loadGuestWord(ring + kRingDataEnd) : 0);
    // This is the word findContext reads back on later calls.
    storeGuestWord(mpeg, handle);
    if (ringValid) storeGuestWord(ring + kRingMpeg, mpeg);

    auto m = std::make_unique<MpegContext>();
    m->mpeg = mpeg;
    m->handle = handle;
    m->ringbuffer = ringValid ? ring : 0;
    m->width = static_cast<s32>(width);
    logMessage(kLogInfo, "MPEG", "sceMpegCreate(mpeg %08x, work %08x+%x, ring %08x, width %u)",
               mpeg, work, size, ring, width);
    // Has to run before the new context is stored. The same work area gives the same handle, so
    // the other way round the new entry would fall in the range and be deleted at once.
    deleteHandlesUnder(work);
    contexts[handle] = std::move(m);
    hleReturn(c, 0);
}

void destroy(PspContext* c, MpegContext& m) {
    logMessage(kLogInfo, "MPEG", "sceMpegDelete: %d video AUs, %d frames shown, %d audio AUs",
               m.videoAus, m.framesDecoded, m.audioAus);
    // Destroys m, so nothing may use it after this line. The game's mpeg word is left as it is,
    // and calls through it get kMpegErrorNoContext unless a later create brings the same handle
    // back.
    contexts.erase(m.handle);
    hleReturn(c, 0);
}

// The header at buffer, read no further than guest memory goes; false when buffer is not in it.
bool readPsmfHeader(u32 buffer, PsmfHeader& out) {
    const u32 length = clampGuestLength(buffer, kMpegPacketBytes);
    if (buffer == 0 || length == 0) return false;
    parsePsmfHeader(guestPointer(buffer), length, out);
    return true;
}

void queryStreamOffset(PspContext* c, MpegContext& m) {
    const u32 buffer = hleArg(c, 1);
    const u32 offsetOut = hleArg(c, 2);
    PsmfHeader h;
    if (!isWord(offsetOut) || !readPsmfHeader(buffer, h)) return hleReturn(c, kMpegErrorBadAddress);
    // The data must start on a packet boundary after the header. On a refusal the game's offset
    // word is set to 0 and the context keeps its previous header and streams.
    if (h.magic != kPsmfMagic || h.dataOffset == 0 || h.dataOffset % kMpegPacketBytes != 0) {
        storeGuestWord(offsetOut, 0);
        return hleReturn(c, kMpegErrorNoContext);
    }
    if (h.versionIndex < 0) {
        storeGuestWord(offsetOut, 0);
        return hleReturn(c, kMpegErrorBadVersion);
    }
    // The header outlives this call: getAu takes its first pts as the base for units without a
    // timestamp, and the frame size is what blackPicture uses until a decoded picture replaces it.
    m.psmf = h;
    m.psmfParsed = true;
    m.frameWidth = h.width;
    m.frameHeight = h.height;
    resetMpegStreams(m, true);
    char version[4];
    // The version is four characters without a terminator, hence the copy and the %.4s below.
    std::memcpy(version, &h.version, 4);
    logMessage(kLogInfo, "MPEG", "movie: PSMF %.4s, data at 0x%x, %u bytes, %dx%d, %.2fs", version,
               h.dataOffset, h.dataSize, h.width, h.height,
               static_cast<double>(h.lastPts - h.firstPts) / 90000.0);
    storeGuestWord(offsetOut, h.dataOffset);
    hleReturn(c, 0);
}

void queryStreamSize(PspContext* c) {
    const u32 buffer = hleArg(c, 0);
    const u32 sizeOut = hleArg(c, 1);
    PsmfHeader h;
    if (!isWord(sizeOut) || !readPsmfHeader(buffer, h)) return hleReturn(c, kMpegErrorBadAddress);
    // Needs no context and remembers nothing; the header is parsed again from the game's buffer. A
    // data offset of 0 passes here, unlike in queryStreamOffset.
    if (h.magic != kPsmfMagic || h.dataOffset % kMpegPacketBytes != 0) {
        storeGuestWord(sizeOut, 0);
        return hleReturn(c, kMpegErrorNoContext);
    }
    storeGuestWord(sizeOut, h.dataSize);
    hleReturn(c, 0);
}

void registStream(PspContext* c) {
    MpegContext* m = findContext(hleArg(c, 0));
    const s32 type = hleSignedArg(c, 1);
    const s32 channel = hleSignedArg(c, 2);
    // The lookup is done here rather than by withContext because the game expects a stream id, and
    // 0 stands for none.
    if (!m) return hleReturn(c, 0);
    switch (type) {
    case kMpegStreamAvc:
    case kMpegStreamAtrac:
    case kMpegStreamAtracAlt:
        selectMpegStream(*m, {type, channel});
        break;
    // These types still get an id, so the game can carry on and unregister them later; isStreamOf
    // keeps them from being fetched as video or audio. Types outside the switch get 0 and no
    // entry.
    case kMpegStreamPcm:
    case kMpegStreamData:
        logMessage(kLogWarning, "MPEG", "stream type %d not supported (ignored)", type);
        break;
    default:
        return hleReturn(c, 0);
    }
    // Ids are handles into m.streams shaped like addresses in the work area, but no guest memory
    // is written for them. The third registration has counter 2 and gets handle + 320; after 64
    // registrations the ids start again at handle + 256.
    const u32 id = m->handle + 256 + 32 * static_cast<u32>(m->streamCounter & 63);
    ++m->streamCounter;
    m->streams[id] = {type, channel};
    hleReturn(c, id);
}

void unRegistStream(PspContext* c, MpegContext& m) {
    auto it = m.streams.find(hleArg(c, 1));
    if (it != m.streams.end()) {
        switch (it->second.type) {
        case kMpegStreamAvc:
            m.demux.videoStreamId = -1;
            // The fetched unit goes with its stream: a video decode after this reports
            // kMpegErrorNotFetched, and atracDecode gives silence. An id that is not registered
            // changes nothing and still returns 0.
            m.avcAuPending = false;
            break;
        case kMpegStreamAtrac:
        case kMpegStreamAtracAlt:
            m.demux.audioChannel = -1;
            m.atracAuPending = false;
            break;
        default:
            break;
        }
        m.streams.erase(it);
    }
    hleReturn(c, 0);
}

void mallocAvcEsBuf(PspContext* c) {
    MpegContext* m = findContext(hleArg(c, 0));
    if (!m) return hleReturn(c, 0);
    // The buffers are only two numbered slots, 1 and 2, with no guest memory behind the numbers
    // here. 0 means that both are taken or that there is no context, so the result cannot be an
    // error code.
    for (u32 i = 0; i < 2; ++i) {
        if (!m->esBufUsed[i]) {
            m->esBufUsed[i] = true;
            return hleReturn(c, i + 1);
        }
    }
    hleReturn(c, 0);
}

void freeAvcEsBuf(PspContext* c, MpegContext& m) {
    const u32 es = hleArg(c, 1);
    if (es == 0) return hleReturn(c, kMpegErrorNoContext);
    if (es == 1 || es == 2) m.esBufUsed[es - 1] = false;
    hleReturn(c, 0);
}

void initAu(PspContext* c, MpegContext& m) {
    const u32 es = hleArg(c, 1);
    const u32 au = hleArg(c, 2);
    if (!isGuestRange(au, kMpegAuRecordBytes)) return hleReturn(c, kMpegErrorBadAddress);
    // The buffer value tells video from audio. Slot 1 or 2, if allocated, makes a video record
    // with both times 0; anything else makes an audio record with dts -1 and size 2112. getAu
    // later carries the buffer value over unchanged, so it has to be set here first.
    if ((es == 1 || es == 2) && m.esBufUsed[es - 1]) writeAu(au, 0, 0, es, kMpegPacketBytes);
    else writeAu(au, 0, -1, es, 2112);
    hleReturn(c, 0);
}

void queryAtracEsSize(PspContext* c, MpegContext&) {
    const u32 esSizeOut = hleArg(c, 1);
    const u32 outSizeOut = hleArg(c, 2);
    if (!isWord(esSizeOut) || !isWord(outSizeOut)) return hleReturn(c, kMpegErrorBadAddress);
    storeGuestWord(esSizeOut, 2112);
    // Matches what atracDecode writes on each call.
    storeGuestWord(outSizeOut, kAudioOutputBytes);
    hleReturn(c, 0);
}

void flushAllStream(PspContext* c, MpegContext& m) {
    logMessage(kLogDebug, "MPEG", "sceMpegFlushAllStream after %d video AUs / %d audio AUs",
               m.videoAus, m.audioAus);
    resetMpegStreams(m, false);
    // Emptying the ring must go along with the demultiplexer reset, or packets from before the
    // flush would be read after it. Capacity, data area and callback stay, so the game can go
    // straight on with ringbufferPut.
    if (m.ringbuffer != 0) {
        storeGuestWord(m.ringbuffer + kRingReadIndex, 0);
        storeGuestWord(m.ringbuffer + kRingWriteIndex, 0);
        storeGuestWord(m.ringbuffer + kRingFilled, 0);
    }
    hleReturn(c, 0);
}

// What differs between fetching a video and an audio access unit.
struct AuKind {
    bool (PsDemuxer::*next)(EsAccessUnit&);
    bool video;
};

bool isStreamOf(const MpegContext& m, u32 id, bool video) {
    auto it = m.streams.find(id);
    if (it == m.streams.end()) return false;
    const s32 t = it->second.type;
    return video ? t == kMpegStreamAvc : (t == kMpegStreamAtrac || t == kMpegStreamAtracAlt);
}

// The next access unit of one stream into the game's au record, pulling ringbuffer packets until
// the demultiplexer has one (at most kMpegPacketsPerFetch of them).
void getAu(PspContext* c, MpegContext& m, const AuKind& kind) {
    const u32 au = hleArg(c, 2);
    const u32 attrOut = hleArg(c, 3);
    if (!isStreamOf(m, hleArg(c, 1), kind.video)) return hleReturn(c, kMpegErrorNoContext);
    if (!isGuestRange(au, kMpegAuRecordBytes)) return hleReturn(c, kMpegErrorBadAddress);
    if (kind.video) {
        // A unit the game skipped is still decoded: later pictures refer to it.
        if (m.avcAuPending && ensureH264Decoder(m)) {
            m.h264.decode(m.avcAu.data.data(), m.avcAu.data.size(), m.avcAu.pts);
            H264Frame dropped;
            // The pictures are drained and dropped, or the next decodePicture would pop one of
            // them in place of its own.
            while (m.h264.popFrame(dropped)) {
            }
        }
        m.avcAuPending = false;
    } else {
        m.atracAuPending = false;
    }
    // Read before anything is stored in the record. The buffer and size words survive a fetch at
    // the end of the stream, and the buffer word survives a successful one.
    const u32 oldPtsHigh = loadGuestWord(au), oldPtsLow = loadGuestWord(au + 4);
    const u32 oldEs = loadGuestWord(au + 16), oldSize = loadGuestWord(au + 20);

    EsAccessUnit& unit = kind.video ? m.avcAu : m.atracAu;
    // Fetched into a local, so the context's unit is replaced only when a new one has really come
    // out.
    EsAccessUnit next;
    u32 pulled = 0;
    // The demultiplexer is asked before each pull, so a unit already complete costs no packet. A
    // pull may also feed the other stream, whose units wait in the demultiplexer for their own
    // fetch.
    while (!(m.demux.*kind.next)(next)) {
        if (pulled == kMpegPacketsPerFetch) {
            guestDelay(kNoAuDelayUs);
            return hleReturn(c, kMpegErrorNoAu);
        }
        if (pullMpegPacket(m)) {
            ++pulled;
            continue;
        }
        // No packet and ended set is the end of the movie: the record gets a dts of -1 and keeps
        // its other words, and the end is logged once per stream. Without ended the ring has
        // merely run dry, the record is untouched, and a later call can succeed.
        if (m.demux.ended) {
            bool& logged = kind.video ? m.videoEndLogged : m.audioEndLogged;
            if (!logged)
                logMessage(kLogInfo, "MPEG", "%s stream end after %d AUs",
                           kind.video ? "video" : "audio", kind.video ? m.videoAus : m.audioAus);
            logged = true;
            const u32 words[6] = {oldPtsHigh, oldPtsLow, 0xFFFFFFFF, 0xFFFFFFFF, oldEs, oldSize};
            for (u32 i = 0; i < 6; ++i) storeGuestWord(au + 4 * i, words[i]);
        }
        // A game may poll in a loop; sleeping here gives the thread that refills the ring a chance
        // to run.
        guestDelay(kNoAuDelayUs);
        return hleReturn(c, kMpegErrorNoAu);
    }
    unit = std::move(next);
    const s64 base = m.psmfParsed ? m.psmf.firstPts : kDefaultBasePts;
    s64 dts = unit.dts;
    if (kind.video) {
        m.avcAuPending = true;
        // A unit without a pts gets one from its position, counted before the increment below.
        // From base 90000 the third video unit (videoAus = 2) gets 96006, with a dts one frame
        // earlier at 93003 if it has none; the third audio unit gets 90000 + 8359 = 98359, used
        // for both times.
        if (unit.pts < 0) unit.pts = base + s64(m.videoAus) * kVideoFrameTicks;
        if (dts < 0) dts = unit.pts - kVideoFrameTicks;
        ++m.videoAus;
    } else {
        m.atracAuPending = true;
        if (unit.pts < 0) unit.pts = base + s64(m.audioAus) * kAudioFrameTicksX44100 / 44100;
        if (dts < 0) dts = unit.pts;
        ++m.audioAus;
    }
    writeAu(au, unit.pts, dts, oldEs, static_cast<u32>(unit.size));
    if (attrOut != 0) writeOut(attrOut, kind.video ? 1 : 0);
    hleReturn(c, 0);
}

void getAvcAu(PspContext* c, MpegContext& m) { getAu(c, m, {&PsDemuxer::nextAvcAu, true}); }

void getAtracAu(PspContext* c, MpegContext& m) { getAu(c, m, {&PsDemuxer::nextAtracAu, false}); }

void avcDecodeMode(PspContext* c, MpegContext& m) {
    const u32 record = hleArg(c, 1);
    if (!isGuestRange(record, 8)) return hleReturn(c, kMpegErrorBadAddress);
    const u32 format = loadGuestWord(record + 4);
    // Checked before either field is set, so a refused call leaves the previous mode and format in
    // force.
    if (format > 3) return hleReturn(c, kMpegErrorBadPixelFormat);
    m.decodeMode = static_cast<s32>(loadGuestWord(record));
    m.pixelFormat = static_cast<s32>(format);
    hleReturn(c, 0);
}

// Decodes the fetched video unit and takes one picture; dest (the frame buffer, or 0 for none)
// receives it. True when the call counts a picture.
bool decodePicture(MpegContext& m, u32 dest, s32 stride, bool pixels) {
    if (ensureH264Decoder(m)) {
        // A failed decode is logged but does not end the call, since the decoder may still hand
        // out an earlier picture.
        if (!m.h264.decode(m.avcAu.data.data(), m.avcAu.data.size(), m.avcAu.pts) && pixels)
            logMessage(kLogWarning, "MPEG", "AU %d: %s", m.videoAus, m.h264.lastError.c_str());
        H264Frame picture;
        // A decoder can take a unit and give nothing back yet, because pictures may leave it in a
        // different order from their units. The call then counts no picture.
        if (!m.h264.popFrame(picture)) return false;
        m.frameWidth = picture.width;
        m.frameHeight = picture.height;
        // The picture may belong to an earlier unit than the one just fed, so its own pts is
        // preferred and the unit's is only the fallback.
        m.lastFramePts = picture.pts >= 0 ? picture.pts : m.avcAu.pts;
        // When pixels are wanted, a frame buffer outside guest memory makes the picture not count,
        // although the decoder has already given it up.
        return !pixels || writeFrame(m, picture, dest, stride);
    }
    // Without a decoder the movie goes on in black, with its sound and timing.
    if (pixels) writeFrame(m, blackPicture(m), dest, stride);
    m.lastFramePts = m.avcAu.pts;
    return true;
}

// The body of both picture decodes; au and initOut are checked guest words.
void finishDecode(PspContext* c, MpegContext& m, u32 au, u32 initOut, u32 dest, s32 stride,
                  bool pixels) {
    if (!m.avcAuPending) {
        storeGuestWord(initOut, 0);
        m.lastFrameValid = 0;
        return hleReturn(c, kMpegErrorNotFetched);
    }
    // Cleared before decoding, so a unit goes to the decoder once: a second decode call reports
    // kMpegErrorNotFetched, and the next getAu does not feed it again as skipped.
    m.avcAuPending = false;
    if (decodePicture(m, dest, stride, pixels)) {
        ++m.framesDecoded;
        // The au record now carries the time of the picture delivered, which can differ from that
        // of the unit fetched.
        writeAuPts(au, m.lastFramePts);
        m.lastFrameValid = 1;
        storeGuestWord(initOut, 1);
    } else {
        m.lastFrameValid = 0;
        storeGuestWord(initOut, 0);
    }
    guestDelay(kVideoDecodeDelayUs);
    // Success is reported even when no picture came out; the game learns that from the word at
    // initOut.
    hleReturn(c, 0);
}

void avcDecode(PspContext* c, MpegContext& m) {
    const u32 au = hleArg(c, 1);
    const u32 bufferPtr = hleArg(c, 3);
    const u32 initOut = hleArg(c, 4);
    if (!isGuestRange(au, kMpegAuRecordBytes) || !isWord(bufferPtr) || !isWord(initOut))
        return hleReturn(c, kMpegErrorBadAddress);
    const s32 stride = decodeStride(m, hleSignedArg(c, 2));
    // The argument is the address of a word that holds the frame buffer's address, so it is loaded
    // once more here.
    finishDecode(c, m, au, initOut, loadGuestWord(bufferPtr), stride, true);
}

void avcDecodeYCbCr(PspContext* c, MpegContext& m) {
    const u32 au = hleArg(c, 1);
    const u32 initOut = hleArg(c, 3);
    if (!isGuestRange(au, kMpegAuRecordBytes) || !isWord(initOut))
        return hleReturn(c, kMpegErrorBadAddress);
    // Nothing is drawn, but units are still decoded and counted and their times reported, so the
    // game's playback loop keeps moving.
    finishDecode(c, m, au, initOut, 0, 0, false);
}

// Drains the decoder's last picture into dest (0 with pixels false: taken, not drawn); true
// when one counted.
bool stopDecoding(MpegContext& m, u32 dest, s32 stride, bool pixels) {
    if (!m.h264.isOpen()) return false;
    // Must come before popFrame: it tells the decoder no more units follow, so a picture it was
    // holding back can come out.
    m.h264.endOfStream();
    H264Frame picture;
    bool shown = m.h264.popFrame(picture) && (!pixels || writeFrame(m, picture, dest, stride));
    if (shown) ++m.framesDecoded;
    // Only one picture is taken; the flush drops whatever else the decoder holds so that it cannot
    // appear after a restart.
    m.h264.flush();
    return shown;
}

void avcDecodeStop(PspContext* c, MpegContext& m) {
    const u32 bufferPtr = hleArg(c, 2);
    const u32 statusOut = hleArg(c, 3);
    if (!isWord(bufferPtr) || !isWord(statusOut)) return hleReturn(c, kMpegErrorBadAddress);
    const bool shown =
        stopDecoding(m, loadGuestWord(bufferPtr), decodeStride(m, hleSignedArg(c, 1)), true);
    storeGuestWord(statusOut, shown ? 1 : 0);
    logMessage(kLogInfo, "MPEG", "sceMpegAvcDecodeStop: %d frames shown (last frame %s)",
               m.framesDecoded, shown ? "flushed" : "none");
    hleReturn(c, 0);
}

void avcDecodeStopYCbCr(PspContext* c, MpegContext& m) {
    const u32 buffer = hleArg(c, 1);
    const u32 statusOut = hleArg(c, 2);
    // The buffer is checked, but nothing is written to it.
    if (!isGuestRange(buffer, 1) || !isWord(statusOut)) return hleReturn(c, kMpegErrorBadAddress);
    const bool shown = stopDecoding(m, 0, 0, false);
    storeGuestWord(statusOut, shown ? 1 : 0);
    logMessage(kLogInfo, "MPEG", "sceMpegAvcDecodeStopYCbCr: %d frames decoded (last frame %s)",
               m.framesDecoded, shown ? "flushed" : "none");
    hleReturn(c, 0);
}

void avcDecodeDetail(PspContext* c, MpegContext& m) {
    const u32 detail = hleArg(c, 1);
    if (!isGuestRange(detail, kDetailBytes)) return hleReturn(c, kMpegErrorBadAddress);
    // The count of pictures lies at +4, width and height at +8 and +12, and whether the last
    // decode gave a picture at +32. Nine words make up the 36 bytes checked above.
    const u32 words[9] = {1,
                          static_cast<u32>(m.framesDecoded),
                          static_cast<u32>(m.frameWidth),
                          static_cast<u32>(m.frameHeight),
                          0,
                          0,
                          0,
                          0,
                          static_cast<u32>(m.lastFrameValid)};
    for (u32 i = 0; i < 9; ++i) storeGuestWord(detail + 4 * i, words[i]);
    hleReturn(c, 0);
}

void avcDecodeFlush(PspContext* c, MpegContext& m) {
    if (m.h264.isOpen()) m.h264.flush();
    // A unit fetched before the flush must be fetched anew. The ring and the demultiplexer are
    // left alone, unlike in flushAllStream.
    m.avcAuPending = false;
    hleReturn(c, 0);
}

void atracDecode(PspContext* c, MpegContext& m) {
    const u32 buffer = hleArg(c, 2);
    if (!isGuestRange(buffer, kAudioOutputBytes)) return hleReturn(c, kMpegErrorBadAddress);
    u8* out = guestPointer(buffer);
    if (m.atracAuPending) {
        const EsAccessUnit& unit = m.atracAu;
        const s32 frameBytes = static_cast<s32>(unit.data.size());
        // The decoder is kept from unit to unit, since each ATRAC3plus frame builds on the state
        // left by the one before, and is rebuilt only when the frame size changes.
        if (!m.atrac || m.atrac->frameBytes != frameBytes) {
            AtracCodecParams p;
            p.codec = kCodecAtrac3Plus;
            // Bits 2 to 4 of this header byte hold the channel setting; 1 there means mono and any
            // other value is played as stereo. For example 0x28 & 0x1C is 8, so 2 channels.
            p.channels = (unit.header[2] & 0x1C) == 4 ? 1 : 2;
            p.sampleRate = 44100;
            p.frameBytes = frameBytes;
            p.extraData.assign(unit.header.begin(), unit.header.end());
            m.atrac = createAtracDecoder(p);
            logMessage(kLogInfo, "MPEG",
                       "movie audio: ATRAC3plus %d ch, %d-byte frames, decoder '%s'", p.channels,
                       frameBytes, m.atrac->name());
        }
        // Decoded on the host side first: the game's buffer need not be aligned for 16-bit stores.
        std::vector<s16> pcm(kAudioOutputBytes / 2);
        // The vector holds 4096 samples, 2048 for each of two channels, and starts at zero, so
        // whatever the decoder does not fill is copied out as silence.
        m.atrac->decode(unit.data.data(), unit.data.size(), pcm.data(), 2);
        std::memcpy(out, pcm.data(), kAudioOutputBytes);
        m.atracAuPending = false;
    } else {
        // Without a fetched unit the game gets a full buffer of silence and a result of 0, not an
        // error.
        std::memset(out, 0, kAudioOutputBytes);
    }
    guestDelay(kAudioDecodeDelayUs);
    hleReturn(c, 0);
}

void avcQueryYCbCrSize(PspContext* c) {
    const u32 width = hleArg(c, 2);
    const u32 height = hleArg(c, 3);
    const u32 sizeOut = hleArg(c, 4);
    if (width % 16 != 0 || height % 16 != 0 || width > 480 || height > 272)
        return hleReturn(c, kMpegErrorNoContext);
    // Equals width * height * 3 / 2 plus 128 bytes: 480x272 gives 136 * 240 * 6 + 128 = 195968. An
    // unusable output address is skipped and the call still returns 0.
    writeOut(sizeOut, (height / 2) * (width / 2) * 6 + 128);
    hleReturn(c, 0);
}

void avcInitYCbCr(PspContext* c, MpegContext&) {
    const u32 buffer = hleArg(c, 4);
    if (!isGuestRange(buffer, 1)) return hleReturn(c, kMpegErrorBadAddress);
    // One warning for the whole run, shared by all contexts.
    static bool warned = false;
    if (!warned) {
        warned = true;
        logMessage(
            kLogWarning, "MPEG",
            "YCbCr movie output requested (%ux%u, buffer %08x): frames advance but pixels are not written",
            hleArg(c, 2), hleArg(c, 3), buffer);
    }
    hleReturn(c, 0);
}

// Ties each function id to its handler. Entries wrapped in withContext answer kMpegErrorNoContext
// by themselves; registStream and mallocAvcEsBuf are listed bare because their answer without a
// context is 0.
const HleFunction kSceMpegRows[] = {
    {0x682A619B, "sceMpegInit", hleReturnZero},
    {0x874624D6, "sceMpegFinish", hleReturnZero},
    {0xC132E22F, "sceMpegQueryMemSize", queryMemSize},
    {0xD7A29F46, "sceMpegRingbufferQueryMemSize", ringbufferQueryMemSize},
    {0x37295ED8, "sceMpegRingbufferConstruct", ringbufferConstruct},
    {0x13407F13, "sceMpegRingbufferDestruct", hleReturnZero},
    {0xB5F6DC87, "sceMpegRingbufferAvailableSize", ringbufferAvailableSize},
    {0xB240A59E, "sceMpegRingbufferPut", ringbufferPut},
    {0xD8C5F121, "sceMpegCreate", create},
    {0x606A4649, "sceMpegDelete", withContext<destroy>},
    {0x21FF80E4, "sceMpegQueryStreamOffset", withContext<queryStreamOffset>},
    {0x611E9E11, "sceMpegQueryStreamSize", queryStreamSize},
    {0x42560F23, "sceMpegRegistStream", registStream},
    {0x591A4AA2, "sceMpegUnRegistStream", withContext<unRegistStream>},
    {0xA780CF7E, "sceMpegMallocAvcEsBuf", mallocAvcEsBuf},
    {0xCEB870B1, "sceMpegFreeAvcEsBuf", withContext<freeAvcEsBuf>},
    {0x167AFD9E, "sceMpegInitAu", withContext<initAu>},
    {0xF8DCB679, "sceMpegQueryAtracEsSize", withContext<queryAtracEsSize>},
    {0x707B7629, "sceMpegFlushAllStream", withContext<flushAllStream>},
    {0xFE246728, "sceMpegGetAvcAu", withContext<getAvcAu>},
    {0xE1CE83A7, "sceMpegGetAtracAu", withContext<getAtracAu>},
    {0xA11C7026, "sceMpegAvcDecodeMode", withContext<avcDecodeMode>},
    {0x0E3C2E9D, "sceMpegAvcDecode", withContext<avcDecode>},
    {0x0F6C18D7, "sceMpegAvcDecodeDetail", withContext<avcDecodeDetail>},
    {0x740FCCD1, "sceMpegAvcDecodeStop", withContext<avcDecodeStop>},
    {0x4571CC64, "sceMpegAvcDecodeFlush", withContext<avcDecodeFlush>},
    {0x800C44DF, "sceMpegAtracDecode", withContext<atracDecode>},
    {0x211A057C, "sceMpegAvcQueryYCbCrSize", avcQueryYCbCrSize},
    {0x67179B1B, "sceMpegAvcInitYCbCr", withContext<avcInitYCbCr>},
    {0xF0EB1125, "sceMpegAvcDecodeYCbCr", withContext<avcDecodeYCbCr>},
    {0xF2930C9C, "sceMpegAvcDecodeStopYCbCr", withContext<avcDecodeStopYCbCr>},
};
HleModule sceMpegModule{"sceMpeg", kSceMpegRows, std::size(kSceMpegRows), nullptr};
HleRegistration sceMpegRegistration{sceMpegModule};

} // namespace

// Takes the handle value itself, not the address of the game's mpeg word. The map keeps ownership,
// so the pointer ends with the context.
MpegContext* mpegContextForTesting(u32 handle) {
    auto it = contexts.find(handle);
    return it == contexts.end() ? nullptr : it->second.get();
}

size_t mpegContextCountForTesting() { return contexts.size(); }

// Drops the host contexts with their decoders; records in guest memory keep their words.
void resetMpegForTesting() { contexts.clear(); }

} // namespace kt2rt::media

#include "runtime/media/mpeg_context.h"

#include <algorithm>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"

namespace kt2rt::media {

using kernel::isGuestRange;
using kernel::loadGuestWord;
using kernel::storeGuestWord;

MpegContext::MpegContext() {
    // Nothing is demultiplexed for a stream the game has not registered: its bytes would pile up
    // unread for the whole movie.
    demux.videoStreamId = -1;
    demux.audioChannel = -1;
}

bool ensureH264Decoder(MpegContext& m) {
    if (m.h264.isOpen()) return true;
    if (m.h264Tried) return false;
    m.h264Tried = true;
    if (m.h264.open()) {
        logMessage(kLogInfo, "MPEG", "H.264 decoder: %s", m.h264.name.c_str());
        return true;
    }
    logMessage(kLogError, "MPEG", "H.264 decoder unavailable: %s (movies will be black)",
               m.h264.lastError.c_str());
    return false;
}

void selectMpegStream(MpegContext& m, const MpegStream& stream) {
    switch (stream.type) {
    case kMpegStreamAvc:
        m.demux.videoStreamId = stream.channel < 0 ? -1 : 0xE0 | (stream.channel & 15);
        break;
    case kMpegStreamAtrac:
    case kMpegStreamAtracAlt:
        m.demux.audioChannel = stream.channel < 0 ? -1 : stream.channel & 15;
        break;
    default:
        break;
    }
}

void resetMpegStreams(MpegContext& m, bool counters) {
    m.demux.reset();
    m.demux.videoStreamId = -1;
    m.demux.audioChannel = -1;
    for (const auto& [id, stream] : m.streams) selectMpegStream(m, stream);
    m.packetsConsumed = 0;
    m.avcAuPending = false;
    m.atracAuPending = false;
    if (counters) {
        m.videoAus = 0;
        m.audioAus = 0;
    }
    m.videoEndLogged = false;
    m.audioEndLogged = false;
    m.lastFrameValid = 0;
    m.lastFramePts = -1;
    if (m.h264.isOpen()) m.h264.flush();
    if (m.atrac) m.atrac->reset();
}

bool pullMpegPacket(MpegContext& m) {
    const u32 ring = m.ringbuffer;
    if (ring == 0) return false;
    const s32 capacity = static_cast<s32>(loadGuestWord(ring + kRingPackets));
    // The count is the game's word: more than the ring holds would pull the same packets again,
    // and a huge one would keep a single fetch busy for minutes.
    const s32 filled = std::min(static_cast<s32>(loadGuestWord(ring + kRingFilled)), capacity);
    if (capacity <= 0 || filled <= 0) return false;
    const u32 read = loadGuestWord(ring + kRingReadIndex) % static_cast<u32>(capacity);
    const u32 packet = loadGuestWord(ring + kRingData) + read * kMpegPacketBytes;
    const u64 dropped = m.demux.videoUnitsDropped;
    if (isGuestRange(packet, kMpegPacketBytes) &&
        m.demux.feedPack(guestPointer(packet), kMpegPacketBytes)) {
        ++m.packetsConsumed;
        if (m.psmfParsed && m.packetsConsumed * kMpegPacketBytes >= m.psmf.dataSize)
            m.demux.ended = true;
    }
    // Once per dropped unit, however many packets it spans: a damaged movie cannot flood the log.
    if (m.demux.videoUnitsDropped != dropped)
        logMessage(kLogWarning, "MPEG",
                   "video access unit after %d AUs passed %llu bytes without an end: dropped up to "
                   "the next unit",
                   m.videoAus, static_cast<unsigned long long>(kPsVideoHoldBytes));
    storeGuestWord(ring + kRingReadIndex, (read + 1) % static_cast<u32>(capacity));
    storeGuestWord(ring + kRingFilled, static_cast<u32>(filled - 1));
    return true;
}

} // namespace kt2rt::media

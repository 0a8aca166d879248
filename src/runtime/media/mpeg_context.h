// One movie handle of the sceMpeg library: the guest ringbuffer it pulls 2048-byte packets from,
// the streams the game registered, the demultiplexer that cuts access units from the packets and
// the video and audio decoders.
//
//   ring record (guest, u32 words) := packets readIndex writeIndex filled 2048 data callback
//                                     argument dataEnd ? mpeg gp           (48 bytes)
//   au record   (guest, u32 words) := ptsHigh ptsLow dtsHigh dtsLow esBuffer size   (24 bytes)
//
// The ring record is checked once when the context is made (ringbuffer stays 0 when it was not
// guest memory) and every packet range before it is read.
//
// Threads: emulation thread only.
#pragma once

#include <map>
#include <memory>

#include "psp_recomp.h"
#include "runtime/core/guest_memory.h"
#include "runtime/media/atrac_decoder.h"
#include "runtime/media/h264_decoder.h"
#include "runtime/media/program_stream.h"
#include "runtime/media/psmf_header.h"

namespace kt2rt::media {

inline constexpr u32 kMpegPacketBytes = 2048;
inline constexpr u32 kMpegRingRecordBytes = 48;
inline constexpr u32 kMpegAuRecordBytes = 24;
// The most packets one access-unit fetch pulls: no real ring holds more than main memory has room
// for, and the game writes the ring's words itself, so a larger capacity must not keep the
// emulation thread in one call for a minute. A fetch that reaches it answers that no unit is
// there yet, and the next fetch carries on.
inline constexpr u32 kMpegPacketsPerFetch = kMainRamBytes / kMpegPacketBytes; // 16384

// Word offsets of the ring record.
enum MpegRingWord : u32 {
    kRingPackets = 0,
    kRingReadIndex = 4,
    kRingWriteIndex = 8,
    kRingFilled = 12,
    kRingPacketSize = 16,
    kRingData = 20,
    kRingCallback = 24,
    kRingArgument = 28,
    kRingDataEnd = 32,
    kRingMpeg = 40,
    kRingGp = 44,
};

enum MpegStreamType : s32 {
    kMpegStreamAvc = 0,
    kMpegStreamAtrac = 1,
    kMpegStreamPcm = 2,
    kMpegStreamData = 3,
    kMpegStreamAtracAlt = 15,
};

struct MpegStream {
    s32 type = 0;
    s32 channel = 0;
};

struct MpegContext {
    u32 mpeg = 0;
    u32 handle = 0;
    u32 ringbuffer = 0; // 0 when the game's ring address was not guest memory
    s32 width = 0;
    s32 pixelFormat = 3;
    s32 decodeMode = -1;
    bool esBufUsed[2] = {false, false};
    std::map<u32, MpegStream> streams;
    s32 streamCounter = 0;
    PsmfHeader psmf;
    bool psmfParsed = false;
    PsDemuxer demux;
    u64 packetsConsumed = 0;
    H264Decoder h264;
    bool h264Tried = false;
    bool avcAuPending = false;
    EsAccessUnit avcAu;
    s32 videoAus = 0;
    s32 framesDecoded = 0;
    bool videoEndLogged = false;
    s32 frameWidth = 0;
    s32 frameHeight = 0;
    s32 lastFrameValid = 0;
    s64 lastFramePts = -1;
    std::unique_ptr<AtracDecoder> atrac;
    bool atracAuPending = false;
    EsAccessUnit atracAu;
    s32 audioAus = 0;
    bool audioEndLogged = false;

    MpegContext();
};

// True when the H.264 decoder is open; the first call for a context tries to open it, and after
// a failed attempt the movie stays black for that context.
bool ensureH264Decoder(MpegContext& m);

// Back to the start of the streams (after a new PSMF header with counters, after a flush
// without): the demultiplexer emptied with the registered streams selected again, nothing
// pending, the decoders' history dropped.
void resetMpegStreams(MpegContext& m, bool counters);

// Selects the demultiplexer's video or audio stream for a registration.
void selectMpegStream(MpegContext& m, const MpegStream& stream);

// Feeds the next filled ringbuffer packet to the demultiplexer; false when none is filled.
bool pullMpegPacket(MpegContext& m);

} // namespace kt2rt::media

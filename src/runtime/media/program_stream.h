// Splits an MPEG-2 program stream, fed one 2048-byte pack at a time, into an H.264 video and an
// ATRAC3plus audio elementary stream, and cuts access units from them with their timestamps.
//
//   pack    := 00 00 01 BA header (14 bytes + stuffing, or 12 for MPEG-1) { system | pes | end }
//   pes     := 00 00 01 code:u8 length:be16 flags:u8 flags:u8 hl:u8 optional[hl] data
//   audio   := private stream 1 (0xBD): channel:u8 ? firstUnit:be16 then ATRAC3plus units,
//              each 0F D0 .. .. header (8 bytes) + frame
//
// PES timestamps are kept by elementary-stream position (bytes since the last reset) and handed
// to the unit that starts at or inside a stamped payload; units without one get the previous
// unit's time plus one frame. A pack is read only within its own length: a damaged one is
// rejected or cut short, never read past.
//
// On the console both streams sit in fixed buffers that overwrite their oldest bytes, so a stream
// that nobody reads keeps only its newest units here too: past its bound the oldest whole units
// go, with their timestamps, as if taken. A video unit still open past its bound is damage (no
// picture of a PSP movie comes near it): it is dropped and counted, and the next unit is the one
// that starts at the next start code that can begin one.
//
// Threads: one demultiplexer per movie context, used only on the emulation thread.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

// The most unread bytes kept of each stream (consumed bytes awaiting compaction come on top).
// Video: a 480x272 picture is 510 macroblocks of at most 400 bytes each, about 200 KB even coded
// raw; 1 MiB holds five of those, or a raw 720x480 one, and is also the largest unit taken.
// Audio: about 6 s of ATRAC3plus at 352 kbit/s, the highest rate a PSP movie carries, and far more
// at the usual 64 to 128 kbit/s.
inline constexpr u64 kPsVideoHoldBytes = 0x100000;
inline constexpr u64 kPsAudioHoldBytes = 0x40000;

struct EsAccessUnit {
    std::vector<u8> data;
    s64 pts = -1;
    s64 dts = -1;
    s32 size = 0;
    std::array<u8, 8> header{}; // audio units only
};

class PsDemuxer {
public:
    // Back to empty; the stream selection stays.
    void reset();
    // False (and nothing changes) when packet does not begin with a pack header.
    bool feedPack(const u8* packet, std::size_t length);
    // The next unit, false while none is complete.
    bool nextAvcAu(EsAccessUnit& out);
    bool nextAtracAu(EsAccessUnit& out);

    struct Stamp {
        u64 start;
        u64 end;
        s64 pts;
        s64 dts;
    };

    s32 videoStreamId = 0xE0; // 0xE0..0xEF, -1 = none
    s32 audioChannel = 0;     // private stream 1 substream 0..15, -1 = none
    bool ended = false;
    u64 packsFed = 0;

    std::vector<u8> video;
    u64 auStart = 0;
    u64 scanPos = 0;
    u64 videoBase = 0;
    std::deque<Stamp> videoStamps;
    s64 lastVideoPts = -1;
    s64 lastVideoDts = -1;
    bool auStartFound = false;
    bool vclSeen = false;
    bool droppingVideoUnit = false; // the open unit outgrew kPsVideoHoldBytes; its rest goes too
    u64 videoUnitsDropped = 0;      // one per dropped unit, however many packs it spanned

    std::vector<u8> audio;
    u64 audioPos = 0;
    u64 audioBase = 0;
    std::deque<Stamp> audioStamps;
    s64 lastAudioPts = -1;
    double audioFraction = 0.0;
    bool firstAudioSeen = false;

private:
    void takePes(u8 code, const u8* p, std::size_t n);
    // The next unit into out, or dropped when out is null.
    bool cutAvcAu(EsAccessUnit* out);
    bool cutAtracAu(EsAccessUnit* out);
    void boundVideo();
    void boundAudio();
    void compact();
};

} // namespace kt2rt::media

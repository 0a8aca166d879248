// Movie video: H.264 access units decoded one at a time into a queue of NV12 pictures, and the
// colour conversion of such a picture into a guest frame buffer in one of the four PSP pixel
// formats.
//
// The decoding itself is the platform's (libavcodec here; see h264_decoder_avcodec.cpp). It is
// fed whole access units with 90 kHz timestamps, and hands back pictures in display order, each
// with the timestamp of the unit it came from, cropped to the visible size of the stream (rounded
// down to even). How many pictures the platform decoder holds back is its own affair; end of
// stream drains them.
//
// Threads: one decoder per movie context, used only on the emulation thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

struct H264Frame {
    s32 width = 0;  // even
    s32 height = 0; // even
    s32 stride = 0; // = width
    // width x height luma bytes, then height / 2 rows of width bytes of interleaved U, V.
    std::vector<u8> data;
    s64 pts = -1; // 90 kHz, -1 = none
};

class H264Decoder {
public:
    H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;
    ~H264Decoder();

    // Closes any decoder first. False with lastError set when no H.264 decoder can be opened
    // (lastError then begins "creating an H.264 decoder failed (hr=0x").
    bool open();
    bool isOpen() const;
    // Feeds one access unit (pts in 90 kHz, < 0 = none) and queues the pictures that are ready.
    // False when closed, for an empty unit, or when the decoder rejected the unit (lastError).
    bool decode(const u8* data, size_t length, s64 pts);
    // Drains the pictures held back; the next decode starts a new stream.
    void endOfStream();
    // Drops the queue and what the decoder holds (after a seek); stays open.
    void flush();
    // The oldest queued picture, moved out; false when the queue is empty.
    bool popFrame(H264Frame& out);
    void close();

    bool streaming = false;
    s32 codedWidth = 0; // 0 = no picture format known yet
    s32 codedHeight = 0;
    s32 stride = 0; // bytes per luma row of the decoder's pictures
    s32 displayWidth = 0;
    s32 displayHeight = 0;
    std::deque<H264Frame> frames;
    std::string lastError;
    std::string name;

    // Makes open fail as on a system without an H.264 decoder.
    static void simulateMissingDecoderForTesting(bool missing);

private:
    struct Codec;
    void drain();
    std::unique_ptr<Codec> codec_;
};

// The "%s failed (hr=0x%08lx)" text of a failed operation.
std::string h264ErrorText(const char* operation, u32 code);

// Writes min(picture width, destStride) columns of min(picture height, maxRows) rows, destStride
// pixels per destination row. format 0 = 565, 1 = 5551, 2 = 4444 (16 bits), 3 and others =
// 8888 (bytes R, G, B, 255). BT.601 limited range.
void convertNv12ToGuest(const H264Frame& picture, u8* dest, s32 destStride, s32 format,
                        s32 maxRows);

} // namespace kt2rt::media

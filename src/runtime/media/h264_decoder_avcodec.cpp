// The H.264 decoder on libavcodec. The decoder is synchronous (one thread, no frame threading),
// so a picture comes out as soon as the stream's reordering allows. Timestamps go in and come out
// in 90 kHz ticks (the packet time base). Pictures come out at their coded size with the
// stream's cropping beside them; the visible area of the planar 4:2:0 output is copied into NV12.
#include "runtime/media/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kt2rt::media {

namespace {

std::atomic<bool> gSimulateMissing{false};

// Pictures taken per drain, as a bound against a decoder that never runs dry.
constexpr int kMaxPicturesPerDrain = 64;

u32 errorCode(int averror) { return static_cast<u32>(averror); }

} // namespace

struct H264Decoder::Codec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    int receiveError = 0; // the last decoding error reported while pictures were taken

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec() {
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() { close(); }

void H264Decoder::simulateMissingDecoderForTesting(bool missing) { gSimulateMissing = missing; }

bool H264Decoder::isOpen() const { return codec_ != nullptr; }

bool H264Decoder::open() {
    close();
    // libavcodec's own messages repeat what lastError says, once per damaged unit.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quiet;

    const AVCodec* h264 = gSimulateMissing ? nullptr : avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!h264) {
        lastError =
            h264ErrorText("creating an H.264 decoder", errorCode(AVERROR_DECODER_NOT_FOUND));
        return false;
    }
    auto codec = std::make_unique<Codec>();
    codec->context = avcodec_alloc_context3(h264);
    codec->packet = av_packet_alloc();
    codec->picture = av_frame_alloc();
    if (!codec->context || !codec->packet || !codec->picture) {
        lastError = h264ErrorText("avcodec_alloc_context3", errorCode(AVERROR(ENOMEM)));
        return false;
    }
    AVCodecContext* context = codec->context;
    context->thread_count = 1;
    context->pkt_timebase = AVRational{1, 90000};
    context->framerate = AVRational{30000, 1001};
    context->apply_cropping = 0;
    if (int err = avcodec_open2(context, h264, nullptr); err < 0) {
        lastError = h264ErrorText("avcodec_open2", errorCode(err));
        return false;
    }
    codec_ = std::move(codec);
    name = std::string("libavcodec ") + h264->name;
    streaming = true;
    return true;
}

bool H264Decoder::decode(const u8* data, size_t length, s64 pts) {
    if (!codec_ || !data || length == 0) return false;
    if (length > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
        lastError = h264ErrorText("av_new_packet", errorCode(AVERROR(EINVAL)));
        return false;
    }
    AVCodecContext* context = codec_->context;
    if (!streaming) {
        // After end of stream libavcodec takes input again only once it is reset.
        avcodec_flush_buffers(context);
        streaming = true;
    }
    AVPacket* packet = codec_->packet;
    if (int err = av_new_packet(packet, static_cast<int>(length)); err < 0) {
        lastError = h264ErrorText("av_new_packet", errorCode(err));
        return false;
    }
    std::memcpy(packet->data, data, length);
    packet->pts = pts >= 0 ? pts : AV_NOPTS_VALUE;
    packet->dts = AV_NOPTS_VALUE;

    codec_->receiveError = 0;
    int err = avcodec_send_packet(context, packet);
    if (err == AVERROR(EAGAIN)) {
        drain();
        err = avcodec_send_packet(context, packet);
    }
    av_packet_unref(packet);
    drain();
    if (err >= 0 && codec_->receiveError < 0) err = codec_->receiveError;
    if (err < 0) {
        lastError = h264ErrorText("avcodec_send_packet", errorCode(err));
        return false;
    }
    return true;
}

void H264Decoder::drain() {
    AVCodecContext* context = codec_->context;
    AVFrame* picture = codec_->picture;
    for (int pass = 0; pass < kMaxPicturesPerDrain; ++pass) {
        const int err = avcodec_receive_frame(context, picture);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        if (err < 0) {
            codec_->receiveError = err;
            return;
        }
        const bool planar =
            picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P;
        if (!planar && picture->format != AV_PIX_FMT_NV12) {
            // 4:2:2, 4:4:4 and deeper than 8 bits are no movie format of this console.
            codec_->receiveError = AVERROR_PATCHWELCOME;
            av_frame_unref(picture);
            continue;
        }
        // Sizes follow the stream: a new format is taken as it comes. The visible area is cut
        // here rather than by libavcodec, which keeps the coded size known.
        codedWidth = picture->width;
        codedHeight = picture->height;
        stride = std::abs(picture->linesize[0]);
        size_t left = picture->crop_left, top = picture->crop_top;
        displayWidth = codedWidth;
        displayHeight = codedHeight;
        if (left + picture->crop_right < size_t(codedWidth) &&
            top + picture->crop_bottom < size_t(codedHeight)) {
            displayWidth = codedWidth - s32(left + picture->crop_right);
            displayHeight = codedHeight - s32(top + picture->crop_bottom);
        } else {
            left = top = 0;
        }
        // Chroma is cut on whole samples.
        left &= ~size_t(1);
        top &= ~size_t(1);

        H264Frame out;
        out.width = displayWidth & ~1;
        out.height = displayHeight & ~1;
        out.stride = out.width;
        if (out.width <= 0 || out.height <= 0) {
            av_frame_unref(picture);
            continue;
        }
        const size_t w = size_t(out.width);
        const size_t h = size_t(out.height);
        out.data.resize(w * h * 3 / 2);
        const auto row = [picture](int plane, size_t r, size_t column) {
            return picture->data[plane] + ptrdiff_t(r) * picture->linesize[plane] +
                   ptrdiff_t(column);
        };
        u8* y = out.data.data();
        for (size_t r = 0; r < h; ++r) std::memcpy(y + r * w, row(0, top + r, left), w);
        u8* uv = y + w * h;
        for (size_t r = 0; r < h / 2; ++r, uv += w) {
            if (planar) {
                const u8* u = row(1, top / 2 + r, left / 2);
                const u8* v = row(2, top / 2 + r, left / 2);
                for (size_t c = 0; c < w / 2; ++c) {
                    uv[2 * c] = u[c];
                    uv[2 * c + 1] = v[c];
                }
            } else {
                std::memcpy(uv, row(1, top / 2 + r, left), w);
            }
        }
        out.pts = picture->pts == AV_NOPTS_VALUE ? -1 : picture->pts;
        av_frame_unref(picture);
        frames.push_back(std::move(out));
    }
}

void H264Decoder::endOfStream() {
    if (!codec_ || !streaming) return;
    avcodec_send_packet(codec_->context, nullptr);
    drain();
    streaming = false;
}

void H264Decoder::flush() {
    if (codec_) avcodec_flush_buffers(codec_->context);
    frames.clear();
}

void H264Decoder::close() {
    codec_.reset();
    streaming = false;
    frames.clear();
    codedWidth = codedHeight = stride = displayWidth = displayHeight = 0;
}

} // namespace kt2rt::media

// ATRAC3plus decoding speed in multiples of real time for stereo at 44.1 kHz on one core, beside
// libavcodec's atrac3p decoder on the same frames. Two streams from the test frame writer: full
// random frames of 32 quantisation units and of 12 (tones, gain points, noise and window shapes
// in some of them).
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac3plus/frame_writer.h"

namespace {

constexpr size_t kFrameBytes = 3072;
constexpr int kFrames = 64;

// Plays the whole stream once untimed, then repeats it until at least one second has passed. The
// result is the playing time of the decoded audio divided by the elapsed time, so 200 means one
// second of work yields 200 seconds of sound. Each call of decodeStream must decode exactly
// kFrames frames, or the figure is wrong.
template <typename F>
double realTimeFactor(F&& decodeStream) {
    decodeStream();
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        decodeStream();
        ++runs;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 1.0);
    const double audioSeconds = runs * kFrames * kt2rt::media::kFrameSamples / 44100.0;
    return audioSeconds / seconds;
}

double nativeSpeed(const std::vector<std::vector<u8>>& frames) {
    // One core serves the warm-up and each timed pass, so its setup stays out of the timing and
    // any state it keeps runs on from the last frame into the first.
    auto core = std::make_unique<kt2rt::media::NativeAtrac3PlusCore>();
    core->configure(2);
    std::vector<float> left(kt2rt::media::kFrameSamples), right(kt2rt::media::kFrameSamples);
    float* out[2] = {left.data(), right.data()};
    return realTimeFactor([&] {
        for (const auto& f : frames)
            kt2rt::media::decodeAtrac3PlusFrame(*core, f.data(), f.size(), out);
    });
}

// Returns 0 when the decoder is missing or does not open; main then prints a ratio of 0.0 instead
// of dividing by it.
double libavcodecSpeed(const std::vector<std::vector<u8>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->sample_rate = 44100;
    ctx->block_align = static_cast<int>(kFrameBytes);
    if (!codec || avcodec_open2(ctx, codec, nullptr) < 0) return 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double speed = realTimeFactor([&] {
        for (const auto& f : frames) {
            // A new packet buffer and a copy for each frame are inside the timed loop, so
            // libavcodec's figure includes them, while the native core reads the frame bytes in
            // place.
            av_new_packet(packet, static_cast<int>(f.size()));
            std::copy(f.begin(), f.end(), packet->data);
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            avcodec_receive_frame(ctx, frame);
            av_frame_unref(frame);
        }
    });
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return speed;
}

} // namespace

int main() {
    av_log_set_level(AV_LOG_QUIET);
    std::printf("ATRAC3plus stereo decoding, multiples of real time on one core (goal: 200)\n");
    for (int quantUnits : {32, 12}) {
        // Seeding with the unit count gives each stream the same random sequence on every run, and
        // both decoders get the same frames.
        std::mt19937 rng(static_cast<u32>(quantUnits));
        std::vector<std::vector<u8>> frames;
        for (int i = 0; i < kFrames; ++i) {
            kt3test::UnitSpec unit = kt3test::randomUnit(rng, 2, quantUnits);
            unit.muted = false;
            frames.push_back(kt3test::writeFrame({unit}, kFrameBytes, rng));
        }
        const double native = nativeSpeed(frames);
        const double reference = libavcodecSpeed(frames);
        std::printf(
            "  %2d quantisation units: native %7.1fx   libavcodec %7.1fx   native/libavcodec %.2f\n",
            quantUnits, native, reference, reference > 0 ? native / reference : 0.0);
    }
    return 0;
}

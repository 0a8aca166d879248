// The native decoder against libavcodec's atrac3p decoder as an oracle: the hand-made frames and
// random valid frames from the test writer, sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "atrac3plus_frames.h"
#include "frame_writer.h"
#include "runtime/media/atrac3plus/atrac3plus_core.h"

namespace {

using namespace kt2rt::media;
using namespace kt3test;

// One libavcodec decoder for a stream of frames of one size.
class Oracle {
public:
    // After a missing codec or a failed open ctx_ is null, so callers must test ready() before
    // decode(). The object can be destroyed in either case, as the libav free functions accept
    // pointers that are null.
    Oracle(int channels, size_t frameBytes) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
        if (!codec) return;
        ctx_ = avcodec_alloc_context3(codec);
        av_channel_layout_default(&ctx_->ch_layout, channels);
        ctx_->sample_rate = 44100;
        // The decoder takes its frame size from block_align, which is why one Oracle serves frames
        // of a single size.
        ctx_->block_align = static_cast<int>(frameBytes);
        // avcodec_free_context also sets ctx_ to null, and ready() relies on that.
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Oracle() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }
    bool ready() const { return ctx_ != nullptr; }

    // The decoded planes of one frame; empty when libavcodec gives none.
    std::vector<std::vector<float>> decode(const std::vector<u8>& bytes) {
        std::vector<std::vector<float>> planes;
        // av_new_packet adds the zeroed padding that libavcodec requires behind the data, which
        // the vector itself doesn't have.
        if (av_new_packet(packet_, static_cast<int>(bytes.size())) < 0) return planes;
        std::copy(bytes.begin(), bytes.end(), packet_->data);
        const int sent = avcodec_send_packet(ctx_, packet_);
        // The packet can be released at once, whether or not sending worked, because the decoder
        // keeps its own reference to the data.
        av_packet_unref(packet_);
        if (sent < 0 || avcodec_receive_frame(ctx_, frame_) < 0) return planes;
        // Planar float means one separate array per channel, and the cast below depends on it.
        EXPECT_EQ(frame_->format, AV_SAMPLE_FMT_FLTP);
        for (int ch = 0; ch < frame_->ch_layout.nb_channels; ++ch) {
            const float* p = reinterpret_cast<const float*>(frame_->extended_data[ch]);
            // The samples are copied out because the frame's buffers are given up after the loop.
            planes.emplace_back(p, p + frame_->nb_samples);
        }
        av_frame_unref(frame_);
        return planes;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Decodes the frames with both decoders and compares every sample; the largest difference.
double compareStreams(int channels, const std::vector<std::vector<u8>>& frames) {
    // The first frame sets the size for the whole stream, so the list must not be empty and its
    // frames must be equally long.
    Oracle oracle(channels, frames.front().size());
    EXPECT_TRUE(oracle.ready()) << "libavcodec has no atrac3p decoder";
    // The value 1e9 lies far above the callers' limit, so their own check fails as well.
    if (!oracle.ready()) return 1e9;
    auto core = std::make_unique<NativeAtrac3PlusCore>();
    EXPECT_TRUE(core->configure(channels));
    std::vector<float> left(kFrameSamples), right(kFrameSamples);
    float* out[2] = {left.data(), right.data()};
    double worst = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        // Both decoders get each frame in the same order, since their output also depends on the
        // frames before it.
        EXPECT_TRUE(decodeAtrac3PlusFrame(*core, frames[f].data(), frames[f].size(), out))
            << "frame " << f;
        const std::vector<std::vector<float>> expected = oracle.decode(frames[f]);
        EXPECT_EQ(static_cast<int>(expected.size()), channels) << "frame " << f;
        if (static_cast<int>(expected.size()) != channels) return 1e9;
        for (int ch = 0; ch < channels; ++ch) {
            EXPECT_EQ(expected[static_cast<size_t>(ch)].size(), static_cast<size_t>(kFrameSamples));
            for (int i = 0; i < kFrameSamples &&
                            i < static_cast<int>(expected[static_cast<size_t>(ch)].size());
                 ++i) {
                const double d =
                    std::fabs(static_cast<double>(out[ch][i]) -
                              expected[static_cast<size_t>(ch)][static_cast<size_t>(i)]);
                // Stops at the first sample out of tolerance. Kept state can carry a difference
                // into later samples, and reporting them all would bury the place where it began.
                if (d > 1e-5) {
                    ADD_FAILURE() << "frame " << f << " channel " << ch << " sample " << i << ": "
                                  << out[ch][i] << " against "
                                  << expected[static_cast<size_t>(ch)][static_cast<size_t>(i)];
                    return d;
                }
                worst = std::max(worst, d);
            }
        }
    }
    return worst;
}

TEST(Atrac3PlusAgainstLibavcodec, HandMadeFrames) {
    // All ten frames form one stream, so the changes between them are compared too: a new tone
    // phase, tone to line, gain points coming and going, a jump from subband 5 to 11, and the
    // decay into silence.
    std::vector<std::vector<u8>> frames;
    for (int phase : {0, 7}) frames.push_back(toneFrame(256, 40, phase));
    for (int i = 0; i < 3; ++i) frames.push_back(lineFrame(5, 40, 20));
    frames.push_back(gainFrame(5));
    frames.push_back(lineFrame(11, 44, -9));
    for (int i = 0; i < 3; ++i) frames.push_back(silentFrame());
    EXPECT_LE(compareStreams(1, frames), 1e-5);
}

TEST(Atrac3PlusAgainstLibavcodec, RandomValidFrames) {
    for (int channels : {1, 2}) {
        // Seeds 1, 2, 4 and 5 give 8, 12, 20 and 24 quantisation units, while 3 and 6 give 32.
        for (u32 seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << channels << " channels, seed " << seed);
            // The sum differs for each pair of seed and channel count, from 98 to 584, so no two
            // streams start from the same generator state, and a failure can be repeated from its
            // trace.
            std::mt19937 rng(seed * 97 + static_cast<u32>(channels));
            // One unit count per stream: libavcodec keeps the window shapes of subbands above the
            // coded ones from earlier frames, where we clear them (see the decoder's flag reader).
            const int quantUnits = seed % 3 == 0 ? 32 : static_cast<int>(4 + seed * 4);
            std::vector<std::vector<u8>> frames;
            // The generator runs on from frame to frame, so the twelve frames differ and exercise
            // the state carried between them.
            for (int f = 0; f < 12; ++f) {
                frames.push_back(
                    writeFrame({randomUnit(rng, channels, quantUnits)}, kRandomFrameBytes, rng));
            }
            EXPECT_LE(compareStreams(channels, frames), 1e-5);
        }
    }
}

} // namespace

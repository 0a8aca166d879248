// The native ATRAC3plus decoder behind the AtracDecoder interface: one core configured for one or
// two channels, and the last frame's samples as floats.
#include <algorithm>
#include <memory>

#include "runtime/media/atrac3plus/atrac3plus_core.h"
#include "runtime/media/atrac_decoder.h"

namespace kt2rt::media {

namespace {

class NativeAtrac3PlusDecoder final : public AtracDecoder {
public:
    explicit NativeAtrac3PlusDecoder(const AtracCodecParams& params)
        : core_(std::make_unique<NativeAtrac3PlusCore>()) {
        copyParams(params);
        // Counts outside 1 and 2 are clamped for the core, so 0 becomes 1 and 6 becomes 2, while
        // the channels field set by copyParams keeps the value as given.
        coreChannels_ = std::clamp(params.channels, 1, 2);
        // The constructor cannot return a failure, so ok carries it to
        // makeNativeAtrac3PlusDecoder, which turns false into null.
        ok = core_->configure(coreChannels_);
    }

    bool decode(const u8* frame, size_t bytes, s16* out, int outChannels) override {
        bool result = false;
        if (frame && bytes != 0) {
            float* buffers[2] = {pcm_[0], pcm_[1]};
            result = decodeAtrac3PlusFrame(*core_, frame, bytes, buffers);
        }
        // Clearing both channels keeps a failed or empty frame from repeating the samples of the
        // frame before it.
        if (!result) {
            std::fill(std::begin(pcm_[0]), std::end(pcm_[0]), 0.0f);
            std::fill(std::begin(pcm_[1]), std::end(pcm_[1]), 0.0f);
        }
        // With a null out the frame has still gone through the core by this point.
        if (!out) return result;
        const float* left = pcm_[0];
        // For one-channel content both sides of stereo output read the first buffer.
        const float* right = coreChannels_ == 2 ? pcm_[1] : pcm_[0];
        if (outChannels == 2) {
            for (int i = 0; i < kFrameSamples; ++i) {
                out[2 * i] = floatToS16(left[i]);
                out[2 * i + 1] = floatToS16(right[i]);
            }
        } else {
            for (int i = 0; i < kFrameSamples; ++i) {
                // Two channels are averaged rather than summed, so 0.5 and 0.25 give 0.375.
                out[i] = floatToS16(coreChannels_ == 2 ? (right[i] + left[i]) * 0.5f : left[i]);
            }
        }
        return result;
    }

    void reset() override { core_->reset(); }
    const char* name() const override { return "native-atrac3plus"; }

    bool ok = false;

private:
    std::unique_ptr<NativeAtrac3PlusCore> core_;
    int coreChannels_ = 1;
    float pcm_[2][kFrameSamples] = {};
};

} // namespace

std::unique_ptr<AtracDecoder> makeNativeAtrac3PlusDecoder(const AtracCodecParams& params) {
    if (params.codec != kCodecAtrac3Plus) return nullptr;
    auto decoder = std::make_unique<NativeAtrac3PlusDecoder>(params);
    // Null here makes createAtracDecoder fall back to the silent decoder.
    if (!decoder->ok) return nullptr;
    return decoder;
}

} // namespace kt2rt::media

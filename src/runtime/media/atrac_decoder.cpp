/*
 * Chooses the decoder for a stream and supplies what decoders share: the parameter copy and the
 * float to 16-bit conversion. Creation copies the factory slot under the mutex, calls the copy and
 * falls back to silence when it yields null. A new factory therefore affects later creations only.
 */
#include "runtime/media/atrac_decoder.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace kt2rt::media {

namespace {

std::mutex factoryMutex;
// The caller must hold factoryMutex while it uses the returned reference.
AtracDecoderFactory& installedFactory() {
    static AtracDecoderFactory* factory = new AtracDecoderFactory; // lives until the process ends
    return *factory;
}

class SilentAtracDecoder final : public AtracDecoder {
public:
    explicit SilentAtracDecoder(const AtracCodecParams& params) { copyParams(params); }

    bool decode(const u8*, size_t, s16* out, int outChannels) override {
        // One frame of 16-bit samples: 1024 x 2 bytes for ATRAC3, otherwise 2048 x 2, so stereo
        // ATRAC3plus clears 8192 bytes.
        const size_t bytesPerChannel = codec == kCodecAtrac3 ? 2048 : 4096;
        if (out && outChannels > 0)
            std::memset(out, 0, bytesPerChannel * static_cast<size_t>(outChannels));
        return true;
    }
    void reset() override {}
    const char* name() const override { return "silence"; }
};

} // namespace

void AtracDecoder::copyParams(const AtracCodecParams& params) {
    codec = params.codec;
    channels = params.channels;
    sampleRate = params.sampleRate;
    frameBytes = params.frameBytes;
    extraData = params.extraData;
}

std::unique_ptr<AtracDecoder> createAtracDecoder(const AtracCodecParams& params) {
    AtracDecoderFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // Calling a copy after unlocking lets a factory call setAtracDecoderFactory itself without
        // deadlocking on this non-recursive mutex.
        factory = installedFactory();
    }
    if (factory) {
        if (std::unique_ptr<AtracDecoder> decoder = factory(params)) return decoder;
    }
    return std::make_unique<SilentAtracDecoder>(params);
}

void setAtracDecoderFactory(AtracDecoderFactory factory) {
    AtracDecoderFactory previous;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        previous = std::move(installedFactory());
        installedFactory() = std::move(factory);
    }
    // The previous factory is destroyed here, outside the lock.
}

bool registerNativeAtracDecoder() {
    setAtracDecoderFactory(makeNativeAtrac3PlusDecoder);
    return true;
}

s16 floatToS16(float x) {
    const float scaled = x * 32768.0f;
    // The range test comes before lrint because long may have only 32 bits. An input of 1.0 passes
    // as 32768 and is then saturated to 32767.
    if (!std::isfinite(scaled) || scaled < -2147483648.0f || scaled >= 2147483648.0f) return 0;
    const long v = std::lrint(scaled); // the default rounding: nearest, ties to even
    return static_cast<s16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace kt2rt::media

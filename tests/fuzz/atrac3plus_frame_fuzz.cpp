// decodeAtrac3PlusFrame on arbitrary bytes. The first byte picks a mono or a stereo core; the rest
// is decoded twice as a frame (the second time with the first one's history). A false result must
// leave every output sample zero.
#include "runtime/media/atrac3plus/atrac3plus_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int channels = (data[0] & 1) + 1;
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> frame(data + 1, data + size);
    auto core = std::make_unique<kt2rt::media::NativeAtrac3PlusCore>();
    if (!core->configure(channels)) std::abort();
    std::vector<float> left(kt2rt::media::kFrameSamples), right(kt2rt::media::kFrameSamples);
    float* out[2] = {left.data(), right.data()};
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(left.begin(), left.end(), 1.0f);
        std::fill(right.begin(), right.end(), 1.0f);
        if (kt2rt::media::decodeAtrac3PlusFrame(*core, frame.data(), frame.size(), out)) continue;
        for (int ch = 0; ch < channels; ++ch)
            for (float v : ch == 0 ? left : right)
                if (v != 0.0f) std::abort();
    }
    return 0;
}

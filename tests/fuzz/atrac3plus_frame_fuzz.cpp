// decodeAtrac3PlusFrame on arbitrary bytes. The first byte picks a mono or a stereo core; the rest
// is decoded twice as a frame (the second time with the first one's history). A false result must
// leave every output sample zero.
//
// One core serves every input and configure() brings it back to a fresh decoder's state, the way
// a player's decoder is reset between streams: a core is some 230 KiB, and building one per input
// (a fresh mapping, zeroed three times over under the sanitizers) cost ten times the decoding.
#include "runtime/media/atrac3plus/atrac3plus_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kt2rt::media::kFrameSamples;
    if (size < 1) return 0;
    static const auto core = std::make_unique<kt2rt::media::NativeAtrac3PlusCore>();
    static float left[kFrameSamples], right[kFrameSamples];
    static const float zero[kFrameSamples] = {};
    const int channels = (data[0] & 1) + 1;
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> frame(data + 1, data + size);
    if (!core->configure(channels)) std::abort();
    // The padded copy the decoder reads from is made anew at its exact size, as in a fresh core,
    // so that a read past its padding still lands outside the allocation.
    core->frameCopy.clear();
    core->frameCopy.shrink_to_fit();
    float* out[2] = {left, right};
    for (int pass = 0; pass < 2; ++pass) {
        // All-ones bytes (a NaN): a sample the decoder does not write never compares equal to zero.
        std::memset(left, 0xFF, sizeof left);
        std::memset(right, 0xFF, sizeof right);
        if (kt2rt::media::decodeAtrac3PlusFrame(*core, frame.data(), frame.size(), out)) continue;
        for (int ch = 0; ch < channels; ++ch)
            if (std::memcmp(out[ch], zero, sizeof zero) != 0) std::abort();
    }
    return 0;
}

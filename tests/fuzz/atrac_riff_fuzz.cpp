// parseAtracRiff on arbitrary bytes.
#include "runtime/media/atrac_riff.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    kt2rt::media::AtracRiffHeader header;
    kt2rt::media::parseAtracRiff(bytes.data(), bytes.size(), header);
    return 0;
}

// parseParamSfo on arbitrary bytes.
#include "recompiler/param_sfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    ParamSfo sfo;
    parseParamSfo(bytes, sfo);
    sfo.getString("DISC_ID");
    return 0;
}

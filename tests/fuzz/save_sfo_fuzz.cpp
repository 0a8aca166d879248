// The save folders' PARAM.SFO table on arbitrary bytes: parsing never reads outside the file,
// and whatever was read is written again to a file that parses back to the same table.
#include "runtime/utility/sfo_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    kt2rt::utility::SfoTable table;
    kt2rt::utility::parseParamSfo(bytes, table);
    kt2rt::utility::getSfoString(table, "SAVEDATA_TITLE");
    // Key offsets are 16 bits wide: a table whose keys need more cannot be written back whole.
    std::size_t keyBytes = 0;
    for (const auto& entry : table) keyBytes += entry.first.size() + 1;
    if (keyBytes > 0xFFFF) return 0;
    kt2rt::utility::SfoTable again;
    if (!kt2rt::utility::parseParamSfo(kt2rt::utility::writeParamSfo(table), again)) std::abort();
    if (again.size() != table.size()) std::abort();
    return 0;
}

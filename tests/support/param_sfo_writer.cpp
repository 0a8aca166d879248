/*
 * Collects key and value pairs and lays them out as the bytes of a PARAM.SFO file. The add calls
 * append to one list of entries and return the writer, so they chain. build() walks that list
 * first to size the tables and then to fill them, and leaves it unchanged, so it can run again
 * after more entries are added.
 */
#include "param_sfo_writer.h"

#include "iso_writer.h"

#include <algorithm>

namespace kt3test {

ParamSfoWriter& ParamSfoWriter::addString(const std::string& key, const std::string& value,
                                          std::uint32_t maxLength) {
    std::vector<std::uint8_t> data(value.begin(), value.end());
    // The terminator belongs to the data and counts in the stored length: "UG" has length 3.
    data.push_back(0);
    return addRaw(key, kText, std::move(data), maxLength);
}

ParamSfoWriter& ParamSfoWriter::addInt(const std::string& key, std::uint32_t value) {
    std::vector<std::uint8_t> data(4);
    putLe32(data, 0, value);
    return addRaw(key, kInt, std::move(data), 4);
}

ParamSfoWriter& ParamSfoWriter::addRaw(const std::string& key, std::uint16_t format,
                                       std::vector<std::uint8_t> data, std::uint32_t maxLength) {
    entries_.push_back({key, format, std::move(data), maxLength});
    return *this;
}

std::vector<std::uint8_t> ParamSfoWriter::build() const {
    // header, index, key table (4-aligned), data table (each value in its 4-aligned room)
    const std::size_t indexEnd = sfoIndexEntry(entries_.size());
    std::size_t keyTableSize = 0;
    for (const Entry& e : entries_) keyTableSize += e.key.size() + 1;
    keyTableSize = (keyTableSize + 3) / 4 * 4;
    const std::size_t keyTable = indexEnd;
    const std::size_t dataTable = keyTable + keyTableSize;
    std::size_t dataSize = 0;
    for (const Entry& e : entries_) {
        // This must stay the same formula as room in the filling loop, because the buffer is
        // allocated from this sum.
        dataSize += (std::max<std::size_t>(e.maxLength, e.data.size()) + 3) / 4 * 4;
    }

    // The zero fill supplies what the copies below do not write: the end of each key, the padding
    // after the keys and the unused room after each value.
    std::vector<std::uint8_t> b(dataTable + dataSize, 0);
    putLe32(b, 0, 0x46535000);
    putLe32(b, 4, 0x00000101);
    putLe32(b, kSfoKeyTableField, std::uint32_t(keyTable));
    putLe32(b, kSfoDataTableField, std::uint32_t(dataTable));
    putLe32(b, kSfoCountField, std::uint32_t(entries_.size()));
    std::size_t keyPos = 0, dataPos = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::size_t room = (std::max<std::size_t>(e.maxLength, e.data.size()) + 3) / 4 * 4;
        const std::size_t at = sfoIndexEntry(i);
        putLe16(b, at, std::uint16_t(keyPos));
        putLe16(b, at + 2, e.format);
        putLe32(b, at + 4, std::uint32_t(e.data.size()));
        // The max field gets the rounded room, so 5 bytes with maxLength 0 are written as length
        // 5, max 8.
        putLe32(b, at + 8, std::uint32_t(room));
        putLe32(b, at + 12, std::uint32_t(dataPos));
        std::copy(e.key.begin(), e.key.end(), b.begin() + std::ptrdiff_t(keyTable + keyPos));
        std::copy(e.data.begin(), e.data.end(), b.begin() + std::ptrdiff_t(dataTable + dataPos));
        keyPos += e.key.size() + 1;
        dataPos += room;
    }
    return b;
}

std::vector<std::uint8_t> makeDiscParamSfo(const std::string& discId, const std::string& title,
                                           const std::string& discVersion) {
    // The keys are added in alphabetical order, as build() does not sort. A title over 127 bytes
    // is kept whole in a larger room.
    return ParamSfoWriter()
        .addString("CATEGORY", "UG", 4)
        .addString("DISC_ID", discId, 16)
        .addString("DISC_VERSION", discVersion, 8)
        .addInt("PARENTAL_LEVEL", 1)
        .addString("PSP_SYSTEM_VER", "6.60", 8)
        .addInt("REGION", 0x8000)
        .addString("TITLE", title, 128)
        .build();
}

} // namespace kt3test

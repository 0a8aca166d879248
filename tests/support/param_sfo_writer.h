// Writes PARAM.SFO files for tests and demo discs. Entries are written in the order they are added
// (a real file sorts its keys; a reader must not rely on it). Damage is made by patching the
// bytes: the header fields and index entries lie at the offsets below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt3test {

constexpr std::size_t kSfoKeyTableField = 8;
constexpr std::size_t kSfoDataTableField = 12;
constexpr std::size_t kSfoCountField = 16;
constexpr std::size_t sfoIndexEntry(std::size_t i) { return 20 + 16 * i; } // key offset at +0,
// format +2, length +4, max +8, data offset +12

class ParamSfoWriter {
public:
    static constexpr std::uint16_t kText = 0x0204;
    static constexpr std::uint16_t kInt = 0x0404;
    static constexpr std::uint16_t kBinary = 0x0004;

    // A NUL-terminated text (format 0x0204) with room for at least `maxLength` bytes.
    ParamSfoWriter& addString(const std::string& key, const std::string& value,
                              std::uint32_t maxLength = 0);
    ParamSfoWriter& addInt(const std::string& key, std::uint32_t value);
    // Any format and bytes, with the data length written as given.
    ParamSfoWriter& addRaw(const std::string& key, std::uint16_t format,
                           std::vector<std::uint8_t> data, std::uint32_t maxLength = 0);

    std::vector<std::uint8_t> build() const;

private:
    struct Entry {
        std::string key;
        std::uint16_t format;
        std::vector<std::uint8_t> data;
        std::uint32_t maxLength;
    };
    std::vector<Entry> entries_;
};

// The PARAM.SFO of a PSP game disc: CATEGORY "UG", DISC_ID, DISC_VERSION, PARENTAL_LEVEL,
// PSP_SYSTEM_VER, REGION and TITLE.
std::vector<std::uint8_t> makeDiscParamSfo(const std::string& discId, const std::string& title,
                                           const std::string& discVersion = "1.00");

} // namespace kt3test

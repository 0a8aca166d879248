/*
 * Builds small PARAM.SFO images in memory, parses them with parseParamSfo and checks the text and
 * integer maps it fills; the last test covers the lookup of a disc profile by id. The parser tests
 * go from a well-formed file to a bare header and then to a two-entry file damaged one way at a
 * time. Those damages write at byte offsets into the built file, so they depend on its layout, in
 * which the last data value ends the file.
 */
#include "recompiler/param_sfo.h"

#include "recompiler/disc_profile.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kt3test;

TEST(ParamSfo, ReadsTextAndIntegerEntries) {
    // The stored value carries its own NUL and padding, so the parsed text has to end at the NUL:
    // 12 bytes in, 9 characters out.
    std::vector<std::uint8_t> id = {'U', 'L', 'J', 'Q', '4', '0', '4', '1', '7', 0, 0, 0};
    const std::vector<std::uint8_t> bytes = ParamSfoWriter()
                                                .addString("TITLE", "Kestrada III", 128)
                                                .addRaw("DISC_ID", ParamSfoWriter::kText, id, 16)
                                                .addInt("PARENTAL_LEVEL", 5)
                                                .addRaw("BLOB", ParamSfoWriter::kBinary, {1, 2, 0})
                                                .addString("TITLE", "Kestrada III (later)")
                                                .build();
    ParamSfo sfo;
    ASSERT_TRUE(parseParamSfo(bytes, sfo));
    EXPECT_EQ(sfo.getString("DISC_ID"), "ULJQ40417");
    EXPECT_EQ(sfo.getString("TITLE"), "Kestrada III (later)"); // a later key replaces
    EXPECT_EQ(sfo.getString("BLOB"), std::string("\1\2", 2));
    EXPECT_EQ(sfo.ints.at("PARENTAL_LEVEL"), 5u);
    EXPECT_EQ(sfo.strings.count("PARENTAL_LEVEL"), 0u);
    // Integers live in their own map, so asking for one as text gives the same result as asking
    // for an absent key.
    EXPECT_EQ(sfo.getString("PARENTAL_LEVEL"), "");
    EXPECT_EQ(sfo.getString("MISSING"), "");
    EXPECT_EQ(sfo.ints.size(), 1u);
}

TEST(ParamSfo, HeaderBoundaries) {
    std::vector<std::uint8_t> empty = ParamSfoWriter().build();
    ASSERT_EQ(empty.size(), 20u);
    ParamSfo sfo;
    EXPECT_TRUE(parseParamSfo(empty, sfo));
    EXPECT_TRUE(sfo.strings.empty() && sfo.ints.empty());

    std::vector<std::uint8_t> short19(empty.begin(), empty.end() - 1);
    EXPECT_FALSE(parseParamSfo(short19, sfo));
    EXPECT_FALSE(parseParamSfo({}, sfo));
    empty[1] = 'X';
    EXPECT_FALSE(parseParamSfo(empty, sfo));
}

// Each damage fails the parse without reading outside the file; the entry before it stays.
TEST(ParamSfo, RefusesEntriesOutsideTheFile) {
    const auto base = [] {
        return ParamSfoWriter()
            .addString("CATEGORY", "UG", 4)
            .addRaw("DATA", ParamSfoWriter::kBinary, {'a', 'b', 'c', 'd'})
            .build();
    };
    // Within an index entry the key offset is at +0, the type at +2, the length at +4 and the data
    // offset at +12.
    const size_t second = sfoIndexEntry(1);
    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"index runs past the end", [](auto& b) { putLe32(b, kSfoCountField, 3); }},
        {"huge count", [](auto& b) { putLe32(b, kSfoCountField, 0xFFFFFFFF); }},
        {"key past the end", [&](auto& b) { putLe16(b, second, std::uint16_t(b.size())); }},
        {"key offset wrapping 32 bits",
         [&](auto& b) {
             // 0xFFFFFFF0 + 0x24 is 0x100000014. Cut to 32 bits that is 20, a position inside the
             // file, so a 32-bit sum alone would not show the overrun.
             putLe32(b, kSfoKeyTableField, 0xFFFFFFF0);
             putLe16(b, sfoIndexEntry(0), 0x10 + 20); // would wrap onto byte 20
         }},
        {"key without its NUL before the end",
         [&](auto& b) {
             putLe32(b, kSfoKeyTableField, std::uint32_t(b.size() - 4)); // onto "abcd"
             putLe16(b, sfoIndexEntry(0), 0);
         }},
        {"data one byte past the end", [&](auto& b) { putLe32(b, second + 4, 5); }},
        {"data length wrapping 32 bits", [&](auto& b) { putLe32(b, second + 4, 0xFFFFFFFF); }},
        {"data offset wrapping 32 bits",
         [&](auto& b) {
             // The same for data: 0xFFFFFF00 + 0x114 also comes down to 20 in 32 bits.
             putLe32(b, kSfoDataTableField, 0xFFFFFF00);
             putLe32(b, sfoIndexEntry(0) + 12, 0x100 + 20);
         }},
        {"integer reaching past the end",
         [&](auto& b) {
             // The data table is 8 bytes long, 4 reserved for "UG" and 4 for "abcd". An integer at
             // 6 needs bytes 6 to 9, yet a check based on the stored length 0 would accept it.
             putLe16(b, second + 2, ParamSfoWriter::kInt);
             putLe32(b, second + 4, 0);  // the length says nothing; an integer is 4 bytes
             putLe32(b, second + 12, 6); // data table + 6: two bytes before the end
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = base();
        c.damage(bytes);
        bytes.shrink_to_fit(); // so that ASan sees every byte past the end
        ParamSfo sfo;
        EXPECT_FALSE(parseParamSfo(bytes, sfo));
        // base() holds no integer, so a count above zero would mean the damaged integer was stored
        // before its bounds were checked.
        EXPECT_EQ(sfo.ints.size(), 0u);
    }
    // The first entry was read before the damaged second one.
    std::vector<std::uint8_t> bytes = base();
    putLe32(bytes, second + 4, 5);
    ParamSfo sfo;
    EXPECT_FALSE(parseParamSfo(bytes, sfo));
    EXPECT_EQ(sfo.getString("CATEGORY"), "UG");
}

TEST(DiscProfile, HoldsTheOneSupportedDisc) {
    ASSERT_EQ(kDiscProfiles.size(), 1u);
    const DiscProfile* profile = findDiscProfile("ULJQ40417");
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(profile->title, "Kestrada III");
    EXPECT_STREQ(profile->exeName, "KT3Recompiled");
    EXPECT_EQ(profile->moduleCount(), 1);
    EXPECT_STREQ(profile->modules[0].path, "PSP_GAME/SYSDIR/EBOOT.OLD");
    EXPECT_EQ(profile->modules[0].loadAddress, 0x08804000u);
    EXPECT_EQ(profile->hookAddresses, (std::array<std::uint32_t, 4>{0x08BC3EBC, 0, 0, 0}));

    // The match is exact and case-sensitive. One digit fewer and one digit more are both tried, so
    // a prefix comparison in either direction fails here.
    for (const char* other : {"uljq40417", "ULJQ4041", "ULJQ404170", "ULUS10000", ""}) {
        EXPECT_EQ(findDiscProfile(other), nullptr) << other;
    }
    EXPECT_EQ(findDiscProfile(nullptr), nullptr);
}

} // namespace

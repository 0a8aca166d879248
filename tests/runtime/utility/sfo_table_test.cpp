/*
 * These tests pin down the byte layout of PARAM.SFO files and how the parser treats damaged ones.
 * The setters fill a table ordered by key, writeParamSfo() lays it out as a 20-byte header,
 * 16-byte index entries, keys and then data, and parseParamSfo() reads it back. Offsets in an
 * entry count from the start of the key or data part, whose positions stand in the header. Damaged
 * input is made by patching single bytes of a well-formed file.
 */
#include "runtime/utility/sfo_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kt2rt::utility;
using Bytes = std::vector<u8>;

// Copies the bytes out, so that any offset can be read whatever its alignment.
u32 word(const Bytes& b, size_t at) {
    u32 v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
u32 half(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

TEST(SfoTable, EmptyTableIsAHeaderAlone) {
    const Bytes file = writeParamSfo({});
    ASSERT_EQ(file.size(), 20u);
    EXPECT_EQ(word(file, 0), 0x46535000u);
    EXPECT_EQ(word(file, 4), 0x101u);
    // With no entries and no keys, both parts start right behind the header.
    EXPECT_EQ(word(file, 8), 20u);
    EXPECT_EQ(word(file, 12), 20u);
    EXPECT_EQ(word(file, 16), 0u);
}

// The eight keys a fresh save writes, in key order, with their slots.
TEST(SfoTable, FreshSaveLayout) {
    // The keys are set out of order on purpose, because the file has to come out sorted by key.
    SfoTable t;
    setSfoString(t, "TITLE", "Title", 128);
    setSfoString(t, "SAVEDATA_TITLE", "Save", 128);
    setSfoString(t, "SAVEDATA_DETAIL", "Detail", 1024);
    setSfoInteger(t, "PARENTAL_LEVEL", 3);
    setSfoString(t, "CATEGORY", "MS", 4);
    setSfoString(t, "SAVEDATA_DIRECTORY", "KT2TEST000000", 64);
    setSfoBinary(t, "SAVEDATA_FILE_LIST", {}, 3168);
    setSfoBinary(t, "SAVEDATA_PARAMS", {}, 128);
    const Bytes file = writeParamSfo(t);
    // The header and eight entries end at 20 + 8 * 16 = 148. The keys take 115 bytes, which is
    // rounded up to a multiple of 4, so the data starts at 264. The slots add up to 4648 bytes,
    // giving 4912.
    ASSERT_EQ(file.size(), 4912u);
    EXPECT_EQ(word(file, 8), 148u);
    EXPECT_EQ(word(file, 12), 264u);
    EXPECT_EQ(word(file, 16), 8u);
    struct Row {
        const char* key;
        u32 keyOffset, dataOffset, max, length;
    };
    // Each data offset is the one before plus its slot size, for example 8 + 1024 = 1032. The
    // length of a text includes its NUL, so "MS" has 3, while binary values are padded to their
    // full slot.
    const Row rows[] = {
        {"CATEGORY", 0, 0, 4, 3},
        {"PARENTAL_LEVEL", 9, 4, 4, 4},
        {"SAVEDATA_DETAIL", 24, 8, 1024, 7},
        {"SAVEDATA_DIRECTORY", 40, 1032, 64, 14},
        {"SAVEDATA_FILE_LIST", 59, 1096, 3168, 3168},
        {"SAVEDATA_PARAMS", 78, 4264, 128, 128},
        {"SAVEDATA_TITLE", 94, 4392, 128, 5},
        {"TITLE", 109, 4520, 128, 6},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const size_t e = 20 + 16 * i;
        const Row& r = rows[i];
        EXPECT_EQ(half(file, e), r.keyOffset) << r.key;
        EXPECT_EQ(std::strcmp(reinterpret_cast<const char*>(&file[148 + r.keyOffset]), r.key), 0);
        EXPECT_EQ(word(file, e + 4), r.length) << r.key;
        EXPECT_EQ(word(file, e + 8), r.max) << r.key;
        EXPECT_EQ(word(file, e + 12), r.dataOffset) << r.key;
    }
    // Entries are 16 bytes apart, so 20 is CATEGORY and 36 is PARENTAL_LEVEL, with the type in the
    // second half word.
    EXPECT_EQ(half(file, 20 + 2), kSfoText);
    EXPECT_EQ(half(file, 36 + 2), kSfoInteger);
    EXPECT_EQ(file[264 + 4], 3);
    EXPECT_EQ(std::memcmp(&file[264 + 4520], "Title\0\0", 7), 0);

    SfoTable back;
    ASSERT_TRUE(parseParamSfo(file, back));
    EXPECT_EQ(writeParamSfo(back), file);
}

TEST(SfoTable, SlotsAreRoundedAndNeverSmallerThanTheValue) {
    SfoTable t;
    // The values are put in directly because the setters would cut or pad them to the slot. A slot
    // of 5 is rounded up to 8. A slot of 4 that holds 10 bytes grows to 10 and is then rounded to
    // 12, and the length of the value itself is kept.
    t["ODD"] = SfoValue{kSfoBinary, {1, 2, 3}, 5};
    t["LONG"] = SfoValue{kSfoBinary, Bytes(10, 7), 4}; // possible in a parsed file
    const Bytes file = writeParamSfo(t);
    SfoTable back;
    ASSERT_TRUE(parseParamSfo(file, back));
    EXPECT_EQ(back["ODD"].maxLength, 8u);
    EXPECT_EQ(back["ODD"].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(back["LONG"].maxLength, 12u);
    EXPECT_EQ(back["LONG"].bytes, Bytes(10, 7));
}

TEST(SfoTable, SettersCutAndPad) {
    SfoTable t;
    setSfoString(t, "T", "ABCD", 4);
    // The NUL must fit in the slot, so a text of four characters loses its last one.
    EXPECT_EQ(t["T"].bytes, (Bytes{'A', 'B', 'C', 0}));
    EXPECT_EQ(getSfoString(t, "T"), "ABC");
    setSfoBinary(t, "B", {1, 2, 3}, 2);
    EXPECT_EQ(t["B"].bytes, (Bytes{1, 2}));
    setSfoBinary(t, "B", {1}, 3);
    EXPECT_EQ(t["B"].bytes, (Bytes{1, 0, 0}));
    t["N"] = SfoValue{kSfoBinary, {'x', 'y'}, 2}; // no NUL: all of it
    EXPECT_EQ(getSfoString(t, "N"), "xy");
    EXPECT_EQ(getSfoString(t, "MISSING"), "");
}

TEST(SfoTable, DamagedFilesKeepWhatCouldBeRead) {
    SfoTable source;
    setSfoString(source, "A", "one", 8);
    setSfoString(source, "B", "two", 8);
    setSfoString(source, "C", "three", 8);
    const Bytes good = writeParamSfo(source);

    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        size_t entries;
    };
    Bytes thirdPastEnd = good;
    // The file is 100 bytes long and its data starts at 76, so an offset of 240 points well
    // outside.
    thirdPastEnd[20 + 32 + 12] = 0xF0; // data offset of C far past the end
    Bytes keyPastEnd = good;
    keyPastEnd[20 + 16] = 0xFF; // key offset of B
    keyPastEnd[20 + 17] = 0xFF;
    Bytes version = good;
    version[4] = 0x02;
    version[5] = 0x02;
    Bytes foreign = good;
    foreign[0] = 'X';
    // Reading stops at the first bad entry and keeps those before it: a bad key in B leaves only
    // A, although C is intact. The version is not checked, but the magic is. Cut to 60 bytes, the
    // file ends inside the third index entry and before the keys at 68, so not even the first
    // entry can be read.
    const Case cases[] = {
        {"good", good, true, 3},
        {"third entry past the end", thirdPastEnd, false, 2},
        {"key past the end", keyPastEnd, false, 1},
        {"other version", version, true, 3},
        {"foreign magic", foreign, false, 0},
        {"short", Bytes(good.begin(), good.begin() + 19), false, 0},
        {"empty", {}, false, 0},
        {"index cut short", Bytes(good.begin(), good.begin() + 60), false, 0},
    };
    for (const Case& c : cases) {
        SfoTable t;
        EXPECT_EQ(parseParamSfo(c.file, t), c.ok) << c.what;
        EXPECT_EQ(t.size(), c.entries) << c.what;
    }
}

TEST(SfoTable, ReservedLengthsAreCutToTheFile) {
    SfoTable t;
    setSfoString(t, "A", "one", 8);
    setSfoString(t, "B", "two", 8);
    Bytes file = writeParamSfo(t);
    // A's slot claims 4 GB: the value's own bytes are fine, only its reservation is damaged.
    for (int i = 0; i < 4; ++i) file[20 + 8 + i] = 0xFF;
    SfoTable back;
    ASSERT_TRUE(parseParamSfo(file, back));
    // The file is 72 bytes long and its data starts at 56, which leaves 16 bytes for A. Cutting
    // the reservation rather than refusing the entry keeps an intact value readable.
    EXPECT_EQ(back["A"].maxLength, 16u); // from its data offset to the end of the file
    EXPECT_EQ(back["B"].maxLength, 8u);
    // A is written back with its 16-byte slot in place of 8, so the file grows by 8.
    EXPECT_EQ(writeParamSfo(back).size(), file.size() + 8);
}

TEST(SfoTable, KeyWithoutNulTakesTheRestOfTheFile) {
    SfoTable t;
    // The value "v" and its NUL use two bytes of the slot. The other two are padding and end the
    // file, so they can be overwritten without harming the value.
    setSfoString(t, "K", "v", 4);
    Bytes file = writeParamSfo(t);
    // Point the key at the last two bytes of the file, which are not followed by a NUL.
    file[file.size() - 2] = 'Z';
    file[file.size() - 1] = 'Y';
    // Key offsets count from the start of the keys, here 44 - 2 - 36 = 6.
    const u32 keyAt = static_cast<u32>(file.size() - 2 - word(file, 8));
    file[20] = static_cast<u8>(keyAt);
    file[21] = static_cast<u8>(keyAt >> 8);
    SfoTable back;
    ASSERT_TRUE(parseParamSfo(file, back));
    EXPECT_EQ(back.count("ZY"), 1u);
}

TEST(SfoTable, ADamagedFileCannotAskForMoreThanItsSize) {
    // 1 MB, 4096 entries whose keys all start at the same place and find no NUL up to the end:
    // each would copy the whole tail of the file.
    const u32 count = 4096;
    Bytes file(1 << 20, 'K');
    const u32 keyTable = 20 + 16 * count;
    // The zeros give each entry key offset 0 and an empty value, so only the keys cost memory. The
    // header goes in afterwards, since this would wipe it.
    std::memset(file.data(), 0, keyTable);
    const u32 header[] = {0x46535000, 0x101, keyTable, keyTable, count};
    std::memcpy(file.data(), header, sizeof header);
    SfoTable t;
    // Each key would run for 983020 bytes, so 4096 of them would copy about 4 GB. Parsing has to
    // give up long before that.
    EXPECT_FALSE(parseParamSfo(file, t));
    size_t held = 0;
    for (const auto& [key, value] : t) held += key.size() + value.bytes.size();
    EXPECT_LE(held, 2 * file.size());

    // Values that all cover the same bytes are capped the same way.
    Bytes values(64 * 1024, 0);
    const u32 n = 1000;
    const u32 valueHeader[] = {0x46535000, 0x101, 20 + 16 * n, 20 + 16 * n, n};
    std::memcpy(values.data(), valueHeader, sizeof valueHeader);
    for (u32 i = 0; i < n; ++i) {
        u8* entry = values.data() + 20 + 16 * i;
        // The data starts at 16020, so 48 KB still end inside the 64 KB file and each value is
        // valid by itself. Only the sum, about 49 MB, is too much.
        const u32 fields[] = {0, 48 * 1024, 48 * 1024, 0};
        std::memcpy(entry, fields, sizeof fields); // key offset 0, every value the same 48 KB
    }
    SfoTable v;
    EXPECT_FALSE(parseParamSfo(values, v));
}

TEST(SfoTable, KeysBeyondSixteenBitOffsetsAreNotWritten) {
    SfoTable t;
    for (int i = 0; i < 300; ++i)
        setSfoString(t, std::string(250, 'A') + std::to_string(i), "v", 4);
    // Key offsets are stored in 16 bits. Nothing is written when they do not fit, rather than a
    // file whose offsets have wrapped.
    EXPECT_TRUE(writeParamSfo(t).empty()); // 300 keys of 254 bytes: more than 64 KiB
    t.erase(t.begin(), std::next(t.begin(), 50));
    // The 250 keys left take at most 250 * 254 = 63500 bytes, which fits again.
    EXPECT_FALSE(writeParamSfo(t).empty());
}

} // namespace

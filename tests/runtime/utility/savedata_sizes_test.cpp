/*
 * These tests drive the size queries of the savedata utility over a small save folder and compare
 * the guest records they fill, word by word. A request is built in guest memory, handed over with
 * take(), and then answered by savedataSizes() or savedataGetSize(), which write through the
 * addresses the request carries. Guest bytes start as 0xEE, so an untouched field can be told from
 * one written as zero. The expected numbers come from clusters of 32768 bytes, with free space
 * rounded down and needed space rounded up.
 */
#include "runtime/utility/savedata_sizes.h"

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;

constexpr u32 kMsFree = 0x08820000;
constexpr u32 kMsData = 0x08820100;
constexpr u32 kUtilityData = 0x08820200;
constexpr u32 kSizeInfo = 0x08820300;
constexpr u32 kFiles = 0x08820400;
constexpr u64 kGiB = 0x40000000;

class SavedataSizes : public SaveTest {
protected:
    // Lays out a save of 100, 40000 and 0 bytes. In whole clusters that is 1 + 2 + 0 = 3, or 96
    // KB, so an empty file counts for nothing.
    void SetUp() override {
        SaveTest::SetUp();
        // The 0x1000 bytes reach from kMsFree past kFiles, so this one fill covers all the records
        // and the file arrays.
        std::memset(guest(kMsFree), 0xEE, 0x1000);
        writeFile(folder("KT2TEST000000") / "A", pattern(100, 1));
        writeFile(folder("KT2TEST000000") / "B", pattern(40000, 2));
        writeFile(folder("KT2TEST000000") / "C", {});
    }
    // Leaves take() to the caller, so that a test can still set fields such as the data size
    // before the request is handed over.
    void sizesRequest(const std::string& msDataSave) {
        names("KT2TEST00", "0000", "DATA.BIN");
        field(sd::kMsFree, kMsFree);
        field(sd::kMsData, kMsData);
        field(sd::kUtilityData, kUtilityData);
        // The game name takes 13 bytes with its padding and the save name starts at offset 16. The
        // answer begins at offset 36, so these writes leave it at 0xEE.
        std::memcpy(guest(kMsData), "KT2TEST00\0\0\0\0", 13);
        std::memcpy(guest(kMsData + 16), msDataSave.c_str(), msDataSave.size() + 1);
    }
    // A GETSIZE request with these (planned size, name) files.
    void getSizeRequest(const std::string& save, s32 secureCount, s32 normalCount,
                        const std::vector<std::pair<u64, std::string>>& files) {
        names("KT2TEST00", save, "");
        field(sd::kSizeInfo, kSizeInfo);
        setGuestWord(kSizeInfo, static_cast<u32>(secureCount));
        setGuestWord(kSizeInfo + 4, static_cast<u32>(normalCount));
        setGuestWord(kSizeInfo + 8, kFiles);
        // The normal array follows the secure one directly, at 24 bytes an entry. A negative count
        // is taken as 0 here, so that the address stays at kFiles while the count itself still
        // reaches the handler.
        setGuestWord(kSizeInfo + 12, kFiles + 24 * static_cast<u32>(std::max(secureCount, 0)));
        for (size_t i = 0; i < files.size(); ++i) {
            // An entry is an 8-byte size and a 16-byte name. The name is zeroed first because it
            // is copied without its NUL.
            std::memcpy(guest(kFiles + 24 * static_cast<u32>(i)), &files[i].first, 8);
            std::memset(guest(kFiles + 24 * static_cast<u32>(i) + 8), 0, 16);
            std::memcpy(guest(kFiles + 24 * static_cast<u32>(i) + 8), files[i].second.data(),
                        files[i].second.size());
        }
        take();
    }
};

TEST(SizeTexts, RoundDownOrUp) {
    struct Case {
        u64 bytes;
        bool up;
        const char* text;
    };
    // The unit is chosen after rounding: 1048575 bytes round up to 1024 KB, which becomes 1 MB,
    // but round down to 1023 KB. TB is the largest unit, so 5000 TB stays as it is.
    const Case cases[] = {
        {1023, true, "1023 B"},
        {1536, false, "1 KB"},
        {1536, true, "2 KB"},
        {1048575, true, "1 MB"},
        {1048575, false, "1023 KB"},
        {kGiB, false, "1 GB"},
        {1024 * kGiB, false, "1 TB"},
        {5000 * 1024 * kGiB, false, "5000 TB"},
        {0, true, "0 B"},
    };
    for (const Case& c : cases) EXPECT_EQ(sizeText(c.bytes, c.up), c.text) << c.bytes;
}

TEST_F(SavedataSizes, SizesFillsTheThreeRecords) {
    // More than the guest is told: the answer stops at 32768 clusters of 32 KB, which is 1 GB.
    setHostFreeBytesForTesting(3 * kGiB);
    sizesRequest("0000");
    field(sd::kDataSize, 100);
    take();
    ASSERT_EQ(savedataSizes(), kSavedataOk);
    EXPECT_EQ(guestWord(kMsFree), 32768u);
    EXPECT_EQ(guestWord(kMsFree + 4), 32768u);
    EXPECT_EQ(guestWord(kMsFree + 8), 1048576u);
    EXPECT_EQ(std::memcmp(guest(kMsFree + 12), "1 GB\0\0\0\0", 8), 0);
    // The free-space record ends after its 8-byte text at offset 20, and nothing may be written
    // beyond it.
    EXPECT_EQ(guest(kMsFree + 20)[0], 0xEE);

    EXPECT_EQ(guestWord(kMsData + 36), 3u); // 100, 40000 and 0 bytes
    EXPECT_EQ(guestWord(kMsData + 40), 96u);
    EXPECT_EQ(guestText(kMsData + 44, 8), "96 KB");
    EXPECT_EQ(guestWord(kMsData + 52), 96u);
    EXPECT_EQ(guestText(kMsData + 56, 8), "96 KB");

    // DATA.BIN of 100 bytes takes one cluster on top of the two that NeededSpaceOfASave finds in
    // each of its rows.
    EXPECT_EQ(guestWord(kUtilityData), 3u); // 98304 bytes
    EXPECT_EQ(guestWord(kUtilityData + 4), 96u);
    EXPECT_EQ(guestText(kUtilityData + 8, 8), "96 KB");
    EXPECT_EQ(guestWord(kUtilityData + 16), 96u);
    EXPECT_EQ(guestText(kUtilityData + 20, 8), "96 KB");
    EXPECT_EQ(guest(kUtilityData + 28)[0], 0xEE);

    // Free space is never rounded up: a byte short of 1 GB is not 1 GB.
    setHostFreeBytesForTesting(kGiB - 1);
    // The same request is answered again without a new take(), so the free space has to be read
    // anew on each call.
    ASSERT_EQ(savedataSizes(), kSavedataOk);
    EXPECT_EQ(guestWord(kMsFree + 4), 32767u);
    // The KB count comes from the bytes and not from the clusters: 32767 clusters would give only
    // 1048544 KB.
    EXPECT_EQ(guestWord(kMsFree + 8), 1048575u);
    EXPECT_EQ(guestText(kMsFree + 12, 8), "1023 MB");
}

TEST_F(SavedataSizes, NeededSpaceOfASave) {
    struct Case {
        const char* file;
        u32 dataSize;
        u32 iconSize;
        u32 clusters;
    };
    // Two clusters are counted in each row. A named data file adds its size plus 16 bytes, rounded
    // up: 32752 + 16 fills exactly one cluster, and one byte more needs a second. Without a file
    // name the data size is ignored, so the first row stays at 2. An icon size of 32769 adds two
    // clusters.
    const Case cases[] = {
        {"", 100, 0, 2},         {"DATA.BIN", 32752, 0, 3}, {"DATA.BIN", 32753, 0, 4},
        {"DATA.BIN", 100, 1, 4}, {"", 0, 32769, 4},
    };
    for (const Case& c : cases) {
        block(1536);
        sizesRequest("0000");
        // The padding covers all 13 bytes of the field, so that an empty name really replaces the
        // DATA.BIN set by sizesRequest.
        text(sd::kFileName, std::string(c.file) + std::string(13 - std::strlen(c.file), '\0'));
        field(sd::kDataSize, c.dataSize);
        record(sd::kSnd0, 0, 0, c.iconSize); // counted whether or not a buffer is given
        take();
        savedataSizes();
        EXPECT_EQ(guestWord(kUtilityData), c.clusters) << c.file << " " << c.dataSize;
        EXPECT_EQ(guestWord(kUtilityData + 4), c.clusters * 32) << c.file << " " << c.dataSize;
    }
}

TEST_F(SavedataSizes, SizesOfAMissingSaveOrAShortBlock) {
    sizesRequest("9999");
    take();
    EXPECT_EQ(savedataSizes(), kSavedataSizesNoData);
    // The answer part of the record, offsets 36 to 63, is zeroed for a missing save and not left
    // as it was.
    for (u32 i = 36; i < 64; ++i) EXPECT_EQ(guest(kMsData)[i], 0) << i;
    EXPECT_EQ(guestWord(kMsFree), 32768u); // still filled
    EXPECT_EQ(guestWord(kUtilityData), 3u);

    std::memset(guest(kMsFree), 0xEE, 0x1000);
    // With a block of 1480 bytes the call succeeds without filling any record, and even the
    // missing save is not reported.
    block(1480);
    sizesRequest("9999");
    take();
    EXPECT_EQ(savedataSizes(), kSavedataOk);
    EXPECT_EQ(guestWord(kMsFree), 0xEEEEEEEEu);
    EXPECT_EQ(guestWord(kMsData + 36), 0xEEEEEEEEu);
}

TEST_F(SavedataSizes, GetSizeTellsWhatIsMissing) {
    // Enough room: nothing is missing.
    writeFile(folder("KT2TEST000000") / "DATA.BIN", pattern(1000, 3));
    getSizeRequest("0000", 1, 0, {{1000, "DATA.BIN"}});
    EXPECT_TRUE(savedataGetSize());
    EXPECT_EQ(guestWord(kSizeInfo + 16), 32768u);
    EXPECT_EQ(guestWord(kSizeInfo + 20), 32768u);
    EXPECT_EQ(guestWord(kSizeInfo + 36), 0u);
    EXPECT_EQ(guestWord(kSizeInfo + 48), 0u);
    EXPECT_EQ(guest(kSizeInfo + 40)[0], 0xEE); // texts stay

    // 10000 bytes free: 50000 planned, 1000 of them already on the stick.
    setHostFreeBytesForTesting(10000);
    getSizeRequest("0000", 0, 2, {{50000, "DATA.BIN"}, {0, "NEW.BIN"}});
    EXPECT_TRUE(savedataGetSize());
    // The KB count again follows the bytes: 10000 bytes are less than one cluster and still give 9
    // KB.
    EXPECT_EQ(guestWord(kSizeInfo + 24), 9u);
    EXPECT_EQ(guestText(kSizeInfo + 28, 8), "9 KB"); // 9.77 KB rounded down
    // Shortages round up: 50000 - 10000 = 40000 bytes are 39.06 KB, told as 40. Taking off the
    // 1000 bytes that get overwritten leaves 38.09 KB, told as 39.
    EXPECT_EQ(guestWord(kSizeInfo + 36), 40u);       // 40000 short
    EXPECT_EQ(guestText(kSizeInfo + 40, 8), "40 KB");
    EXPECT_EQ(guestWord(kSizeInfo + 48), 39u); // 39000 beyond what is overwritten
    EXPECT_EQ(guestText(kSizeInfo + 52, 8), "39 KB");
}

TEST_F(SavedataSizes, GetSizeOfMissingSavesAndBadArrays) {
    getSizeRequest("9999", 0, 0, {});
    EXPECT_FALSE(savedataGetSize());
    EXPECT_EQ(guestWord(kSizeInfo + 16), 32768u); // free fields still filled

    struct Case {
        const char* what;
        s32 secure, normal;
        u32 secureArray;
    };
    // One entry of 24 bytes fits below kRamEnd, so a count of 2 crosses the end. In the last row
    // 24 * 0x7FFFFFFF wraps to -24 in 32 bits, which would put the end of the array just before
    // kFiles and make it look valid.
    const Case cases[] = {
        {"negative count", -1, 0, kFiles},
        {"array past memory", 2, 0, kRamEnd - 24},
        {"count beyond 32 bits of bytes", 0x7FFFFFFF, 0, kFiles},
    };
    for (const Case& c : cases) {
        std::memset(guest(kSizeInfo + 16), 0xEE, 44);
        getSizeRequest("0000", c.secure, c.normal, {});
        setGuestWord(kSizeInfo + 8, c.secureArray);
        EXPECT_FALSE(savedataGetSize()) << c.what;
        // Unlike a missing save, a bad array leaves even the free-space fields untouched, although
        // save 0000 exists.
        EXPECT_EQ(guestWord(kSizeInfo + 16), 0xEEEEEEEEu) << c.what;
    }
    // No usable record: only whether the save exists.
    block(1500);
    names("KT2TEST00", "0000", "");
    take();
    EXPECT_TRUE(savedataGetSize());
}

} // namespace

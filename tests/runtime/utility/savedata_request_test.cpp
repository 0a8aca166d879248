/*
 * Checks the copy of a guest request block: how text and word fields are read and written, and how
 * the block's stated size limits both. Each test of the copy fills guest memory, calls take() and
 * then works on the copy, which savedataRequest() returns by reference.
 */
#include "runtime/utility/savedata_request.h"

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;

using SavedataRequestBlock = SaveTest;

TEST_F(SavedataRequestBlock, TextFieldsStopAtNulWidthAndBlockEnd) {
    // The save name "<>" reads back as empty, so the folder name is the game name alone.
    names("KT2TEST00", "<>", "DATA.BIN");
    field(sd::kMode, 11);
    field(sd::kSaveNameList, 0x12345678);
    take();
    const SavedataRequest& r = savedataRequest();
    EXPECT_EQ(r.address, kBlock);
    EXPECT_EQ(r.size, 1536u);
    EXPECT_EQ(r.mode, 11u);
    EXPECT_EQ(readRequestString(sd::kGameName, 13), "KT2TEST00");
    EXPECT_EQ(readRequestString(sd::kFileName, 13), "DATA.BIN");
    EXPECT_EQ(requestSaveName(), "");
    EXPECT_EQ(requestFolderName(requestSaveName()), "KT2TEST00");

    // Full-width fields have no NUL; the next field does not run into them.
    text(sd::kFileName, "ABCDEFGHIJKLMNOP");
    // 20 characters fill the field exactly, leaving no NUL to end it; the read has to stop at the
    // width.
    text(sd::kSaveName, "01234567890123456789");
    take();
    EXPECT_EQ(readRequestString(sd::kFileName, 13), "ABCDEFGHIJKLM");
    EXPECT_EQ(requestSaveName(), "01234567890123456789");
    EXPECT_EQ(requestFolderName("0000"), "KT2TEST000000");

    // Written texts are zero-padded to the width, a full one without NUL.
    writeRequestString(sd::kSaveName, "0001", 20);
    EXPECT_EQ(std::memcmp(&r.bytes[sd::kSaveName], "0001\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
    EXPECT_EQ(r.word(sd::kSaveNameList), 0x12345678u); // the next field stays
    writeRequestString(sd::kSaveName, std::string(25, 'x'), 20);
    EXPECT_EQ(requestSaveName(), std::string(20, 'x'));
    EXPECT_EQ(r.word(sd::kSaveNameList), 0x12345678u);
}

TEST_F(SavedataRequestBlock, FieldsPastTheBlockReadZeroAndAreNeverWritten) {
    struct Case {
        u32 size;
        bool hasMsFree, hasUtilityData, hasSizeInfo;
    };
    const Case cases[] = {
        {1480, false, false, false}, {1500, true, true, false}, {1536, true, true, true}};
    for (const Case& c : cases) {
        block(c.size);
        // Fills the fields up to 1536 even for shorter blocks, so a zero read beyond the block's
        // size can only come from the limit.
        for (u32 offset = sd::kNewData; offset < 1536; offset += 4)
            field(offset, 0x08900000 + offset);
        take();
        SavedataRequest& r = savedataRequest();
        EXPECT_EQ(r.word(sd::kMsFree) != 0, c.hasMsFree) << c.size;
        EXPECT_EQ(r.word(sd::kUtilityData) != 0, c.hasUtilityData) << c.size;
        EXPECT_EQ(r.word(sd::kSizeInfo) != 0, c.hasSizeInfo) << c.size;
        EXPECT_EQ(r.word(sd::kFocus) != 0, c.size > 1480) << c.size;
        // Beyond the block the copy stays zero, whatever the guest has there.
        EXPECT_EQ(r.bytes[c.size == 1536 ? 1535 : c.size], c.size == 1536 ? 0x08 : 0) << c.size;
        // A word at size - 2 would lie half outside the block and is dropped whole, so the last
        // word inside stays as it was.
        r.setWord(c.size - 2, 0xFFFFFFFF);
        EXPECT_EQ(r.word(c.size - 4), 0x08900000 + c.size - 4) << c.size;
        // Text is cut at the block's end instead: of "abcdef" the two bytes that fit are written.
        writeRequestString(c.size - 2, "abcdef", 6);
        EXPECT_EQ(readRequestString(c.size - 2, 6), "ab") << c.size;
    }
}

TEST_F(SavedataRequestBlock, ModeNames) {
    EXPECT_STREQ(savedataModeName(0), "AUTOLOAD");
    EXPECT_STREQ(savedataModeName(7), "LISTALLDELETE");
    EXPECT_STREQ(savedataModeName(22), "GETSIZE");
    EXPECT_STREQ(savedataModeName(23), "?");
}

} // namespace

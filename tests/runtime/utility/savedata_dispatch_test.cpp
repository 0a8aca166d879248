/*
 * Runs savedata requests without a dialog and checks the result word that each mode stores. Every
 * run() builds a new request, takes it over and dispatches it by its mode word, while the save
 * folders stay on disk between runs. Later steps therefore build on the saves that earlier ones
 * made or removed.
 */
#include "runtime/utility/savedata_dispatch.h"

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

class SavedataDispatch : public SaveTest {
protected:
    // Runs a request of this mode for KT2TEST00/save/DATA.BIN with a 16-byte data buffer and
    // answers the stored result word.
    u32 run(u32 mode, const std::string& save = "0000") {
        block(1536);
        names("KT2TEST00", save, "DATA.BIN");
        data(kGuestData, {}, 16, 16);
        field(sd::kMode, mode);
        field(sd::kResult, 0xDEADBEEF);
        // Must follow the last field, because the mode runs on the copy taken here and the result
        // is read from that copy.
        take();
        runSavedataMode();
        return copyWord(sd::kResult);
    }
};

TEST_F(SavedataDispatch, ModesRunTheirOperationAndStoreTheResult) {
    // Fifteen characters and the terminator fill the 16-byte buffer exactly.
    std::memcpy(guest(kGuestData), "sixteen bytes!!", 16);
    EXPECT_EQ(run(1), kSavedataOk); // AUTOSAVE
    EXPECT_TRUE(fs::exists(folder("KT2TEST000000") / "DATA.BIN"));
    // Cleared so that the text checked after the load has to come from the file.
    std::memset(guest(kGuestData), 0, 16);
    EXPECT_EQ(run(0), kSavedataOk); // AUTOLOAD
    EXPECT_EQ(guestText(kGuestData, 16), "sixteen bytes!!");

    struct Case {
        const char* what;
        u32 mode;
        std::string save;
        u32 result;
    };
    // The order matters: WRITEDATASECURE creates save 0001, which ERASESECURE and DELETEDATA use
    // further down. Missing data has its own result code for loading, for auto-deleting and for
    // the other modes.
    const Case cases[] = {
        {"AUTOLOAD of a missing save", 0, "9999", kSavedataLoadNoData},
        {"READDATASECURE of a missing save", 15, "9999", kSavedataRwNoData},
        {"READDATA of a missing save", 16, "9999", kSavedataRwNoData},
        {"READDATA", 16, "0000", kSavedataOk},
        {"WRITEDATASECURE", 17, "0001", kSavedataOk},
        {"SIZES without records", 8, "0000", kSavedataOk},
        {"LIST without a record", 11, "0000", kSavedataOk},
        {"FILES without a record", 12, "0000", kSavedataNoFileList},
        {"GETSIZE", 22, "0000", kSavedataOk},
        {"GETSIZE of a missing save", 22, "9999", kSavedataRwNoData},
        {"ERASE of a missing save", 20, "9999", kSavedataRwNoData},
        {"AUTODELETE of a missing save", 9, "9999", kSavedataAutoDeleteNoData},
        {"DELETEDATA of a missing save", 21, "9999", kSavedataRwNoData},
        {"ERASESECURE", 19, "0001", kSavedataOk},
        {"DELETEDATA", 21, "0001", kSavedataOk},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.mode, c.save), c.result) << c.what;
    EXPECT_FALSE(fs::exists(folder("KT2TEST000001")));
    // Comes last, because cases in the table still need save 0000.
    EXPECT_EQ(run(9), kSavedataOk); // AUTODELETE
    EXPECT_FALSE(fs::exists(folder("KT2TEST000000")));
}

TEST_F(SavedataDispatch, OnlyMakeDataReportsAFullStickItsOwnWay) {
    setHostFreeBytesForTesting(0);
    EXPECT_EQ(run(14), kSavedataMakeNoSpace); // MAKEDATA
    EXPECT_EQ(run(13), kSavedataMakeNoSpace); // MAKEDATASECURE
    EXPECT_EQ(run(18), kSavedataSaveNoSpace); // WRITEDATA
    EXPECT_EQ(run(1), kSavedataSaveNoSpace);  // AUTOSAVE
    // No failed attempt may leave an empty save folder behind.
    EXPECT_FALSE(fs::exists(folder("KT2TEST000000")));
}

TEST_F(SavedataDispatch, ModesWithoutAnOperationWarnAndStoreZero) {
    // 30 and 3 have no operation here, but the marker in the result word must still be replaced.
    for (const u32 mode : {30u, 3u}) {
        watchLog("savedata mode " + std::to_string(mode) + " not implemented");
        EXPECT_EQ(run(mode), kSavedataOk) << mode;
        EXPECT_EQ(logHits(), 1u) << mode;
    }
}

} // namespace

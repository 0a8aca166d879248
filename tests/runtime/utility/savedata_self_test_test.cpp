/*
 * Runs the runtime's own save-data self-tests under a fixture that captures their log and counts
 * passed and failed checks. The status sequence is tried on a good request, on a dialog already
 * running and on a status that never arrives; then all cases run together. Pauses are added up in
 * sleptMs_ and can be checked exactly.
 */
#include "runtime/utility/savedata_self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "runtime/core/hle.h"
#include "runtime/utility/dialog_status.h"
#include "self_test_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr u32 kScratch = 0x09800000;

class SavedataSelfTest : public SelfTestFixture {
protected:
    // Counts by label, so a check that fails repeatedly shows how often.
    std::map<std::string, int> failureCounts(const std::string& log) {
        std::map<std::string, int> counts;
        for (const std::string& label : failedLabels(log)) ++counts[label];
        return counts;
    }
};

TEST_F(SavedataSelfTest, StatusSequenceRunsARequestToItsEnd) {
    buildSavedataRequest(kBlock, 1, "0000", "DATA.BIN", kGuestData, 64, 64);
    PspContext c{};
    // Starts at a value other than the expected 0, so the result must come from the call.
    u32 result = 0xFFFF;
    const std::string log = captured([&] { result = savedataStatusTests(&c, kBlock, {}); });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(fs::is_regular_file(folder("KT2TEST000000") / "DATA.BIN"));
    // RUNNING comes 200 ms after InitStart: twenty pauses of 10 ms; NONE at the next read after
    // ShutdownStart's 2 ms.
    EXPECT_EQ(sleptMs_, 200u + 2u);
    EXPECT_EQ(dialogStatus(savedataDialogStatus()), kDialogNone);
    const auto fails = failureCounts(log);
    EXPECT_TRUE(fails.empty()) << log;
    EXPECT_EQ(passed() + failed(), 11u);
}

TEST_F(SavedataSelfTest, StatusSequenceGivesUpAfterAFailedStart) {
    PspContext c{};
    // A request while another save-data dialog still runs.
    activeDialog() = kSavedataDialog;
    // The running dialog makes the new start fail. The sequence then ends with 0xDEAD after that
    // one failed check, without polling.
    setDialogStatus(savedataDialogStatus(), kDialogRunning, 0);
    buildSavedataRequest(kBlock, 1, "0000", "DATA.BIN", kGuestData, 64, 64);
    u32 result = 0;
    const std::string log = captured([&] { result = savedataStatusTests(&c, kBlock, {}); });
    EXPECT_EQ(result, 0xDEADu);
    EXPECT_EQ(failedLabels(log), std::vector<std::string>{"SavedataInitStart"});
    EXPECT_EQ(passed(), 0u);

    // A status that never comes: each waiting loop stops after 100 polls.
    resetDialogsForTesting();
    // This replacement adds up the pauses and does nothing else, so no time passes for the dialog
    // and its status stays put.
    setSelfTestSleepForTesting([this](u32 ms) { sleptMs_ += ms; });
    const std::string stuck = captured([&] { result = savedataStatusTests(&c, kBlock, {}); });
    // 100 polls of 10 ms and 100 of 2 ms make 1200 ms; a loop without a limit would hang here.
    EXPECT_EQ(sleptMs_, 100u * 10 + 100u * 2);
    const auto labels = failedLabels(stuck);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "status reaches RUNNING"), labels.end())
        << stuck;
}

TEST_F(SavedataSelfTest, EveryCasePassesAndTheTestSavesAreGone) {
    // A save of another game beside the test saves is left alone.
    writeFile(folder("OTHERGAME0000") / "PARAM.SFO", Bytes(8, 0));
    PspContext c{};
    c.threadId = 0x123;
    // Base and next both start at kScratch, so their difference afterwards is the number of bytes
    // the cases took.
    Mem mem{kScratch, 0, kScratch};
    const std::string log = captured([&] { savedataTests(&c, mem); });

    EXPECT_TRUE(failureCounts(log).empty()) << log;
    EXPECT_GT(passed(), 19u * 10);
    EXPECT_EQ(mem.next - mem.base, 22336u); // the blocks the cases take
    EXPECT_FALSE(fs::exists(folder("KT2TEST000000")));
    EXPECT_FALSE(fs::exists(folder("KT2TEST000001")));
    EXPECT_TRUE(fs::exists(folder("OTHERGAME0000") / "PARAM.SFO"));
    EXPECT_NE(log.find("I TEST     SIZES: free "), std::string::npos) << log;
    // 96 KB are 98304 bytes, three clusters of 32768.
    EXPECT_NE(log.find("used 96 KB \"96 KB\", needed 96 KB \"96 KB\""), std::string::npos) << log;
}

} // namespace

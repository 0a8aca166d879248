// Kills a child process in the middle of a save, at every step of the commit and at many moments
// in time, and checks that the folder then holds the old save or the new one, whole.

#include "runtime/utility/save_commit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "save_commit_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

int gKillAt = 0; // the step of the commit at which the child kills itself; 0 never
int gStepsSeen = 0;
bool gNoExchange = false; // as on Windows: every exchange answered as unsupported

InjectedFault killAtStep(CommitStep step, const fs::path&) {
    if (++gStepsSeen == gKillAt) ::raise(SIGKILL);
    return gNoExchange && step == CommitStep::Exchange ? InjectedFault::Unsupported
                                                       : InjectedFault::None;
}

class SaveKill : public SaveCommitTest {
protected:
    void TearDown() override {
        gNoExchange = false;
        SaveCommitTest::TearDown();
    }
    // Runs the new save in a child; the child kills itself at step killAt, or the parent kills it
    // after delay. Answers whether the child finished the save.
    bool saveInChild(int killAt, std::chrono::microseconds delay) {
        restore(old_);
        saveRequest(2, "New");
        const pid_t child = ::fork();
        if (child == 0) {
            gKillAt = killAt;
            gStepsSeen = 0;
            setCommitFaultHookForTesting(killAtStep);
            ::_exit(savedataSave("0000", true) == kSavedataOk ? 0 : 1);
        }
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // With afterRestart, the stick as the next start and the next save call find it, after their
    // sweeps.
    void tally(Outcomes& o, bool finished, bool afterRestart) {
        if (afterRestart) {
            sweepSaveDataAtMount();
            saveFolderPath(kFolder);
        }
        const FolderImage now = image();
        ++o.runs;
        if (now == old_) ++o.oldWhole;
        else if (now == new_) ++o.newWhole;
        else ++o.mixed;
        EXPECT_TRUE(now == old_ || now == new_) << "run " << o.runs;
        if (finished) {
            EXPECT_EQ(now, new_) << "run " << o.runs;
        }
        int listed = 0;
        for (const fs::path& dir : {root_, folder(kFolder)}) {
            for (const DirEntry& e : listDirectory(dir)) listed += isTemporaryName(e.name);
        }
        o.leftoversListed += listed > 0;
        EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{}) << "run " << o.runs;
    }
    // Kills the save at each of its steps, then at moments spread over the time it takes.
    void killEverywhere(bool noExchange) {
        prepare();
        gNoExchange = noExchange;
        // How many steps a save takes.
        gStepsSeen = 0;
        gKillAt = 0;
        setCommitFaultHookForTesting(killAtStep);
        saveRequest(2, "New");
        ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
        setCommitFaultHookForTesting(nullptr);
        const int steps = gStepsSeen;
        ASSERT_GT(steps, 8);

        Outcomes atSteps;
        for (int k = 1; k <= steps; ++k) tally(atSteps, saveInChild(k, {}), noExchange);
        atSteps.print("killed at each step");
        EXPECT_GT(atSteps.oldWhole, 0);
        EXPECT_GT(atSteps.newWhole, 0);

        // Moments spread over the time a whole save takes in a child, and a little beyond.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(saveInChild(0, {}));
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        Outcomes timed;
        for (int i = 1; i <= 200; ++i) tally(timed, saveInChild(0, whole * i / 160), noExchange);
        timed.print("killed after a delay");
        EXPECT_EQ(atSteps.mixed + timed.mixed, 0);
        EXPECT_EQ(atSteps.leftoversListed + timed.leftoversListed, 0);
    }
};

TEST_F(SaveKill, AKilledSaveLeavesTheOldSaveOrTheNewOne) { killEverywhere(false); }

// Without an exchange (as on Windows) the old save is set aside before the new one moves in;
// after a kill at any moment, the next start and the next save call find one whole save and no
// copy kept hidden.
TEST_F(SaveKill, WithoutAnExchangeAKilledSaveLeavesOneSaveAndNoCopy) { killEverywhere(true); }

} // namespace

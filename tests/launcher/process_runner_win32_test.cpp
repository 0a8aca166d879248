// The process runner on Windows, with the recording tool as the child (its test modes).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "launcher/launcher_utils.h"
#include "launcher/process_runner.h"
#include "launcher/text_encoding.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

std::string tool() {
    return pathToUtf8(launcherExePath().parent_path() / "kt3_recording_tool.exe");
}

// True once the process with this id has ended (or never existed), within the time given.
bool processGone(DWORD pid, DWORD waitMs) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;
    const bool gone = WaitForSingleObject(h, waitMs) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

DWORD waitForPidFile(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        const std::string text = kt3test::readFileBytes(file);
        if (!text.empty()) return static_cast<DWORD>(std::stoul(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Starts the tool with a sleeping child of its own into `job`; the child's id, or 0.
DWORD startSleepTree(KillOnCloseJob& job, const fs::path& dir, SpawnedProcess& spawned) {
    std::string error;
    EXPECT_TRUE(spawnLogged({tool(), "--sleep-tree", pathToUtf8(dir / "child.pid")}, {}, {},
                            dir / "tree.log", &job, spawned, &error))
        << error;
    return waitForPidFile(dir / "child.pid");
}

TEST(ProcessRunnerWin32, CapturesAllOfStandardOutputAndDropsStandardError) {
    std::string output, error;
    int exitCode = -1;
    ASSERT_TRUE(runCaptured({tool(), "--print", "10000"}, output, 30000, &error, &exitCode))
        << error;
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(output.size(), 10000u);
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], static_cast<char>('a' + i % 26)) << i;

    output.clear();
    EXPECT_FALSE(runCaptured({tool() + ".missing", "--print", "1"}, output, 30000, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(output.empty());
}

TEST(ProcessRunnerWin32, LoggedToolsWriteBothStreamsAndGiveTheirExitCode) {
    kt3test::TempDir dir;
    std::atomic<bool> cancel{false};
    for (int expected : {0, 7}) {
        SpawnedProcess spawned;
        std::string error;
        const fs::path log = dir / ("tool-" + std::to_string(expected) + ".log");
        CommandLine command = expected == 0
                                  ? CommandLine{tool(), "--print", "30"}
                                  : CommandLine{tool(), "--exit", std::to_string(expected)};
        ASSERT_TRUE(spawnLogged(command, {}, dir.path(), log, nullptr, spawned, &error)) << error;
        EXPECT_NE(spawned.pid, 0u);
        EXPECT_EQ(waitProcess(spawned.process, cancel, nullptr), expected);
        // The handle stays the caller's until reset.
        EXPECT_TRUE(static_cast<bool>(spawned.process));
        EXPECT_EQ(processExitCode(spawned.process), expected);
        spawned.process.reset();
        finishToolLog(spawned); // the log is whole now
        if (expected == 0)
            EXPECT_EQ(kt3test::readFileBytes(log),
                      "abcdefghijklmnopqrstuvwxyzabcdto standard error\n");
    }
}

TEST(ProcessRunnerWin32, ALogInAMissingFolderStartsNothing) {
    kt3test::TempDir dir;
    SpawnedProcess spawned;
    std::string error;
    const fs::path log = dir / "missing" / "tool.log";
    EXPECT_FALSE(spawnLogged({tool(), "--sleep", "10"}, {}, {}, log, nullptr, spawned, &error));
    EXPECT_EQ(error.rfind("cannot create " + pathToUtf8(log) + ": ", 0), 0u) << error;
    EXPECT_FALSE(static_cast<bool>(spawned.process));
}

TEST(ProcessRunnerWin32, CancelEndsTheWholeJobBeforeItReturns) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    ASSERT_TRUE(static_cast<bool>(job));
    SpawnedProcess spawned;
    const DWORD child = startSleepTree(job, dir.path(), spawned);
    ASSERT_NE(child, 0u);
    EXPECT_FALSE(processGone(child, 0));

    std::atomic<bool> cancel{true};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(waitProcess(spawned.process, cancel, &job), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A kill only starts a process's end; the cancel returns once it is over, so nothing of the
    // job still writes a file after it.
    EXPECT_TRUE(processGone(spawned.pid, 0));
    EXPECT_TRUE(processGone(child, 0)) << "the tool's own child outlived the cancel";
}

// Without a job a probe or a tool leads a group of its own (a job on Windows): the kill that
// ends it at its time-out or cancel ends its children too.
TEST(ProcessRunnerWin32, KillsWithoutAJobEndWhatTheProcessStarted) {
    kt3test::TempDir dir;
    std::string output, error;
    int exitCode = 0;
    ASSERT_TRUE(runCaptured({tool(), "--sleep-tree", pathToUtf8(dir / "probe.pid")}, output, 3000,
                            &error, &exitCode))
        << error;
    EXPECT_EQ(exitCode, -1);
    const DWORD probeChild = waitForPidFile(dir / "probe.pid");
    ASSERT_NE(probeChild, 0u);
    EXPECT_TRUE(processGone(probeChild, 5000)) << "the probe's own child outlived its time-out";

    SpawnedProcess spawned;
    ASSERT_TRUE(spawnLogged({tool(), "--sleep-tree", pathToUtf8(dir / "tool.pid")}, {}, {},
                            dir / "tree.log", nullptr, spawned, &error))
        << error;
    const DWORD toolChild = waitForPidFile(dir / "tool.pid");
    ASSERT_NE(toolChild, 0u);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(waitProcess(spawned.process, cancel, nullptr), -1);
    EXPECT_TRUE(processGone(toolChild, 5000)) << "the tool's own child outlived the cancel";
}

TEST(ProcessRunnerWin32, ClosingTheJobEndsWhatItStarted) {
    kt3test::TempDir dir;
    DWORD child = 0;
    SpawnedProcess spawned; // outlives the job, so only closing the job can end the tool
    {
        KillOnCloseJob job = createKillOnCloseJob();
        child = startSleepTree(job, dir.path(), spawned);
        ASSERT_NE(child, 0u);
    }
    EXPECT_TRUE(processGone(spawned.pid, 5000));
    EXPECT_TRUE(processGone(child, 5000));
}

TEST(ProcessRunnerWin32, WaitAnyReportsTheProcessThatEnded) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess slow, quick;
    std::string error;
    ASSERT_TRUE(
        spawnLogged({tool(), "--sleep", "20000"}, {}, {}, dir / "slow.log", &job, slow, &error));
    ASSERT_TRUE(
        spawnLogged({tool(), "--exit", "3"}, {}, {}, dir / "quick.log", &job, quick, &error));
    std::vector<ProcessHandle*> handles = {&slow.process, &quick.process};
    int ended = -1;
    for (int i = 0; i < 100 && ended == -1; ++i) ended = waitAnyProcess(handles, 100, &error);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(processExitCode(quick.process), 3);
    EXPECT_EQ(processExitCode(slow.process), -1);
    terminateJob(job);
    EXPECT_TRUE(processGone(slow.pid, 5000));
}

} // namespace
} // namespace kt2l

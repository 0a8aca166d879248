// Not built for Windows: it drives /bin/sh and POSIX process groups (process_runner_win32_test.cpp holds the Windows ones)
#include "launcher/process_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "launcher/launcher_utils.h"
#include "launcher_test_util.h"

namespace kt2l {
namespace {

using namespace std::chrono_literals;
using kt2l_test::numbersIn;
using kt2l_test::processAlive;
using kt2l_test::waitUntil;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(QuoteArgument, WindowsCommandLineRules) {
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
        {"C:\\a b\\", "\"C:\\a b\\\\\""},   // trailing backslash doubled before the quote
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""}, // two backslashes and a quote: five and the quote
        {"tab\there", "\"tab\there\""},
        {"back\\slash", "back\\slash"}, // backslashes alone stay literal
        {"\n", "\n"},                   // line feed and vertical tab do not cause quoting
        {"\v", "\v"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(joinCommandLine({"C:\\cl.exe", "/Fo:a b.obj", ""}),
              "C:\\cl.exe \"/Fo:a b.obj\" \"\"");
}

TEST(RunCaptured, CapturesAllOutputInOrderAndDropsStandardError) {
    std::string output = "kept:";
    int exitCode = -1;
    ASSERT_TRUE(runCaptured({"/bin/sh", "-c", "seq 1 5000; echo noise >&2; exit 3"}, output, 30000,
                            nullptr, &exitCode));
    std::string expected = "kept:";
    for (int i = 1; i <= 5000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_GT(expected.size(), 4096u);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(exitCode, 3);
}

TEST(RunCaptured, ReportsProgramsThatCannotStart) {
    kt3test::TempDir dir;
    kt3test::writeFileBytes(dir / "data.txt", "not a program");
    struct Case {
        CommandLine command;
        const char* error;
    } cases[] = {
        {{"/nonexistent/tool"}, "No such file or directory"},
        {{"sh", "-c", "true"}, "not an absolute program path: sh"}, // never looked up
        {{(dir / "data.txt").string()}, "Permission denied"},
        {{}, "Invalid argument"},
    };
    for (const Case& c : cases) {
        std::string output, error;
        EXPECT_FALSE(runCaptured(c.command, output, 1000, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(RunCaptured, TimeOutEndsAProbeThatHangsWithItsChildren) {
    // The shell ends at once, but its background child keeps the output pipe open.
    std::string output;
    int exitCode = 0;
    auto start = Clock::now();
    ASSERT_TRUE(
        runCaptured({"/bin/sh", "-c", "sleep 60 & echo $!"}, output, 300, nullptr, &exitCode));
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(exitCode, -1);
    std::vector<long> pids = numbersIn(output);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(pids[0]); }, 2000));

    // A cancel ends it as well, long before the time-out.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    start = Clock::now();
    ASSERT_TRUE(runCaptured({"/bin/sleep", "60"}, output, 60000, nullptr, &exitCode, &cancel));
    canceller.join();
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(exitCode, -1);
}

TEST(SpawnLogged, LogsBothStreamsAndReturnsTheExitCode) {
    kt3test::TempDir dir;
    std::atomic<bool> cancel{false};
    struct Case {
        const char* script;
        int exitCode;
        const char* log;
    } cases[] = {
        {"echo out; echo err >&2", 0, "out\nerr\n"},
        {"echo $KT3_TEST_VALUE; pwd; exit 7", 7, ""},
        {"kill -SEGV $$", 128 + 11, ""},
    };
    for (const Case& c : cases) {
        KillOnCloseJob job = createKillOnCloseJob();
        ASSERT_TRUE(job);
        SpawnedProcess spawned;
        std::string error;
        auto log = dir / "tool.log";
        ASSERT_TRUE(spawnLogged({"/bin/sh", "-c", c.script}, {"KT3_TEST_VALUE=from env"},
                                dir.path(), log, &job, spawned, &error))
            << error;
        EXPECT_GT(spawned.pid, 0u);
        EXPECT_EQ(waitProcess(spawned.process, cancel, &job), c.exitCode) << c.script;
        // The handle stays the caller's: a second wait gives the same code.
        EXPECT_EQ(waitProcess(spawned.process, cancel, &job), c.exitCode);
        std::string logError;
        const std::string output = finishToolLog(spawned, &logError); // the log is whole now
        EXPECT_EQ(logError, "");
        EXPECT_EQ(output, kt3test::readFileBytes(log));
        if (c.exitCode == 7) {
            EXPECT_EQ(kt3test::readFileBytes(log), "from env\n" + dir.path().string() + "\n");
        } else if (*c.log != '\0') {
            EXPECT_EQ(kt3test::readFileBytes(log), c.log);
        }
        spawned.process.reset();
    }
    ProcessHandle none;
    EXPECT_EQ(waitProcess(none, cancel, nullptr), -1);
}

// On a full disk (here /dev/full, where every write fails with ENOSPC) the output is still kept,
// its last 64 KiB, with the reason the log is not whole.
TEST(SpawnLogged, OutputIsKeptWhenTheLogCannotBeWritten) {
    kt3test::TempDir dir;
    const auto log = dir / "tool.log";
    std::filesystem::create_symlink("/dev/full", log);
    SpawnedProcess spawned;
    std::string error;
    ASSERT_TRUE(
        spawnLogged({"/bin/sh", "-c",
                     "head -c 100000 /dev/zero | tr '\\0' x; echo; echo last line >&2; exit 1"},
                    {}, {}, log, nullptr, spawned, &error))
        << error;
    std::atomic<bool> cancel{false};
    EXPECT_EQ(waitProcess(spawned.process, cancel, nullptr), 1);
    std::string logError;
    const std::string output = finishToolLog(spawned, &logError);
    EXPECT_EQ(logError, "Cannot write " + log.string() + ": No space left on device");
    EXPECT_EQ(output.size(), 65536u);
    EXPECT_EQ(output.substr(output.size() - 12), "x\nlast line\n");
}

TEST(SpawnLogged, UncreatableLogStartsNothing) {
    kt3test::TempDir dir;
    auto marker = dir / "started";
    SpawnedProcess spawned;
    std::string error;
    auto log = dir / "missing" / "tool.log";
    EXPECT_FALSE(
        spawnLogged({"/bin/touch", marker.string()}, {}, {}, log, nullptr, spawned, &error));
    EXPECT_EQ(error, "cannot create " + log.string() + ": No such file or directory");
    EXPECT_FALSE(spawned.process);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A cancel must end the tool with or without a job (a job the system refused is null).
TEST(WaitProcess, CancelEndsAWaitingToolQuickly) {
    kt3test::TempDir dir;
    for (bool withJob : {true, false}) {
        KillOnCloseJob job = withJob ? createKillOnCloseJob() : KillOnCloseJob();
        SpawnedProcess spawned;
        ASSERT_TRUE(spawnLogged({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, {}, {},
                                dir / "tool.log", &job, spawned));
        ASSERT_TRUE(waitUntil(
            [&] { return numbersIn(kt3test::readFileBytes(dir / "tool.log")).size() == 1; }, 5000));
        long grandchild = numbersIn(kt3test::readFileBytes(dir / "tool.log"))[0];

        std::atomic<bool> cancel{false};
        Clock::time_point cancelled;
        std::thread canceller([&] {
            std::this_thread::sleep_for(100ms);
            cancelled = Clock::now();
            cancel = true;
        });
        EXPECT_EQ(waitProcess(spawned.process, cancel, &job), -1);
        long long ms = msSince(cancelled);
        canceller.join();
        // The flag is looked at every 50 ms; the bound leaves room for a loaded machine.
        EXPECT_LT(ms, 1000) << (withJob ? "with job" : "without job");
        RecordProperty(withJob ? "cancel_ms_job" : "cancel_ms_no_job", std::to_string(ms));
        EXPECT_FALSE(processAlive(spawned.pid));
        EXPECT_TRUE(waitUntil([&] { return !processAlive(grandchild); }, 2000));
    }

    // A flag already set: -1 after the first wait.
    std::atomic<bool> set{true};
    SpawnedProcess spawned;
    ASSERT_TRUE(spawnLogged({"/bin/sleep", "60"}, {}, {}, dir / "tool.log", nullptr, spawned));
    auto start = Clock::now();
    EXPECT_EQ(waitProcess(spawned.process, set, nullptr), -1);
    EXPECT_LT(msSince(start), 1000);
}

// The tool's log holds the pids of a shell and of its two sleeping children.
std::vector<long> startShellWithTwoChildren(KillOnCloseJob& job, const std::filesystem::path& log,
                                            SpawnedProcess& spawned) {
    EXPECT_TRUE(
        spawnLogged({"/bin/sh", "-c", "sleep 60 & echo $!; sleep 60 & echo $!; echo $$; wait"}, {},
                    {}, log, &job, spawned));
    EXPECT_TRUE(
        waitUntil([&] { return numbersIn(kt3test::readFileBytes(log)).size() == 3; }, 5000));
    return numbersIn(kt3test::readFileBytes(log));
}

// The tests' look at other processes: one that ends between the open of its /proc file and the
// read counts as gone; the read fails with ESRCH then, which the stream throws for.
TEST(ProcessLookUp, AProcessThatEndsDuringTheReadCountsAsGone) {
    kt3test::TempDir dir;
    SpawnedProcess spawned;
    ASSERT_TRUE(spawnLogged({"/bin/sleep", "60"}, {}, {}, dir / "tool.log", nullptr, spawned));
    std::ifstream stat(kt2l_test::procStatPath(spawned.pid), std::ios::binary);
    ASSERT_TRUE(stat.is_open());
    std::atomic<bool> cancel{true};
    EXPECT_EQ(waitProcess(spawned.process, cancel, nullptr), -1); // killed and reaped
    EXPECT_EQ(kt2l_test::readProcFile(stat), std::nullopt);
    EXPECT_FALSE(processAlive(spawned.pid));
    EXPECT_EQ(kt2l_test::processStat(spawned.pid), std::nullopt);
}

TEST(KillOnCloseJob, ClosingTheJobEndsEveryProcessInIt) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    ASSERT_TRUE(job);
    EXPECT_GT(job.groupId(), 0);
    SpawnedProcess spawned;
    std::vector<long> pids = startShellWithTwoChildren(job, dir / "tool.log", spawned);
    ASSERT_EQ(pids.size(), 3u);
    for (long pid : pids) EXPECT_TRUE(processAlive(pid));
    job.reset();
    EXPECT_FALSE(job);
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 2000)) << pid;
    spawned.process.reset();
}

TEST(KillOnCloseJob, TerminatedJobStillTakesNewProcesses) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess first;
    std::vector<long> pids = startShellWithTwoChildren(job, dir / "first.log", first);
    terminateJob(job);
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 2000)) << pid;

    SpawnedProcess second;
    pids = startShellWithTwoChildren(job, dir / "second.log", second);
    ASSERT_EQ(pids.size(), 3u);
    job.reset();
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 2000)) << pid;
}

// A killed process first ends the system call it is in. One that is syncing a large file waits
// for the disk, so it is still there after its parent has gone; a compiler creating its object
// then would create it after the cancel's clean-up.
TEST(KillOnCloseJob, TerminatingWaitsUntilNoProcessOfTheJobRuns) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess spawned;
    const std::filesystem::path big = dir / "big";
    const std::string dd = "dd if=/dev/zero of='" + big.string() +
                           "' bs=1M count=64 conv=fsync 2>/dev/null & echo $!; wait";
    ASSERT_TRUE(spawnLogged({"/bin/sh", "-c", dd}, {}, {}, dir / "tool.log", &job, spawned));
    std::error_code ec;
    // Written whole: it syncs now.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(big, ec) == 64u << 20; }, 20000));
    const long writer = numbersIn(kt3test::readFileBytes(dir / "tool.log")).at(0);
    terminateJob(job);
    EXPECT_FALSE(processAlive(writer));
    EXPECT_FALSE(processAlive(spawned.pid));
}

// The compiler pool starts its processes into one job from several threads.
TEST(KillOnCloseJob, ThreadsShareOneJob) {
    kt3test::TempDir dir;
    KillOnCloseJob job = createKillOnCloseJob();
    std::atomic<bool> cancel{false};
    std::atomic<int> right{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                SpawnedProcess spawned;
                auto log = dir / ("tool" + std::to_string(t) + "-" + std::to_string(i) + ".log");
                if (spawnLogged({"/bin/sh", "-c", "echo $0; exit $0", std::to_string(i)}, {}, {},
                                log, &job, spawned) &&
                    waitProcess(spawned.process, cancel, &job) == i &&
                    finishToolLog(spawned) == std::to_string(i) + "\n" &&
                    kt3test::readFileBytes(log) == std::to_string(i) + "\n")
                    right.fetch_add(1);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(right.load(), 48);
}

// The launcher itself killed with SIGKILL: a helper stands in for it, running a shell with two
// children in a job of its own. The helper is ended by terminating the test's job around it.
TEST(KillOnCloseJob, ToolsDieWithAKilledLauncher) {
    kt3test::TempDir dir;
    const std::string helper = std::string(KT3_BINARY_DIR) + "/tests/kt3_launcher_job_helper";
    KillOnCloseJob outer = createKillOnCloseJob();
    SpawnedProcess helperProcess;
    auto toolLog = dir / "tool.log";
    ASSERT_TRUE(
        spawnLogged({helper, toolLog.string()}, {}, {}, dir / "helper.log", &outer, helperProcess));
    ASSERT_TRUE(
        waitUntil([&] { return numbersIn(kt3test::readFileBytes(toolLog)).size() == 3; }, 10000))
        << kt3test::readFileBytes(dir / "helper.log");
    std::vector<long> pids = numbersIn(kt3test::readFileBytes(toolLog));
    for (long pid : pids) EXPECT_TRUE(processAlive(pid));

    terminateJob(outer); // SIGKILL: the helper runs no code of its own on the way out
    std::atomic<bool> never{false};
    EXPECT_EQ(waitProcess(helperProcess.process, never, nullptr), 128 + 9);
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 5000)) << pid;
}

TEST(StartDetached, RunsTheProgramInItsFolderWithoutKeepingIt) {
    kt3test::TempDir dir;
    auto program = dir / "game";
    kt2l_test::writeScript(program, "pwd > started.txt\n");
    std::filesystem::create_directories(dir / "work");
    std::string error;
    ASSERT_TRUE(startDetached(program, dir / "work", &error)) << error;
    EXPECT_TRUE(waitUntil(
        [&] {
            return kt3test::readFileBytes(dir / "work" / "started.txt") ==
                   (dir / "work").string() + "\n";
        },
        5000));

    EXPECT_FALSE(startDetached(dir / "missing", dir.path(), &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(startDetached(program, dir / "no-such-folder", &error));
    EXPECT_EQ(error, "No such file or directory");
}

} // namespace
} // namespace kt2l

/*
 * Checks the log, the clock and the fatal exit by reading back what reached the log file and
 * standard error. LogTest gives each test a file in a temporary directory and a capture of
 * standard error; the tests log, split the text into lines and compare what follows the time
 * stamp. Where the process has to die, a child does the logging and the parent reads the results
 * after its end. Those child bodies capture no variables, so the file's path reaches them through
 * a global set before the child starts.
 */
#include "runtime/core/clock.h"
#include "runtime/core/log.h"
#include "runtime/core/log_platform.h"
#include "runtime/core/log_testing.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using kt3test::readFileBytes;

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines. Tests that care
// about the last newline therefore look at the text itself.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "[%9.3f] " as written for a run shorter than a day: the seconds, or -1 when malformed.
double lineSeconds(const std::string& line) {
    // The stamp takes 12 characters: the bracket at 0, nine columns of number, the bracket at 10
    // and a blank at 11. Three decimals put the point at index 6, which leaves five columns for
    // whole seconds, enough for the 86400 of a day.
    if (line.size() < 12 || line[0] != '[' || line[10] != ']' || line[11] != ' ') return -1;
    if (line[6] != '.') return -1;
    double seconds = -1;
    if (std::sscanf(line.c_str() + 1, "%lf", &seconds) != 1) return -1;
    return seconds;
}

// Drops the 12 characters of the stamp. The length test matters because substr throws when it
// starts past the end.
std::string lineTail(const std::string& line) { return line.size() < 12 ? "" : line.substr(12); }

// Each test writes its own log file and sees its standard error; the process-wide state is put
// back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        logPath_ = dir_ / "kt3recomp.log";
        kt2rt::openLogFile(logPath_);
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        // Ends the capture if the test has not done so; one left open would break the next test's
        // SetUp.
        stderrText();
        // Done while dir_ still exists, since the members are destroyed only after TearDown.
        kt2rt::openLogFile({});
        kt2rt::setLogLevel(kt2rt::kLogInfo);
        kt2rt::setLogWatchText("");
    }
    std::string logText() const { return readFileBytes(logPath_); }
    // A capture can be taken only once, so the text is kept for further calls. Lines logged after
    // the first call are not in it.
    const std::string& stderrText() {
        if (!stderrTaken_) {
            stderr_ = ::testing::internal::GetCapturedStderr();
            stderrTaken_ = true;
        }
        return stderr_;
    }

    kt3test::TempDir dir_;
    std::filesystem::path logPath_;
    std::string stderr_;
    bool stderrTaken_ = false;
};

TEST_F(LogTest, WritesTheLineFormatToFileAndStandardError) {
    // The channel is padded to eight columns and followed by one blank: IO gets seven blanks in
    // all, SELFTEST one. A longer name such as LONGCHANNEL is not cut but moves the text to the
    // right.
    struct Case {
        kt2rt::LogLevel level;
        const char* channel;
        const char* fmt;
        int arg;
        const char* tail;
    } cases[] = {
        {kt2rt::kLogTrace, "GETRACE", "op %d", 7, "T GETRACE  op 7"},
        {kt2rt::kLogDebug, "IO", "read %d bytes", 16, "D IO       read 16 bytes"},
        {kt2rt::kLogInfo, "BOOT", "fd=%08x", 0x1234, "I BOOT     fd=00001234"},
        {kt2rt::kLogInfo, "HLE", "", 0, "I HLE      "},
        {kt2rt::kLogWarning, "SELFTEST", "eight columns exactly (%d)", 8,
         "W SELFTEST eight columns exactly (8)"},
        {kt2rt::kLogError, "LONGCHANNEL", "pushes the text (%d)", 1,
         "E LONGCHANNEL pushes the text (1)"},
    };
    kt2rt::setLogLevel(kt2rt::kLogTrace);
    // Clock readings on both sides of the calls bracket the stamps that the lines may carry.
    double before = static_cast<double>(kt2rt::nowMicros()) / 1e6;
    for (const Case& c : cases) kt2rt::logMessage(c.level, c.channel, c.fmt, c.arg);
    double after = static_cast<double>(kt2rt::nowMicros()) / 1e6;

    for (const std::string& text : {logText(), stderrText()}) {
        ASSERT_EQ(text.back(), '\n');
        std::vector<std::string> lines = splitLines(text);
        ASSERT_EQ(lines.size(), std::size(cases)) << text;
        double previous = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lineTail(lines[i]), cases[i].tail);
            double seconds = lineSeconds(lines[i]);
            // Equal stamps are allowed, because several lines can fall into the same millisecond.
            EXPECT_GE(seconds, previous) << lines[i];
            // The stamp is rounded to milliseconds, so it may differ by up to half of one: 1.2346
            // is written as 1.235, which is 0.0004 later than the real time.
            EXPECT_GE(seconds, before - 0.0005) << lines[i];
            EXPECT_LE(seconds, after + 0.0005) << lines[i];
            previous = seconds;
        }
    }
}

TEST_F(LogTest, DropsLinesBelowTheMinimumAndCountsWatchedLines) {
    // A hit counts a line, not an occurrence, so "anchor and anchor again" adds one. A line
    // dropped by its level adds none, capitals do not match, and an empty watch text matches
    // nothing.
    struct Step {
        kt2rt::LogLevel minLevel;
        const char* watch;
        kt2rt::LogLevel level;
        const char* text;
        unsigned hits; // watch hits added by this line
        bool written;
    } steps[] = {
        {kt2rt::kLogInfo, "anchor", kt2rt::kLogDebug, "anchor at debug level", 0, false},
        {kt2rt::kLogInfo, "anchor", kt2rt::kLogInfo, "anchor and anchor again", 1, true},
        {kt2rt::kLogInfo, "anchor", kt2rt::kLogInfo, "no match", 0, true},
        {kt2rt::kLogInfo, "anchor", kt2rt::kLogWarning, "ANCHOR in capitals", 0, true},
        {kt2rt::kLogDebug, "anchor", kt2rt::kLogDebug, "anchor once debug is on", 1, true},
        {kt2rt::kLogDebug, "", kt2rt::kLogInfo, "anchor while nothing is watched", 0, true},
        {kt2rt::kLogInfo, "of an", kt2rt::kLogError, "middle of an anchor", 1, true},
    };
    std::size_t written = 0;
    for (const Step& s : steps) {
        kt2rt::setLogLevel(s.minLevel);
        kt2rt::setLogWatchText(s.watch);
        // The counter runs on from step to step, so only the difference belongs to this line.
        std::uint32_t hits = kt2rt::logWatchHits();
        kt2rt::logMessage(s.level, "TEST", "%s", s.text);
        EXPECT_EQ(kt2rt::logWatchHits() - hits, s.hits) << s.text;
        if (s.written) ++written;
    }
    std::vector<std::string> lines = splitLines(logText());
    ASSERT_EQ(lines.size(), written);
    // The first step's line was dropped, so the file begins with the second step's.
    EXPECT_EQ(lineTail(lines.front()), "I TEST     anchor and anchor again");
    EXPECT_EQ(stderrText(), logText());
}

TEST_F(LogTest, InformationWarningsAndErrorsAreInTheFileWhenTheCallReturns) {
    const struct {
        kt2rt::LogLevel level;
        const char* tail;
    } lines[] = {{kt2rt::kLogInfo, "I BOOT     version"},
                 {kt2rt::kLogWarning, "W BOOT     warning"},
                 {kt2rt::kLogError, "E BOOT     error"},
                 {kt2rt::kLogInfo, "I BOOT     after the error"}};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        // The level, the padded channel and their blanks take 11 characters, so tail + 11 is the
        // bare message, such as "version".
        kt2rt::logMessage(lines[i].level, "BOOT", "%s", lines[i].tail + 11);
        // Read after each call while the log is still open, so a line held back in a buffer would
        // be missing here.
        std::vector<std::string> written = splitLines(logText());
        ASSERT_EQ(written.size(), i + 1) << lines[i].tail;
        EXPECT_EQ(lineTail(written.back()), lines[i].tail);
    }
}

TEST_F(LogTest, CutsMessagesAt2047Bytes) {
    std::string text(3000, 'x');
    kt2rt::logMessage(kt2rt::kLogWarning, "BOOT", "%s", text.c_str());
    std::vector<std::string> lines = splitLines(logText());
    ASSERT_EQ(lines.size(), 1u);
    // The limit applies to the message alone: the stamp, level and channel come on top, and the
    // newline is still written.
    EXPECT_EQ(lineTail(lines[0]), "W BOOT     " + std::string(2047, 'x'));
    EXPECT_EQ(logText().back(), '\n');
}

TEST_F(LogTest, LinesFromManyThreadsStayWholeAndInOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    const std::string padding(150, 'p');
    // Set before the workers start, and the watcher only sets the same text again, so the number
    // of hits does not depend on timing.
    kt2rt::setLogWatchText("needle");
    std::uint32_t hitsBefore = kt2rt::logWatchHits();
    std::atomic<bool> done{false};
    // Replacing the watch text while lines are counted must be safe.
    std::thread watcher([&] {
        while (!done.load()) kt2rt::setLogWatchText("needle");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "worker %d line %d %s%s", t, i,
                                  i % 10 == 0 ? "needle " : "", padding.c_str());
            }
        });
    }
    // The workers are joined before done is set, so the watcher keeps replacing the text for as
    // long as they log.
    for (std::thread& w : workers) w.join();
    done = true;
    watcher.join();
    kt2rt::logMessage(kt2rt::kLogWarning, "TEST", "end");
    EXPECT_EQ(kt2rt::logWatchHits() - hitsBefore,
              static_cast<std::uint32_t>(kThreads * kLines / 10));

    for (const std::string& text : {logText(), stderrText()}) {
        std::vector<std::string> lines = splitLines(text);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
        // The next line number expected from each worker. Workers may mix freely, but the lines of
        // one must appear in the order it logged them.
        std::vector<int> next(kThreads, 0);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            int t = -1, n = -1, used = 0;
            ASSERT_GE(lineSeconds(line), 0) << line;
            // %n stores how many characters were read and is not counted in the result, hence 2.
            // The count starts behind the stamp, so the rest of the line begins at 12 + used.
            ASSERT_EQ(
                std::sscanf(line.c_str() + 12, "I TEST     worker %d line %d %n", &t, &n, &used), 2)
                << line;
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            std::string rest = line.substr(12 + static_cast<std::size_t>(used));
            // Comparing the whole rest shows that no other thread's text was mixed into the line
            // or cut it short.
            EXPECT_EQ(rest, n % 10 == 0 ? "needle " + padding : padding) << line;
            EXPECT_EQ(n, next[t]++) << line;
        }
        EXPECT_EQ(lineTail(lines.back()), "W TEST     end");
    }
}

// A game killed outright, at once or after it stopped writing, keeps in its log what it wrote: the
// child logs, waits to be killed, and the file is read after the kill.
std::filesystem::path gKilledLog;

// Keeps the child alive without logging, so that its end comes from the kill and nothing later
// pushes buffered lines out.
[[noreturn]] void waitToBeKilled() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(LogSurvives, AKillRightAfterTheLines) {
    kt3test::TempDir dir;
    gKilledLog = dir / "kt3recomp.log";
    kt3test::ChildResult child = kt3test::killChildAfter(
        [] {
            kt2rt::openLogFile(gKilledLog);
            kt2rt::logMessage(kt2rt::kLogError, "BOOT", "an error");
            kt2rt::logMessage(kt2rt::kLogWarning, "BOOT", "a warning");
            kt2rt::logMessage(kt2rt::kLogInfo, "BOOT", "disc id ULES00000");
            // This is the text handed to killChildAfter and it is logged last, so the three lines
            // above have been logged before it appears.
            kt2rt::logMessage(kt2rt::kLogInfo, "GL", "waiting in the save dialog");
            waitToBeKilled();
        },
        "waiting in the save dialog", 0);
    ASSERT_FALSE(child.timedOut);
    // The child must have ended by the kill and not by an exit of its own, which could have
    // flushed the file.
    EXPECT_FALSE(child.exited) << child.standardError;
    std::vector<std::string> lines = splitLines(readFileBytes(gKilledLog));
    const char* const tails[] = {"E BOOT     an error", "W BOOT     a warning",
                                 "I BOOT     disc id ULES00000",
                                 "I GL       waiting in the save dialog"};
    ASSERT_EQ(lines.size(), std::size(tails)) << readFileBytes(gKilledLog);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lineTail(lines[i]), tails[i]);
}

TEST(LogSurvives, AHangAfterABurstOfTraceLines) {
    constexpr int kBurst = 500; // several times the file's buffer
    kt3test::TempDir dir;
    gKilledLog = dir / "kt3recomp.log";
    kt3test::ChildResult child = kt3test::killChildAfter(
        [] {
            kt2rt::openLogFile(gKilledLog);
            // The default level would drop these lines. Unlike the levels in the test above, they
            // need not be in the file when the call returns, so the kill comes after a delay of
            // 1500 instead of 0.
            kt2rt::setLogLevel(kt2rt::kLogTrace);
            for (int i = 0; i < kBurst; ++i)
                kt2rt::logMessage(i % 2 == 0 ? kt2rt::kLogTrace : kt2rt::kLogDebug, "HLE",
                                  "sceIoRead(fd=3, size=2048) call %d", i);
            kt2rt::logMessage(kt2rt::kLogTrace, "HLE", "last of the burst");
            waitToBeKilled(); // and never writes again
        },
        "last of the burst", 1500);
    ASSERT_FALSE(child.timedOut);
    EXPECT_FALSE(child.exited) << child.standardError;
    std::vector<std::string> lines = splitLines(readFileBytes(gKilledLog));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBurst + 1));
    // Even calls are trace lines and odd ones debug lines, so call 499 at index 499 carries a D.
    // The closing line makes 501.
    EXPECT_EQ(lineTail(lines[kBurst - 1]),
              "D HLE      sceIoRead(fd=3, size=2048) call " + std::to_string(kBurst - 1));
    EXPECT_EQ(lineTail(lines.back()), "T HLE      last of the burst");
}

TEST(Clock, NeverGoesBackAndFollowsRealTime) {
    std::uint64_t previous = kt2rt::nowMicros();
    for (int i = 0; i < 1000; ++i) {
        std::uint64_t now = kt2rt::nowMicros();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // A sleep lasts at least as long as asked, so 5 ms must show as 5000 microseconds or more.
    // There is no upper bound because a busy machine may wake the thread later.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(kt2rt::nowMicros() - previous, 5000u);
}

// Every way into the fatal path ends the process with 1 after writing the FATAL line, and none of
// them may wait for a dialog: the test runs with a virtual display.
std::filesystem::path gFatalLog;

// Returns only once the other thread has the lock, which it never gives back, so the fatal call
// that follows is sure to find it taken. Use it only in a child process that is about to end.
void holdLogLockOnAnotherThread() {
    static std::atomic<bool> held{false};
    std::thread([] {
        kt2rt::lockLogForTesting();
        held = true;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
    while (!held) std::this_thread::yield();
}

TEST(Fatal, WritesTheFatalLineAndExitsWithOneFromEveryPath) {
    kt3test::TempDir dir;
    // The body is a plain function pointer, so the lambdas below cannot capture anything. The text
    // is what must follow the FATAL channel, already cut to 2047 bytes in the case of the long
    // message.
    struct Case {
        const char* name;
        void (*body)();
        std::string text;
        bool keepsEarlierLines; // the line logged before it is in the file too
    } cases[] = {
        {"main thread under CI",
         [] {
             kt3test::setEnvironment("CI", "1");
             kt2rt::logMessage(kt2rt::kLogInfo, "BOOT", "before the end");
             kt2rt::fatal("Could not open the disc image %s", "game.iso");
         },
         "Could not open the disc image game.iso", true},
        {"text longer than the buffer",
         [] {
             kt3test::setEnvironment("CI", "1");
             kt2rt::fatal("%s", std::string(3000, 'x').c_str());
         },
         std::string(2047, 'x'), false},
        {"log lock held by a stalled thread",
         [] {
             kt3test::setEnvironment("CI", "1");
             holdLogLockOnAnotherThread();
             kt2rt::fatal("stalled writer");
         },
         "stalled writer", false},
        {"signal handler interrupting this thread's write",
         [] {
             kt3test::setEnvironment("CI", nullptr);
             // Here the interrupted thread itself holds the lock, so a handler that waited for it
             // would never return.
             kt2rt::lockLogForTesting();
             kt3test::callFromSignalHandler(
                 [] { kt2rt::fatalFromSignalHandler("Native exception 0xc0000005"); });
         },
         "Native exception 0xc0000005", false},
        {"worker thread",
         [] {
             kt3test::setEnvironment("CI", nullptr);
             // The fatal call on the worker must end the whole process with 1, so this join is not
             // expected to come back.
             std::thread([] { kt2rt::fatal("from a worker"); }).join();
         },
         "from a worker", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log of its own for each case: what an earlier child wrote stays as it was.
        gFatalLog = dir / ("kt3recomp-" + std::to_string(&c - cases) + ".log");
        auto body = c.body;
        kt3test::ChildResult result = kt3test::runInChild([body] {
            kt2rt::openLogFile(gFatalLog);
            body();
        });
        // A path that waited for the lock or for a dialog would show up here.
        ASSERT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        std::string tail = "E FATAL    " + c.text;
        std::vector<std::string> errLines = splitLines(result.standardError);
        ASSERT_FALSE(errLines.empty());
        // Only the last line is compared, so other output may come before the FATAL line, but none
        // may follow it.
        EXPECT_EQ(lineTail(errLines.back()), tail);
        std::vector<std::string> logLines = splitLines(readFileBytes(gFatalLog));
        ASSERT_FALSE(logLines.empty());
        EXPECT_EQ(lineTail(logLines.back()), tail);
        // Checked on the raw bytes, because splitLines gives the same lines without the final
        // newline.
        EXPECT_EQ(readFileBytes(gFatalLog).back(), '\n');
        if (c.keepsEarlierLines) {
            ASSERT_EQ(logLines.size(), 2u);
            EXPECT_EQ(lineTail(logLines[0]), "I BOOT     before the end");
        }
    }
}

// A fatal error's box needs someone to see it: on Windows the desktop is there whatever the
// environment says; on Linux an X11 or Wayland display must be named.
TEST(FatalDialog, ADesktopIsFoundTheWayTheSystemHasOne) {
    // The values are copied before the environment changes, since a pointer from getenv may not
    // stay valid. had keeps an unset variable apart from an empty one, so that each is restored as
    // it was.
    std::string saved[2];
    const char* names[2] = {"DISPLAY", "WAYLAND_DISPLAY"};
    bool had[2] = {};
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (had[i]) saved[i] = v;
        kt3test::setEnvironment(names[i], nullptr);
    }
#ifdef _WIN32
    EXPECT_TRUE(kt2rt::desktopAvailable());
#else
    // With both names unset there is no desktop; the Wayland name alone, with DISPLAY still unset,
    // must be enough.
    EXPECT_FALSE(kt2rt::desktopAvailable());
    kt3test::setEnvironment("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(kt2rt::desktopAvailable());
#endif
    for (int i = 0; i < 2; ++i)
        kt3test::setEnvironment(names[i], had[i] ? saved[i].c_str() : nullptr);
}

} // namespace

// Not built for Windows: its compilers are shell scripts; the Windows stages run with the recording tools in scripts/test-windows
#include "launcher/builder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "build_fixture.h"
#include "files/atomic_file.h"
#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"
#include "launcher/sha256.h"
#include "launcher/toolchain.h"
#include "launcher_test_util.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;
using kt3test::TempDir;

// Makes the shared compiler discovery find this compiler from now on.
void useCompiler(const fs::path& cc) {
    // The last argument makes setenv replace a CC that is already set. The environment is changed
    // before the search is reset, so that the next search reads the new value.
    setenv("CC", cc.c_str(), 1);
    unsetenv("KT2_SIMULATE_NO_MSVC");
    getToolchain();
    resetToolchainSearch();
}

struct Folders {
    TempDir scratch;
    BuildOptions options;
    fs::path cc;
    // The SDK, the disc and the compiler have to exist before a build starts, while the install
    // folder is only named here and is left for the build to make.
    Folders() {
        kt2l_test::writeFakeSdk(scratch / "launcher");
        kt2l_test::writeTestDisc(scratch / "disc.iso");
        options.iso = scratch / "disc.iso";
        options.outDir = scratch / "install";
        options.launcherDir = scratch / "launcher";
        cc = kt2l_test::writeFakeCompiler(scratch / "bin");
        useCompiler(cc);
        // Some tests leave these variables set when they end, so each new fixture clears them;
        // otherwise its compiles could sleep or its link could fail for no reason of its own.
        unsetenv("FAKECC_SLEEP");
        unsetenv("FAKECC_LINK_FAIL");
    }
    // The fake compiler goes with the scratch folder: later tests must not find it in CC.
    ~Folders() {
        unsetenv("CC");
        resetToolchainSearch();
    }
    fs::path sources() const { return options.outDir / "build" / "src"; }
    fs::path objects() const { return options.outDir / "build" / "obj"; }
    // What the fake compiler did, one "start|end|link <ns> <name>" record per line.
    struct Call {
        // One of "start", "end" or "link". A compile that fails on purpose writes a start without
        // an end.
        std::string what;
        // Nanoseconds from the shell's date command; link records carry 0 here, so they sort
        // before all compiles.
        long long ns;
        // The source's file name for a compile, and the path of the response file for a link.
        std::string name;
    };
    // Splits the log at white space and stops at the first incomplete record, so it relies on
    // names and paths without blanks. The records come in the order they were appended, which with
    // parallel compilers need not be the order of their times.
    std::vector<Call> calls() const {
        std::vector<Call> result;
        std::istringstream in(kt3test::readFileBytes(scratch / "bin" / "calls.log"));
        for (Call c; in >> c.what >> c.ns >> c.name;) result.push_back(c);
        return result;
    }
    // The sources handed to the compiler, in the order they were started. A failed compile is
    // included, since its start is logged before the failure is decided.
    std::vector<std::string> compiled() const {
        std::vector<std::string> names;
        for (const Call& c : calls())
            if (c.what == "start") names.push_back(c.name);
        return names;
    }
    // Called between two builds of one test, so that calls() shows the later build alone. Removing
    // a log that does not exist is not an error.
    void clearCalls() const { fs::remove(scratch / "bin" / "calls.log"); }
    // Lists everything in the object folder, temporary objects and foreign files included. The
    // names are sorted because directory iteration has no fixed order. The folder must exist, or
    // the iterator throws.
    std::vector<std::string> objectNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(objects()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Joining first makes the snapshot the final one; taken earlier, it could still show a running
// stage.
BuildSnapshot waitForEnd(Builder& builder) {
    builder.join();
    return builder.snapshot();
}

// Copies the log from its first line, so it can be used during a build as well as after it.
std::vector<LogLine> logOf(const Builder& builder) {
    std::vector<LogLine> lines;
    builder.copyLog(0, lines);
    return lines;
}

// Both the level and the whole text must match. For a part of a line at whatever level,
// Outcome::mentions is the one to use.
bool logHas(const Builder& builder, int level, const std::string& text) {
    for (const LogLine& line : logOf(builder)) {
        if (line.level == level && line.text == text) return true;
    }
    return false;
}

// A recompiler that reports the labels the real one reports and writes two C files.
RecompileSummary writeTwoFiles(const fs::path&, const fs::path& sources,
                               const RecompileProgress& progress, bool) {
    // The analyzing label is sent twice on purpose: RunsEveryStageAndEndsWithTheGame checks that
    // the log shows it once.
    progress(0, 1, "Opening disc image");
    progress(0, 1, "Loading PSP_GAME/SYSDIR/EBOOT.OLD");
    progress(0, 1, "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD");
    progress(0, 1, "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD");
    // The bound is inclusive, so the reports run from 0 of 4 to 4 of 4 and the progress reaches
    // the stage's end.
    for (int i = 0; i <= 4; ++i) progress(i, 4, "Translating MIPS functions to C");
    RecompileSummary result;
    for (const char* name : {"code_000.c", "main.c"}) {
        kt3test::writeFileBytes(sources / name, "int x;\n");
        result.files.push_back({sources / name, {}});
    }
    result.ok = true;
    result.functionCount = 12;
    result.instructionCount = 345;
    return result;
}

// An estimate of -1 stands for "none yet", in contrast to the 0 that a finished build reports. The
// log is empty, and copyLog returns 0.
TEST(Builder, NewBuilderIsIdle) {
    Builder builder;
    BuildSnapshot s = builder.snapshot();
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(s.stage, kStageReady);
    EXPECT_EQ(s.eta, -1);
    EXPECT_EQ(s.overall, 0);
    std::vector<LogLine> lines;
    EXPECT_EQ(builder.copyLog(0, lines), 0u);
}

// The full path of a first build with default settings: the outcome, the progress, the log, and
// then every file the build leaves behind. The install folder starts with one stale generated
// source, which has to go, and a funcs.h, which has to stay.
TEST(Builder, RunsEveryStageAndEndsWithTheGame) {
    Folders f;
    fs::create_directories(f.sources());
    kt3test::writeFileBytes(f.sources() / "code_123.c", "stale");
    kt3test::writeFileBytes(f.sources() / "funcs.h", "kept");

    // Overall progress as seen from inside the build, at every progress call.
    std::vector<float> seen;
    // The step needs the builder it is being passed to, which does not exist yet when the lambda
    // is written. The pointer is filled in before start, so the step finds it set.
    Builder* self = nullptr;
    Builder builder([&](const fs::path& iso, const fs::path& sources,
                        const RecompileProgress& progress, bool full) {
        return writeTwoFiles(
            iso, sources,
            [&](std::size_t d, std::size_t t, const std::string& l) {
                // The report is passed on first, so the snapshot taken after it already includes
                // it. The snapshot is taken from inside the step, which the builder therefore has
                // to allow. seen is read by the test only after the join.
                progress(d, t, l);
                seen.push_back(self->snapshot().overall);
            },
            full);
    });
    self = &builder;
    ASSERT_TRUE(builder.start(f.options));
    BuildSnapshot s = waitForEnd(builder);

    EXPECT_TRUE(s.finished);
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.succeeded) << s.error;
    EXPECT_FALSE(s.cancelled);
    EXPECT_FALSE(s.upToDate);
    EXPECT_EQ(s.stage, kStageDone);
    EXPECT_EQ(s.status, "Build complete");
    EXPECT_EQ(s.eta, 0);
    EXPECT_EQ(s.overall, 1.0f);
    EXPECT_EQ(s.exePath, f.options.outDir / "KT3Recompiled");
    EXPECT_EQ(s.filesTotal, 2);
    EXPECT_EQ(s.filesToCompile, 2);
    EXPECT_EQ(s.filesCompiled, 2);
    EXPECT_EQ(s.filesCached, 0);
    // Progress may stand still but must not fall back, not even where one stage hands over to the
    // next. Starting at 1 gives each value a predecessor.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << "at call " << i;

    EXPECT_TRUE(
        logHas(builder, kLineOk, "Translated 12 functions (345 MIPS instructions) into 2 C files"));
    // Each loading label once, at detail level; translation labels are not logged.
    int analyzing = 0;
    // writeTwoFiles reports the analyzing label twice and the translation label five times; the
    // first may show up once in the log, the second not at all.
    for (const LogLine& line : logOf(builder)) {
        analyzing += line.text == "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD";
        EXPECT_NE(line.text, "Translating MIPS functions to C");
    }
    EXPECT_EQ(analyzing, 1);
    bool discLine = false;
    // rfind with position 0 is a prefix test. The rest of the line after the disc id is left open.
    for (const LogLine& line : logOf(builder))
        discLine |=
            line.level == kLineOk && line.text.rfind("Disc OK: Kestrada III [ULJQ40417] ", 0) == 0;
    EXPECT_TRUE(discLine);

    // A generated source that this translation did not list is removed, or code from an earlier
    // disc or translation would stay in the folder.
    EXPECT_FALSE(fs::exists(f.sources() / "code_123.c"));
    EXPECT_TRUE(fs::exists(f.sources() / "code_000.c"));
    EXPECT_TRUE(fs::exists(f.sources() / "funcs.h"));
    for (const char* folder : {"obj", "logs", "res"})
        EXPECT_TRUE(fs::is_directory(f.options.outDir / "build" / folder)) << folder;
    for (int stage = kStageLocateCompiler; stage <= kStageInstall; ++stage)
        EXPECT_GE(s.stageSeconds[stage], 0.0);

    // The game, the runtime beside it and game.ini; the objects under their keys.
    EXPECT_EQ(kt3test::readFileBytes(f.options.outDir / "KT3Recompiled"), "game\n");
    EXPECT_EQ(kt3test::readFileBytes(f.options.outDir / "libkt3runtime.so"), "x");
    EXPECT_EQ(kt3test::readFileBytes(f.options.outDir / "game.ini"),
              "; Written by the launcher. Path to your own game disc image (UTF-8).\r\nIsoPath=" +
                  f.options.iso.string() + "\r\n");
    // The names come sorted, so index 0 is code_000 and index 1 is main in all the checks that
    // follow.
    const std::vector<std::string> objects = f.objectNames();
    ASSERT_EQ(objects.size(), 2u);
    // An object's name is its source's stem, a dash and 20 hexadecimal digits of its key. A
    // changed input therefore gives another file name.
    EXPECT_TRUE(std::regex_match(objects[0], std::regex("code_000-[0-9a-f]{20}\\.o")));
    EXPECT_TRUE(std::regex_match(objects[1], std::regex("main-[0-9a-f]{20}\\.o")));
    const fs::path build = f.options.outDir / "build";
    EXPECT_EQ(kt3test::readFileBytes(build / "link.rsp"),
              "-o\n" + (f.options.outDir / "KT3Recompiled").string() + "\n" +
                  (f.objects() / objects[0]).string() + "\n" + (f.objects() / objects[1]).string() +
                  "\n" + (f.options.launcherDir / "sdk" / "libkt3runtime.so").string() +
                  "\n-Wl,-rpath,$ORIGIN\n-lm\n");
    // The key, then the size and digest of the game it vouches for; the objects likewise.
    EXPECT_TRUE(std::regex_match(kt3test::readFileBytes(build / "link.key"),
                                 std::regex("[0-9a-f]{64}\n5 [0-9a-f]{40}\n")));
    // Each record is a name, a size and 40 hexadecimal digits. The size is 7 for "int x;\n"; in
    // link.key above it is 5, for "game\n".
    EXPECT_TRUE(std::regex_match(
        kt3test::readFileBytes(build / "objects.sum"),
        std::regex(objects[0] + " 7 [0-9a-f]{40}\n" + objects[1] + " 7 [0-9a-f]{40}\n")));
    EXPECT_TRUE(logHas(builder, kLineWarning,
                       "The disc has no ICON0.PNG; the executable will use the default icon."));
    // Goes through every stage, so a warning filed under the wrong stage fails as well as a
    // missing one.
    for (int stage = 0; stage < kStageCount; ++stage)
        EXPECT_EQ(s.stageWarnings[std::size_t(stage)],
                  stage == kStageIcon
                      ? "The disc has no ICON0.PNG; the executable will use the default icon."
                      : "")
            << stage;
    EXPECT_TRUE(logHas(builder, kLineInfo, "Runtime files: 1 of 1 file updated"));
}

// Each case breaks one thing in an otherwise good setup and expects the matching message. The
// repository case uses a .git that is a file, not a folder, which has to count too.
TEST(Builder, ValidationFailsWithTheFirstProblemInOrder) {
    struct Case {
        const char* name;
        std::function<void(Folders&)> damage;
        std::string expected; // the start of the error
    };
    const std::vector<Case> cases = {
        {"no install folder", [](Folders& f) { f.options.outDir.clear(); },
         "No install folder selected."},
        {"repository above",
         [](Folders& f) { kt3test::writeFileBytes(f.scratch / ".git", "gitdir: elsewhere\n"); },
         "The install folder is inside a source repository ("},
        {"sdk library",
         [](Folders& f) { fs::remove(f.options.launcherDir / "sdk" / "libkt3runtime.so"); },
         "The runtime SDK is incomplete: "},
        {"sdk header",
         [](Folders& f) { fs::remove(f.options.launcherDir / "sdk" / "kt2_runtime.h"); },
         "The runtime SDK is incomplete: "},
        {"other disc", [](Folders& f) { kt2l_test::writeTestDisc(f.options.iso, "ULUS10000"); },
         "Unsupported disc: "},
        {"no disc", [](Folders& f) { fs::remove(f.options.iso); }, "The file does not exist: "},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that one case's damage cannot cause the next one's
        // error.
        Folders f;
        c.damage(f);
        Builder builder(writeTwoFiles);
        ASSERT_TRUE(builder.start(f.options));
        BuildSnapshot s = waitForEnd(builder);
        EXPECT_FALSE(s.succeeded) << c.name;
        // Problems with the install folder or the SDK are reported under the disc validation stage
        // as well, before anything is translated.
        EXPECT_EQ(s.stage, kStageValidateDisc) << c.name;
        EXPECT_EQ(s.error.rfind(c.expected, 0), 0u) << c.name << ": " << s.error;
        // The error in the snapshot and the error line in the log have to be the same text.
        EXPECT_TRUE(logHas(builder, kLineError, s.error)) << c.name;
    }
    // The SDK message names the missing file itself.
    Folders f;
    fs::remove(f.options.launcherDir / "sdk" / "psp_recomp.h");
    Builder builder(writeTwoFiles);
    builder.start(f.options);
    EXPECT_NE(waitForEnd(builder).error.find(
                  (f.options.launcherDir / "sdk" / "psp_recomp.h").string() + " is missing"),
              std::string::npos);
}

// A repository beside the install folder must not count, and one above it must count even when the
// folders between do not exist yet. The result is compared in canonical form, because the
// temporary folder itself may be reached through a symbolic link.
TEST(Builder, RepositoryCheckLooksAboveOnly) {
    TempDir dir;
    fs::create_directories(dir / "sibling" / ".git");
    fs::create_directories(dir / "repo" / ".git");
    fs::path root;
    EXPECT_FALSE(findRepositoryRoot(dir / "install" / "deeper", root));
    EXPECT_TRUE(findRepositoryRoot(dir / "repo" / "not" / "yet" / "made", root));
    EXPECT_EQ(root, fs::weakly_canonical(dir / "repo"));
}

// The step reports no progress and lists no files. The status it sees is the one the stage sets by
// itself, and the build still has to pass through translating, compiling and linking to its end.
TEST(Builder, TranslationWithoutLabelsStillPassesThroughStageFour) {
    Folders f;
    std::vector<std::string> statuses;
    Builder* self = nullptr;
    Builder builder([&](const fs::path&, const fs::path&, const RecompileProgress&, bool) {
        statuses.push_back(self->snapshot().status);
        RecompileSummary r;
        r.ok = true;
        return r;
    });
    self = &builder;
    builder.start(f.options);
    BuildSnapshot s = waitForEnd(builder);
    EXPECT_EQ(statuses, std::vector<std::string>{"Loading the game executable"});
    EXPECT_EQ(s.stage, kStageDone);
    EXPECT_TRUE(
        logHas(builder, kLineOk, "Translated 0 functions (0 MIPS instructions) into 0 C files"));
}

// The summary has neither success nor an error text, so the builder has to supply its own. No
// translation label was reported, which leaves the stage at loading.
TEST(Builder, FailedTranslationWithoutTextSaysSo) {
    Folders f;
    Builder builder([](const fs::path&, const fs::path&, const RecompileProgress&, bool) {
        return RecompileSummary{};
    });
    builder.start(f.options);
    BuildSnapshot s = waitForEnd(builder);
    EXPECT_EQ(s.error, "Translation failed.");
    EXPECT_EQ(s.stage, kStageLoadAnalyze);
}

// A recompiler that waits until the test lets it go, so the test can look at a running build.
class Gate {
public:
    // The returned step holds a pointer to this object, so the gate has to outlive the build. The
    // tests declare it before the builder, which makes it the later of the two to be destroyed.
    RecompileStep step() {
        return [this](const fs::path&, const fs::path&, const RecompileProgress& progress, bool) {
            {
                // The block ends the lock before progress is called, since that call may throw or
                // take the builder's own locks. Waiting with a condition covers a gate that was
                // opened before the step arrived.
                std::unique_lock<std::mutex> lock(mutex_);
                entered_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
            progress(0, 1, "Loading PSP_GAME/SYSDIR/EBOOT.OLD"); // throws when cancelled
            RecompileSummary r;
            r.ok = true;
            return r;
        };
    }
    // Returns once the build is inside the step. As entered_ is not reset, it returns at once for
    // later builds through the same gate.
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    // The gate stays open from here on, so a second build with the same step runs straight
    // through. The cancel test uses that for its restart.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written under mutex_.
    bool entered_ = false;
    bool open_ = false;
};

// Holds a build inside its step and checks three things from outside: a second start is refused
// and leaves the log alone, a short wait runs out, and a cancel ends the build with its own
// outcome.
TEST(Builder, StartWhileRunningChangesNothingAndCancelEndsTheBuild) {
    Folders f;
    Gate gate;
    Builder builder(gate.step());
    ASSERT_TRUE(builder.start(f.options));
    gate.waitEntered();
    const std::size_t lines = logOf(builder).size();
    BuildOptions other = f.options;
    // The refused start gets other options, which it must not mix into the running build.
    other.outDir = f.scratch / "elsewhere";
    EXPECT_FALSE(builder.start(other));
    BuildSnapshot running = builder.snapshot();
    EXPECT_TRUE(running.running);
    EXPECT_EQ(running.stage, kStageLoadAnalyze);
    EXPECT_EQ(logOf(builder).size(), lines);
    EXPECT_FALSE(builder.waitForEnd(std::chrono::milliseconds(20)));

    // Cancelling comes before opening. The other way round, the step could return and the build
    // could finish before the cancel arrived; in this order, the step's progress call throws.
    builder.cancel();
    gate.open();
    // Woken by the end itself: a wait far longer than any test returns at once.
    EXPECT_TRUE(builder.waitForEnd(std::chrono::hours(1)));
    BuildSnapshot s = waitForEnd(builder);
    // A cancelled build counts as neither succeeded nor silent: the flag is set, the error reads
    // "Cancelled." and the log line is a warning, not an error.
    EXPECT_TRUE(s.cancelled);
    EXPECT_FALSE(s.succeeded);
    EXPECT_EQ(s.error, "Cancelled.");
    EXPECT_EQ(s.eta, 0);
    EXPECT_TRUE(logHas(builder, kLineWarning, "Build cancelled."));

    // A new start resets the outcome and the log.
    ASSERT_TRUE(builder.start(f.options));
    // Taken while the new build may still be running, so only the reset of the old outcome is
    // checked here.
    BuildSnapshot restarted = builder.snapshot();
    EXPECT_FALSE(restarted.cancelled);
    builder.join();
    EXPECT_FALSE(logHas(builder, kLineWarning, "Build cancelled."));
}

// The lock belongs to the install folder, not to the builder object. The second builder is idle,
// so its start returns true, and the refusal arrives as the error of its build.
TEST(Builder, SecondBuildIntoTheSameFolderIsRefused) {
    Folders f;
    Gate gate;
    Builder first(gate.step());
    ASSERT_TRUE(first.start(f.options));
    // Makes sure the first build already holds the folder before the second one asks for it.
    gate.waitEntered();
    Builder second(writeTwoFiles);
    ASSERT_TRUE(second.start(f.options));
    BuildSnapshot s = waitForEnd(second);
    EXPECT_EQ(s.error.rfind("Another build is running in the install folder", 0), 0u) << s.error;
    gate.open();
    first.join();
    // Released at the end of the first build.
    Builder third(writeTwoFiles);
    third.start(f.options);
    EXPECT_TRUE(waitForEnd(third).succeeded);
}

// Zero and negative job counts stand for the number of hardware threads, and 64 is the upper
// limit. The second half compares the time estimate with and without an object in the cache
// folder.
TEST(Builder, JobsAreClampedAndTheCompileWeightFollowsTheCache) {
    Folders f;
    struct Row {
        int jobs;
        int expected;
    };
    // The standard lets hardware_concurrency return 0 when the number is unknown, hence the lower
    // bound of 1.
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (Row row : {Row{0, hw}, Row{-3, hw}, Row{100, 64}, Row{7, 7}}) {
        Gate gate;
        Builder builder(gate.step());
        BuildOptions o = f.options;
        o.jobs = row.jobs;
        ASSERT_TRUE(builder.start(o));
        // The count is readable right after start, before the step is reached. The min covers
        // machines with more than 64 threads, where the first two rows are capped as well.
        EXPECT_EQ(builder.snapshot().jobs, std::min(row.expected, 64)) << row.jobs;
        gate.waitEntered();
        // In stage 3 the estimate holds the compile stage's weight: 115 s for a first build.
        BuildSnapshot s = builder.snapshot();
        EXPECT_GT(s.eta, 100.0);
        EXPECT_GT(s.overall, 0.0f);
        EXPECT_LT(s.overall, 0.05f);
        // The build waits in the step until this call, so joining before it would block for good.
        gate.open();
        builder.join();
    }
    // The folder exists by now from the builds above, none of which compiled a file. One object
    // file in it is enough for the estimate to drop from over 100 seconds to under 10.
    kt3test::writeFileBytes(f.options.outDir / "build" / "obj" / "old.o", "o");
    Gate gate;
    Builder builder(gate.step());
    builder.start(f.options);
    gate.waitEntered();
    EXPECT_LT(builder.snapshot().eta, 10.0);
    gate.open();
    builder.join();
}

// Carriage returns are cut off and blank lines do not use up the count. Asking for more lines than
// there are gives them all, and a missing file gives an empty text rather than an error.
TEST(Builder, TailLinesKeepsTheLastNonEmptyLines) {
    TempDir dir;
    kt3test::writeFileBytes(dir / "log.txt", "one\r\n\r\ntwo\nthree\r\n\n");
    EXPECT_EQ(tailLines(dir / "log.txt", 2), "two\nthree");
    EXPECT_EQ(tailLines(dir / "log.txt", 9), "one\ntwo\nthree");
    EXPECT_EQ(tailLines(dir / "missing.txt", 2), "");
}

// Numbers outside the stages give an empty name, not a null pointer. An empty game name falls back
// to the default one.
TEST(Builder, StageNamesAndTheGameName) {
    EXPECT_STREQ(stageName(kStageReady), "Ready");
    EXPECT_STREQ(stageName(kStageLoadAnalyze), "Loading & analyzing");
    EXPECT_STREQ(stageName(kStageDone), "Done");
    EXPECT_STREQ(stageName(10), "");
    EXPECT_STREQ(stageName(-1), "");
    setGameExeName("");
    EXPECT_EQ(gameExePath("/games"), fs::path("/games/KT3Recompiled"));
}

// A recompiler that writes funcs.h and the given C files, in this order.
struct Sources {
    // Pairs of file name and contents. They are written and listed in this order, which decides
    // ties between sources of equal size.
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t changedFiles = 0; // the sources it found changed and wrote again
    // The step reads this object when it runs, so the object has to live until the build has
    // ended. A temporary Sources inside a runBuild call is fine: runBuild joins the build before
    // the full expression ends.
    RecompileStep step() const {
        return [this](const fs::path&, const fs::path& dir, const RecompileProgress&, bool) {
            RecompileSummary r;
            kt3test::writeFileBytes(dir / "funcs.h", "/* funcs */\n");
            for (const auto& [name, contents] : files) {
                kt3test::writeFileBytes(dir / name, contents);
                r.files.push_back({dir / name, {}});
            }
            // Simulates a translator that found edited sources and restored them; nothing is
            // really compared here.
            r.changedFiles = changedFiles;
            r.ok = true;
            return r;
        };
    }
};

// A finished build's snapshot and log, copied out so that they can be checked after the builder
// itself is gone.
struct Outcome {
    BuildSnapshot s;
    std::vector<LogLine> log;
    bool has(int level, const std::string& text) const {
        for (const LogLine& line : log)
            if (line.level == level && line.text == text) return true;
        return false;
    }
    // Finds a part of a line at whatever level, for messages whose ends vary, such as those with
    // times or sizes.
    bool mentions(const std::string& part) const {
        for (const LogLine& line : log)
            if (line.text.find(part) != std::string::npos) return true;
        return false;
    }
};

// Waits for the end before copying the results. The start is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
Outcome runBuild(const RecompileStep& step, const BuildOptions& options) {
    Builder builder(step);
    EXPECT_TRUE(builder.start(options));
    builder.join();
    return {builder.snapshot(), logOf(builder)};
}

// Temporary objects end in ".tmp.o", so the middle part is enough to tell them from finished ones.
bool noTemporaryObjects(const Folders& f) {
    for (const std::string& name : f.objectNames())
        if (name.find(".tmp.") != std::string::npos) return false;
    return true;
}

// Builds once, then applies one change after another and checks what was compiled, linked or left
// alone. The steps build on each other: sources, options and folders carry over, so the moved disc
// of the third step stays in use and the order of the table matters.
TEST(Builder, TheObjectCacheCompilesOnlyWhatChanged) {
    Folders f;
    Sources src{{{"code_000.c", "int a;\n"}, {"code_001.c", "int bb;\n"}, {"main.c", "int m;\n"}}};
    Outcome first = runBuild(src.step(), f.options);
    ASSERT_TRUE(first.s.succeeded) << first.s.error;
    EXPECT_EQ(f.compiled().size(), 3u);
    const std::vector<std::string> objects = f.objectNames();
    const fs::path exe = f.options.outDir / "KT3Recompiled";

    // compiled lists the sources that have to be compiled again, links says whether the linker
    // runs, and upToDate whether the build reports that there was nothing to do.
    struct Step {
        const char* name;
        std::function<void(Folders&, Sources&, BuildOptions&)> change;
        std::vector<std::string> compiled; // sorted
        bool links;
        bool upToDate;
    };
    // clang-format off
    const std::vector<Step> steps = {
        {"nothing changed", [](Folders&, Sources&, BuildOptions&) {}, {}, false, true},
        // They came out as they were: nothing to compile or link, but not up to date.
        {"sources translated again", [](Folders&, Sources& s, BuildOptions&) { s.changedFiles = 2; },
         {}, false, false},
        {"only the disc path",
         [](Folders& f, Sources&, BuildOptions& o) {
             // The new path is to a copy of the same disc. Only game.ini has to change, and that
             // does not count as work, so the build still reports itself up to date.
             fs::copy_file(f.options.iso, f.scratch / "moved.iso");
             o.iso = f.scratch / "moved.iso";
         },
         {}, false, true},
        {"one file", [](Folders&, Sources& s, BuildOptions&) { s.files[1].second = "int c;\n"; },
         {"code_001.c"}, true, false},
        {"an sdk header",
         [](Folders& f, Sources&, BuildOptions&) {
             // The objects' keys cover the SDK headers, so one changed header compiles all three
             // files again.
             kt3test::writeFileBytes(f.options.launcherDir / "sdk" / "psp_recomp.h", "changed");
         },
         {"code_000.c", "code_001.c", "main.c"}, true, false},
        {"full rebuild", [](Folders&, Sources&, BuildOptions& o) { o.fullRebuild = true; },
         {"code_000.c", "code_001.c", "main.c"}, true, false},
        {"link key removed",
         [](Folders& f, Sources&, BuildOptions&) {
             // Without its key the existing game is no longer vouched for. It is linked again from
             // the cached objects, with nothing compiled.
             fs::remove(f.options.outDir / "build" / "link.key");
         },
         {}, true, false},
        {"runtime library touched",
         [](Folders& f, Sources&, BuildOptions&) {
             const fs::path lib = f.options.launcherDir / "sdk" / "libkt3runtime.so";
             // The contents stay the same and only the time moves by five seconds. That does not
             // link the game again, but the build no longer counts as up to date.
             fs::last_write_time(lib, fs::last_write_time(lib) + std::chrono::seconds(5));
         },
         {}, false, false},
    };
    // clang-format on
    BuildOptions options = f.options;
    for (const Step& step : steps) {
        // Undoes the full rebuild of an earlier step, which would otherwise compile everything in
        // the steps after it.
        options.fullRebuild = false;
        f.clearCalls();
        step.change(f, src, options);
        // Taken before the build, so that an unchanged time afterwards shows that the game was not
        // written again.
        const auto linkedAt = fs::last_write_time(exe);
        Outcome o = runBuild(src.step(), options);
        ASSERT_TRUE(o.s.succeeded) << step.name << ": " << o.s.error;
        EXPECT_EQ(o.has(kLineWarning, "2 generated source files no longer matched what the last "
                                      "translation wrote; the translation ran again."),
                  src.changedFiles != 0)
            << step.name;
        EXPECT_EQ(!o.s.stageWarnings[kStageTranslate].empty(), src.changedFiles != 0) << step.name;
        // Cleared after the two checks above have used it and before the next step, so that the
        // warning belongs to one step.
        src.changedFiles = 0;
        std::vector<std::string> compiled = f.compiled();
        std::sort(compiled.begin(), compiled.end());
        EXPECT_EQ(compiled, step.compiled) << step.name;
        EXPECT_EQ(o.s.filesCompiled, static_cast<int>(step.compiled.size())) << step.name;
        // There are three sources in all, so whatever was not compiled must have come from the
        // cache: one changed file gives 1 compiled and 2 cached.
        EXPECT_EQ(o.s.filesCached, 3 - static_cast<int>(step.compiled.size())) << step.name;
        const std::vector<Folders::Call> calls = f.calls();
        const bool linked = std::any_of(calls.begin(), calls.end(),
                                        [](const Folders::Call& c) { return c.what == "link"; });
        EXPECT_EQ(linked, step.links) << step.name;
        EXPECT_EQ(o.has(kLineOk, "Game executable is up to date (nothing to link)."), !step.links)
            << step.name;
        EXPECT_EQ(o.s.upToDate, step.upToDate) << step.name;
        EXPECT_EQ(o.s.status, step.upToDate ? "Everything is up to date" : "Build complete");
        EXPECT_EQ(f.objectNames().size(), 3u) << step.name; // old objects are removed
        EXPECT_NE(kt3test::readFileBytes(f.options.outDir / "game.ini").find(options.iso.string()),
                  std::string::npos)
            << step.name;
        // When the compiler and the linker both had nothing to do, the log has to say so and the
        // game file must keep its time.
        if (step.compiled.empty() && !step.links) {
            EXPECT_TRUE(o.has(kLineOk, "All 3 object files are up to date (cache hit)."));
            EXPECT_EQ(fs::last_write_time(exe), linkedAt) << step.name;
        }
        // The same inputs have to give the same keys, so even the object names match those of the
        // first build.
        if (std::string(step.name) == "nothing changed") {
            EXPECT_EQ(f.objectNames(), objects);
        }
    }
}

// Checks the limit with two jobs from the times in the log, and the order with one job, where the
// starts cannot overlap. Both builds use the same six sources.
TEST(Builder, ThePoolRunsAtMostJobsCompilersLargestFirst) {
    Folders f;
    Sources src;
    // Sizes 10, 40, 20, 40, 30, 5: the starting order with one job is by size, ties as listed.
    for (int size : {10, 40, 20, 40, 30, 5})
        src.files.push_back({"code_" + std::to_string(src.files.size()) + ".c",
                             "/*" + std::string(std::size_t(size), 'x') + "*/\n"});
    // Keeps each compile running long enough for two of them to overlap; instant ones could finish
    // one by one and hide a pool that uses a single job.
    setenv("FAKECC_SLEEP", "0.2", 1);
    BuildOptions options = f.options;
    options.jobs = 2;
    Outcome two = runBuild(src.step(), options);
    ASSERT_TRUE(two.s.succeeded) << two.s.error;
    EXPECT_EQ(two.s.jobs, 2);
    int runningNow = 0, most = 0;
    std::vector<Folders::Call> calls = f.calls();
    // Several processes append to the log, so it is put in order of time first. Counting +1 for a
    // start and -1 for an end then gives the number running at each moment; link records add 0.
    std::sort(calls.begin(), calls.end(),
              [](const Folders::Call& a, const Folders::Call& b) { return a.ns < b.ns; });
    for (const Folders::Call& c : calls) {
        runningNow += c.what == "start" ? 1 : c.what == "end" ? -1 : 0;
        most = std::max(most, runningNow);
    }
    // Equality checks both sides: no more than two at once, and two really were reached.
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(two.mentions("with 2 parallel fakecc processes; 0 cached"));

    setenv("FAKECC_SLEEP", "0", 1);
    f.clearCalls();
    options.jobs = 1;
    // The sources are unchanged since the first build, so without this the cache would leave
    // nothing to compile.
    options.fullRebuild = true;
    Outcome one = runBuild(src.step(), options);
    ASSERT_TRUE(one.s.succeeded) << one.s.error;
    // By size that is 40, 40, 30, 20, 10 and 5. The two of size 40 keep their listed order, code_1
    // before code_3.
    EXPECT_EQ(f.compiled(), (std::vector<std::string>{"code_1.c", "code_3.c", "code_4.c",
                                                      "code_2.c", "code_0.c", "code_5.c"}));
    EXPECT_TRUE(one.mentions("[6/6] code_5.c  "));
}

// Covers both ways a compile can be cut short: another file's failure and the user's cancel.
// Becoming the subreaper comes first, so that processes orphaned by a kill are handed to this one
// and livingChildren can see them.
TEST(Builder, AFailedOrCancelledCompileLeavesNoTemporaryObjectAndNoProcess) {
    kt2l_test::becomeSubreaper();
    Folders f;
    // The hanging file is the largest, so it is running when the other one fails.
    Sources failing{{{"code_000.c", "/* HANG HANG HANG */\n"}, {"code_001.c", "FAIL_COMPILE\n"}}};
    BuildOptions options = f.options;
    // Two jobs are needed for both files to run together; with one, the hanging file would block
    // the failing one.
    options.jobs = 2;
    const auto t0 = std::chrono::steady_clock::now();
    Outcome failed = runBuild(failing.step(), options);
    // The hanging compiler sleeps for 60 seconds, so ending in under 30 shows that it was stopped
    // and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_FALSE(failed.s.succeeded);
    EXPECT_EQ(failed.s.stage, kStageCompile);
    // The error names the file that failed, not the one that was stopped because of it.
    EXPECT_EQ(failed.s.error, "Compiling code_001.c failed (exit code 1). Full log: " +
                                  (f.options.outDir / "build" / "logs" / "code_001.log").string());
    EXPECT_TRUE(failed.mentions("code_001.c:1: error: FAIL_COMPILE"));
    EXPECT_TRUE(noTemporaryObjects(f));
    // Polled, because a stopped process may take a moment to disappear from the list.
    EXPECT_TRUE(kt2l_test::waitUntil([] { return kt2l_test::livingChildren().empty(); }, 15000));

    Sources hanging{{{"code_000.c", "/* HANG */\n"}}};
    Builder builder(hanging.step());
    ASSERT_TRUE(builder.start(options));
    // An active job only tells that the compiler was started. The wait after it looks for the
    // object, so that the cancel really has a temporary file to clean up.
    ASSERT_TRUE(kt2l_test::waitUntil([&] { return builder.snapshot().activeJobs == 1; }, 20000));
    // The compiler has written its temporary object by now.
    ASSERT_TRUE(kt2l_test::waitUntil([&] { return !noTemporaryObjects(f); }, 20000));
    builder.cancel();
    builder.join();
    BuildSnapshot s = builder.snapshot();
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.activeJobs, 0);
    EXPECT_TRUE(noTemporaryObjects(f));
    EXPECT_TRUE(kt2l_test::waitUntil([] { return kt2l_test::livingChildren().empty(); }, 15000));
}

// The object folder holds a temporary object, an object that no source belongs to, and a foreign
// text file. The build has to clear the first two and keep the third, along with the temporaries
// that an interrupted file write left in three other folders.
TEST(Builder, LeftoversOfAKilledLauncherAreCleared) {
    Folders f;
    fs::create_directories(f.objects());
    for (const char* name : {"code_000-0123456789abcdef0123.tmp.o", "gone-0000.o", "notes.txt"})
        kt3test::writeFileBytes(f.objects() / name, "old");
    // The whole-file writer's temporaries of a killed launcher (no process has pid 99999999).
    const std::vector<fs::path> temporaries = {f.options.outDir / "libkt3runtime.so.tmp-99999999-4",
                                               f.options.outDir / "build" /
                                                   "link.key.tmp-99999999-0",
                                               f.sources() / "code_000.c.tmp-99999999-1"};
    for (const fs::path& temporary : temporaries) {
        fs::create_directories(temporary.parent_path());
        kt3test::writeFileBytes(temporary, "old");
    }
    Outcome o = runBuild(Sources{{{"code_000.c", "int a;\n"}}}.step(), f.options);
    ASSERT_TRUE(o.s.succeeded) << o.s.error;
    for (const fs::path& temporary : temporaries) EXPECT_FALSE(fs::exists(temporary)) << temporary;
    const std::vector<std::string> names = f.objectNames();
    // Two names are left: the object this build made and the text file that is not the launcher's
    // to delete.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("code_000-", 0), 0u);
    EXPECT_EQ(names[1], "notes.txt");
}

// What a power cut or a failing disk can leave between two builds: each damaged file is made
// again with a line that says why, and the build after that is up to date.
TEST(Builder, DamagedFilesOfTheLastBuildAreMadeAgain) {
    Folders f;
    Sources src{{{"code_000.c", "int a;\n"}, {"main.c", "int m;\n"}}};
    // Every case starts from a finished build, whose records the damaged file is then compared
    // with.
    ASSERT_TRUE(runBuild(src.step(), f.options).s.succeeded);
    const fs::path exe = f.options.outDir / "KT3Recompiled";
    const fs::path runtime = f.options.outDir / "libkt3runtime.so";
    // Looked up at each call, as the full name holds the key. Gives an empty path if there is no
    // such object.
    auto object = [&f] {
        for (const std::string& name : f.objectNames())
            if (name.rfind("code_000-", 0) == 0) return f.objects() / name;
        return fs::path();
    };
    // What an older launcher recorded of a file: its size and SHA-256.
    auto olderRecord = [](const fs::path& file) {
        // That digest has 64 hexadecimal digits, while the current records have 40, so the old
        // form cannot match.
        const std::string bytes = kt3test::readFileBytes(file);
        kt2l::Sha256 hasher;
        hasher.update(bytes);
        return std::to_string(bytes.size()) + " " + hasher.sha256Hex();
    };
    const fs::path build = f.options.outDir / "build";
    // Each case names the damage, the sources that have to be compiled again, whether the game is
    // linked, and the line that has to explain it. The first one keeps the object's size of 7
    // bytes, so that only the contents can give it away.
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> compiled;
        bool links;
        std::string why; // the start of the line that says why
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"object zeroed", [&] { kt3test::writeFileBytes(object(), std::string(7, '\0')); },
         {"code_000.c"}, false, "The cached code_000-"},
        {"object cut to nothing", [&] { kt3test::writeFileBytes(object(), ""); }, {"code_000.c"},
         false, "The cached code_000-"},
        {"no record of the objects", [&] { fs::remove(f.options.outDir / "build" / "objects.sum"); },
         {"code_000.c", "main.c"}, false,
         "Compiling 2 cached object files again: no finished build recorded them."},
        {"object records of an older launcher",
         [&] {
             std::string records;
             for (const std::string& name : f.objectNames())
                 records += name + " " + olderRecord(f.objects() / name) + "\n";
             kt3test::writeFileBytes(build / "objects.sum", records);
         },
         {"code_000.c", "main.c"}, false,
         "Compiling 2 cached object files again: no finished build recorded them."},
        {"link key of an older launcher",
         [&] {
             // Keeps the first line, the key itself, and replaces only the record of the game
             // below it. The key still fits, but the game is no longer vouched for.
             const std::string key = kt3test::readFileBytes(build / "link.key");
             kt3test::writeFileBytes(build / "link.key",
                                     key.substr(0, key.find('\n') + 1) + olderRecord(exe) + "\n");
         },
         {}, true, "Linked KT3Recompiled ("},
        {"game cut short", [&] { kt3test::writeFileBytes(exe, "ga"); }, {}, true,
         "The game executable " + exe.string() + " is not the one the last link made (it is 2 "
         "bytes instead of 5); linking it again."},
        {"runtime copy with flipped bytes",
         [&] {
             // The new contents have the same length, and the old time is put back. Neither size
             // nor time shows the damage, so the copy has to be read to find it.
             const auto written = fs::last_write_time(runtime);
             kt3test::writeFileBytes(runtime, "y");
             fs::last_write_time(runtime, written);
         },
         {}, false,
         "The copy of libkt3runtime.so in the install folder is damaged (its contents differ); "
         "replacing it."},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The damage comes after the previous case's last build and before the log is cleared, so
        // the calls counted below belong to the repair.
        c.damage();
        f.clearCalls();
        Outcome o = runBuild(src.step(), f.options);
        ASSERT_TRUE(o.s.succeeded) << c.name << ": " << o.s.error;
        // A repair is work, so the build must not report that everything was in order.
        EXPECT_FALSE(o.s.upToDate) << c.name;
        std::vector<std::string> compiled = f.compiled();
        std::sort(compiled.begin(), compiled.end());
        EXPECT_EQ(compiled, c.compiled) << c.name;
        const std::vector<Folders::Call> calls = f.calls();
        EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                              [](const Folders::Call& call) { return call.what == "link"; }),
                  c.links)
            << c.name;
        EXPECT_TRUE(o.mentions(c.why)) << c.name;
        // Whatever was damaged, all three files have to be whole again, not just the one this case
        // touched.
        EXPECT_EQ(kt3test::readFileBytes(exe), "game\n") << c.name;
        EXPECT_EQ(kt3test::readFileBytes(runtime), "x") << c.name;
        EXPECT_EQ(kt3test::readFileBytes(object()), "int a;\n") << c.name;
        // Shows that the repair also renewed the records, and leaves a good state for the next
        // case to damage.
        EXPECT_TRUE(runBuild(src.step(), f.options).s.upToDate) << c.name;
    }
}

// The hooks may be called while the build is working on other threads, so events are added under
// this lock. The test reads the list after the build has ended.
std::mutex gDiskEventsMutex;
std::vector<std::string> gDiskEvents; // "sync <name>", "replace <temporary name>"

void recordDiskEvent(const std::string& event) {
    std::lock_guard<std::mutex> lock(gDiskEventsMutex);
    gDiskEvents.push_back(event);
}

// A record that vouches for a file reaches the disk only after the file itself.
TEST(Builder, FilesAreSyncedBeforeTheRecordsThatVouchForThem) {
    Folders f;
    // The list is global and would otherwise still hold the events of an earlier run.
    gDiskEvents.clear();
    setSyncHookForTesting(
        [](const fs::path& p) { recordDiskEvent("sync " + p.filename().string()); });
    setAtomicWriteHookForTesting([](const fs::path& temporary) {
        recordDiskEvent("replace " + temporary.filename().string());
        return true;
    });
    Outcome o =
        runBuild(Sources{{{"code_000.c", "int a;\n"}, {"main.c", "int m;\n"}}}.step(), f.options);
    // Both hooks are global, so they are taken out before the first ASSERT. A failure there
    // returns from the test and would leave them in place for the tests after it.
    setSyncHookForTesting(nullptr);
    setAtomicWriteHookForTesting(nullptr);
    ASSERT_TRUE(o.s.succeeded) << o.s.error;
    // Gives the position of the first event with this start and end, or -1 if there is none. The
    // length is compared first, since the subtraction below it would wrap around for an event
    // shorter than the suffix.
    auto first = [](const std::string& prefix, const std::string& suffix = {}) {
        for (std::size_t i = 0; i < gDiskEvents.size(); ++i) {
            const std::string& e = gDiskEvents[i];
            if (e.rfind(prefix, 0) == 0 && e.size() >= suffix.size() &&
                e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
                return static_cast<long>(i);
        }
        return -1L;
    };
    // The objects are synced under their temporary names, so the suffix makes sure that it is that
    // sync which is found.
    const long code = first("sync code_000-", ".tmp.o"), main = first("sync main-", ".tmp.o");
    const long folder = first("sync obj"), records = first("replace objects.sum.tmp-");
    const long game = first("sync KT3Recompiled"), install = first("sync install");
    const long key = first("replace link.key.tmp-");
    // Has to come before the comparisons: a missing event is -1, which would pass as "earlier"
    // than everything.
    for (long event : {code, main, folder, records, game, install, key})
        ASSERT_GE(event, 0) << ::testing::PrintToString(gDiskEvents);
    // Two chains are checked. Both objects, then their folder, then objects.sum; and the game and
    // the install folder, then link.key. After a power cut a record can thus be missing, but not
    // ahead of its file.
    EXPECT_LT(code, folder);
    EXPECT_LT(main, folder);
    EXPECT_LT(folder, records);
    EXPECT_LT(game, key);
    EXPECT_LT(install, key);
}

// Guards the two variables below inside the sync hook.
std::mutex gStrayMutex;
std::vector<std::string> gFirstTemporaries; // the temporary objects the first build synced
// False while the first build's names are collected, true while the second build is being
// disturbed.
bool gStrayWrites = false;

// A compiler of a killed launcher outlives it until the killed build's job is ended, a moment
// later, and may still write the temporary object it was given while the next build compiles
// the same file. Here it writes just before the next build syncs its temporary.
TEST(Builder, AKilledBuildsCompilerCannotWriteIntoTheNextBuildsObject) {
    Folders f;
    Sources src{{{"code_000.c", "int a;\n"}}};
    gFirstTemporaries.clear();
    gStrayWrites = false;
    // During the first build the hook notes the temporary names. During the second it overwrites a
    // temporary whose name was used before, as a leftover compiler with that path would. Names
    // that differ from build to build leave it nothing to write into.
    setSyncHookForTesting([](const fs::path& p) {
        const std::string name = p.filename().string();
        if (name.find(".tmp.") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(gStrayMutex);
        if (!gStrayWrites) gFirstTemporaries.push_back(name);
        else if (std::find(gFirstTemporaries.begin(), gFirstTemporaries.end(), name) !=
                 gFirstTemporaries.end())
            kt3test::writeFileBytes(p, "half an object");
    });
    const Outcome first = runBuild(src.step(), f.options);
    // Changed between the two builds, when no build is running that could call the hook.
    gStrayWrites = true;
    BuildOptions options = f.options;
    // The source is the same as before, so only a full rebuild makes the compiler write a
    // temporary object again.
    options.fullRebuild = true;
    const Outcome next = runBuild(src.step(), options);
    setSyncHookForTesting(nullptr);
    ASSERT_TRUE(first.s.succeeded) << first.s.error;
    // Without a noted name the hook could not disturb anything, and the check at the end would
    // show nothing.
    ASSERT_EQ(gFirstTemporaries.size(), 1u);
    ASSERT_TRUE(next.s.succeeded) << next.s.error;
    const std::vector<std::string> names = f.objectNames();
    ASSERT_EQ(names.size(), 1u);
    // If the temporary name had been used twice, the finished object would hold "half an object"
    // here.
    EXPECT_EQ(kt3test::readFileBytes(f.objects() / names[0]), "int a;\n");
}

// The linker's output decides the advice: a missing kt2_run points to the launcher's runtime, a
// busy file to a running game, and everything else gets the exit code and the log's path.
TEST(Builder, LinkFailuresSayWhatToDo) {
    struct Case {
        const char* output;
        std::string error;
    };
    Folders f;
    const std::string exe = (f.options.outDir / "KT3Recompiled").string();
    const std::string log = (f.options.outDir / "build" / "logs" / "link.log").string();
    const std::vector<Case> cases = {
        {"ld: main.o: in function `main': undefined reference to `kt2_run'",
         "Linking failed: the runtime library in the sdk folder has no game entry (kt2_run); reinstall "
         "the launcher. Full log: " +
             log},
        {"ld: cannot open output file KT3Recompiled: Text file busy",
         "Cannot write " + exe + ". Is the game still running? Close it and try again."},
        {"ld: something else", "Linking failed (exit code 1). Full log: " + log},
    };
    for (const Case& c : cases) {
        setenv("FAKECC_LINK_FAIL", c.output, 1);
        Outcome o = runBuild(writeTwoFiles, f.options);
        EXPECT_EQ(o.s.stage, kStageLink);
        EXPECT_EQ(o.s.error, c.error);
        // The tool's own words stay in the log as an error line, whatever message the build makes
        // of them.
        EXPECT_TRUE(o.has(kLineError, c.output));
        // With no key left behind, the next build cannot take an unfinished game for a linked one.
        EXPECT_FALSE(fs::exists(f.options.outDir / "build" / "link.key"));
    }
}

// A full disk takes the tool's log too: the message then carries the tool's last lines and why
// the log is missing (here the logs are on /dev/full, where every write fails with ENOSPC).
TEST(Builder, AToolsFailureIsToldWhenItsLogCannotBeWritten) {
    // log names the file that cannot be written, failure the start of the message, and lastLine a
    // part of the tool's output that has to be carried in the message itself.
    struct Case {
        const char* log;
        Sources sources;
        const char* linkOutput; // FAKECC_LINK_FAIL
        std::string failure;
        std::string lastLine;
    };
    const std::vector<Case> cases = {
        {"code_001.log", Sources{{{"code_000.c", "int a;\n"}, {"code_001.c", "FAIL_COMPILE\n"}}},
         nullptr, "Compiling code_001.c failed (exit code 1). ", ":1: error: FAIL_COMPILE"},
        {"link.log", Sources{{{"code_000.c", "int a;\n"}}}, "ld: something else",
         "Linking failed (exit code 1). ", "ld: something else"},
    };
    for (const Case& c : cases) {
        Folders f;
        const fs::path log = f.options.outDir / "build" / "logs" / c.log;
        fs::create_directories(log.parent_path());
        // The link is in place before the build opens its log, so the write goes to the full
        // device. The folder has to be made first, as the build has not run yet.
        fs::create_symlink("/dev/full", log);
        // The compile case has a null here and leaves the linker alone; it fails before linking is
        // reached.
        if (c.linkOutput != nullptr) setenv("FAKECC_LINK_FAIL", c.linkOutput, 1);
        Outcome o = runBuild(c.sources.step(), f.options);
        unsetenv("FAKECC_LINK_FAIL");
        EXPECT_FALSE(o.s.succeeded) << c.log;
        // The order is fixed: what failed, why there is no log, then the tool's last lines. Those
        // are checked separately because the compiler's line starts with a path.
        EXPECT_EQ(o.s.error.rfind(c.failure + "The log could not be written (Cannot write " +
                                      log.string() +
                                      ": No space left on device); its last lines:\n",
                                  0),
                  0u)
            << o.s.error;
        EXPECT_NE(o.s.error.find(c.lastLine), std::string::npos) << o.s.error;
    }
}

// Libraries that lie beside the launcher or in its sdk folder must not end up with the game unless
// they belong to the runtime.
TEST(Builder, InstallsOnlyTheRuntimesOwnFiles) {
    Folders f;
    kt3test::writeFileBytes(f.options.launcherDir / "libSDL3.so", "not ours");
    kt3test::writeFileBytes(f.options.launcherDir / "sdk" / "libother.so", "not ours");
    ASSERT_TRUE(runBuild(writeTwoFiles, f.options).s.succeeded);
    EXPECT_FALSE(fs::exists(f.options.outDir / "libSDL3.so"));
    EXPECT_FALSE(fs::exists(f.options.outDir / "libother.so"));
    const fs::path lib = f.options.outDir / "libkt3runtime.so";
    // The copy keeps the time of the original.
    EXPECT_EQ(fs::last_write_time(lib),
              fs::last_write_time(f.options.launcherDir / "sdk" / "libkt3runtime.so"));
    // A library the folder cannot take fails the install with the system's reason.
    fs::remove(lib);
    // A folder with something in it takes the library's name, and a file cannot replace that.
    fs::create_directories(lib / "in-the-way");
    Outcome o = runBuild(writeTwoFiles, f.options);
    EXPECT_EQ(o.s.stage, kStageInstall);
    // The system's reason is there, whatever words the system uses for it.
    EXPECT_TRUE(std::regex_match(
        o.s.error,
        std::regex(
            R"(Cannot copy libkt3runtime\.so to the install folder \((.+)\)\. Is the game still running\?)")))
        << o.s.error;
    // The source library is readable, so the message must blame the install folder and not the
    // reading.
    EXPECT_EQ(o.s.error.find("cannot read"), std::string::npos) << o.s.error;
}

// A plain 40 by 20 picture with four bytes per pixel goes in as the disc's icon, and the icon
// file, the PNG beside the game and the desktop entry have to come out.
TEST(Builder, TheDiscIconBecomesTheGamesIconFiles) {
    Folders f;
    RgbaImage image{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 200)};
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(encodePng(image, png));
    kt2l_test::writeTestDisc(f.options.iso, "ULJQ40417", png);
    Outcome o = runBuild(writeTwoFiles, f.options);
    ASSERT_TRUE(o.s.succeeded) << o.s.error;
    EXPECT_TRUE(o.has(kLineOk, "Icon built from the disc's ICON0 (40x20 -> 256/64/48/32/16)"));
    EXPECT_EQ(o.s.stageWarnings[kStageIcon], "");
    EXPECT_TRUE(fs::is_regular_file(f.options.outDir / "build" / "res" / "game.ico"));
    const std::string icon = kt3test::readFileBytes(f.options.outDir / "KT3Recompiled.png");
    RgbaImage decoded;
    ASSERT_TRUE(decodePng(icon.data(), icon.size(), decoded));
    // The result is square although the picture is twice as wide as it is high.
    EXPECT_EQ(decoded.width, 256);
    EXPECT_EQ(decoded.height, 256);
    const std::string entry = kt3test::readFileBytes(f.options.outDir / "KT3Recompiled.desktop");
    // The path is in quotes, so that a folder name with blanks stays one argument.
    EXPECT_NE(entry.find("\nExec=\"" + (f.options.outDir / "KT3Recompiled").string() + "\"\n"),
              std::string::npos)
        << entry;

    // A broken icon is only warned about.
    kt2l_test::writeTestDisc(f.options.iso, "ULJQ40417", {1, 2, 3});
    // Three bytes are no PNG. The game works without an icon, so the build goes on to its end.
    Outcome broken = runBuild(writeTwoFiles, f.options);
    EXPECT_TRUE(broken.s.succeeded);
    EXPECT_TRUE(broken.mentions("The disc icon could not be decoded ("));
}

// game.ini and the linker's response file hold one path per line, so a line break in a path would
// split it. The disc itself is a good copy, which leaves the path as the one reason to refuse.
TEST(Builder, PathsWithLineBreaksAreRefusedBeforeAnythingIsWritten) {
    Folders f;
    BuildOptions options = f.options;
    options.iso = f.scratch / "two\nlines.iso";
    fs::copy_file(f.options.iso, options.iso);
    Outcome o = runBuild(writeTwoFiles, options);
    EXPECT_EQ(o.s.stage, kStageValidateDisc);
    EXPECT_NE(o.s.error.find(" holds a line break"), std::string::npos) << o.s.error;
    // The refusal comes before the build makes its working folder, so nothing has to be cleaned
    // up.
    EXPECT_FALSE(fs::exists(f.options.outDir / "build"));
}

} // namespace
} // namespace kt2l

#include "launcher/builder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "build_fixture.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;
using kt3test::TempDir;

struct Folders {
    TempDir scratch;
    BuildOptions options;
    Folders() {
        kt2l_test::writeFakeSdk(scratch / "launcher");
        kt2l_test::writeTestDisc(scratch / "disc.iso");
        options.iso = scratch / "disc.iso";
        options.outDir = scratch / "install";
        options.launcherDir = scratch / "launcher";
    }
    fs::path sources() const { return options.outDir / "build" / "src"; }
};

BuildSnapshot waitForEnd(Builder& builder) {
    builder.join();
    return builder.snapshot();
}

std::vector<LogLine> logOf(const Builder& builder) {
    std::vector<LogLine> lines;
    builder.copyLog(0, lines);
    return lines;
}

bool logHas(const Builder& builder, int level, const std::string& text) {
    for (const LogLine& line : logOf(builder)) {
        if (line.level == level && line.text == text)
            return true;
    }
    return false;
}

// A recompiler that reports the labels the real one reports and writes two C files.
RecompileSummary writeTwoFiles(const fs::path&, const fs::path& sources,
                               const RecompileProgress& progress) {
    progress(0, 1, "Opening disc image");
    progress(0, 1, "Loading PSP_GAME/SYSDIR/EBOOT.OLD");
    progress(0, 1, "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD");
    progress(0, 1, "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD");
    for (int i = 0; i <= 4; ++i)
        progress(i, 4, "Translating MIPS functions to C");
    RecompileSummary result;
    for (const char* name : {"code_000.c", "main.c"}) {
        kt3test::writeFileBytes(sources / name, "int x;\n");
        result.files.push_back(sources / name);
    }
    result.ok = true;
    result.functionCount = 12;
    result.instructionCount = 345;
    return result;
}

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

TEST(Builder, RunsStagesOneToFourAndStopsClearlyAtCompiling) {
    Folders f;
    fs::create_directories(f.sources());
    kt3test::writeFileBytes(f.sources() / "code_123.c", "stale");
    kt3test::writeFileBytes(f.sources() / "funcs.h", "kept");

    // Overall progress as seen from inside the build, at every progress call.
    std::vector<float> seen;
    Builder* self = nullptr;
    Builder builder([&](const fs::path& iso, const fs::path& sources,
                        const RecompileProgress& progress) {
        return writeTwoFiles(iso, sources, [&](std::size_t d, std::size_t t, const std::string& l) {
            progress(d, t, l);
            seen.push_back(self->snapshot().overall);
        });
    });
    self = &builder;
    ASSERT_TRUE(builder.start(f.options));
    BuildSnapshot s = waitForEnd(builder);

    EXPECT_TRUE(s.finished);
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.succeeded);
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(s.stage, kStageCompile);
    EXPECT_NE(s.error.find("not available yet"), std::string::npos) << s.error;
    EXPECT_EQ(s.eta, 0);
    EXPECT_LT(s.overall, 1.0f);
    EXPECT_EQ(s.exePath, f.options.outDir / "KT3Recompiled");
    EXPECT_EQ(s.filesTotal, 2);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << "at call " << i;

    EXPECT_TRUE(logHas(builder, kLogOk,
                       "Translated 12 functions (345 MIPS instructions) into 2 C files"));
    EXPECT_TRUE(logHas(builder, kLogError, s.error));
    // Each loading label once, at detail level; translation labels are not logged.
    int analyzing = 0;
    for (const LogLine& line : logOf(builder)) {
        analyzing += line.text == "Analyzing PSP_GAME/SYSDIR/EBOOT.OLD";
        EXPECT_NE(line.text, "Translating MIPS functions to C");
    }
    EXPECT_EQ(analyzing, 1);
    bool discLine = false;
    for (const LogLine& line : logOf(builder))
        discLine |= line.level == kLogOk &&
                    line.text.rfind("Disc OK: Kestrada III [ULJQ40417] ", 0) == 0;
    EXPECT_TRUE(discLine);

    EXPECT_FALSE(fs::exists(f.sources() / "code_123.c"));
    EXPECT_TRUE(fs::exists(f.sources() / "code_000.c"));
    EXPECT_TRUE(fs::exists(f.sources() / "funcs.h"));
    for (const char* folder : {"obj", "logs", "res"})
        EXPECT_TRUE(fs::is_directory(f.options.outDir / "build" / folder)) << folder;
    for (int stage = kStageLocateCompiler; stage <= kStageTranslate; ++stage)
        EXPECT_GE(s.stageSeconds[stage], 0.0);
}

TEST(Builder, ValidationFailsWithTheFirstProblemInOrder) {
    struct Case {
        const char* name;
        std::function<void(Folders&)> damage;
        std::string expected;  // the start of the error
    };
    const std::vector<Case> cases = {
        {"no install folder", [](Folders& f) { f.options.outDir.clear(); },
         "No install folder selected."},
        {"repository above",
         [](Folders& f) { kt3test::writeFileBytes(f.scratch / ".git", "gitdir: elsewhere\n"); },
         "The install folder is inside a source repository ("},
        {"sdk library", [](Folders& f) { fs::remove(f.options.launcherDir / "sdk" / "libkt3runtime.so"); },
         "The runtime SDK is incomplete: "},
        {"sdk header", [](Folders& f) { fs::remove(f.options.launcherDir / "sdk" / "kt2_runtime.h"); },
         "The runtime SDK is incomplete: "},
        {"other disc", [](Folders& f) { kt2l_test::writeTestDisc(f.options.iso, "ULUS10000"); },
         "Unsupported disc: "},
        {"no disc", [](Folders& f) { fs::remove(f.options.iso); }, "The file does not exist: "},
    };
    for (const Case& c : cases) {
        Folders f;
        c.damage(f);
        Builder builder(writeTwoFiles);
        ASSERT_TRUE(builder.start(f.options));
        BuildSnapshot s = waitForEnd(builder);
        EXPECT_FALSE(s.succeeded) << c.name;
        EXPECT_EQ(s.stage, kStageValidateDisc) << c.name;
        EXPECT_EQ(s.error.rfind(c.expected, 0), 0u) << c.name << ": " << s.error;
        EXPECT_TRUE(logHas(builder, kLogError, s.error)) << c.name;
    }
    // The SDK message names the missing file itself.
    Folders f;
    fs::remove(f.options.launcherDir / "sdk" / "psp_recomp.h");
    Builder builder(writeTwoFiles);
    builder.start(f.options);
    EXPECT_NE(waitForEnd(builder).error.find((f.options.launcherDir / "sdk" / "psp_recomp.h").string() +
                                             " is missing"),
              std::string::npos);
}

TEST(Builder, RepositoryCheckLooksAboveOnly) {
    TempDir dir;
    fs::create_directories(dir / "sibling" / ".git");
    fs::create_directories(dir / "repo" / ".git");
    fs::path root;
    EXPECT_FALSE(findRepositoryRoot(dir / "install" / "deeper", root));
    EXPECT_TRUE(findRepositoryRoot(dir / "repo" / "not" / "yet" / "made", root));
    EXPECT_EQ(root, fs::weakly_canonical(dir / "repo"));
}

TEST(Builder, TranslationWithoutLabelsStillPassesThroughStageFour) {
    Folders f;
    std::vector<std::string> statuses;
    Builder* self = nullptr;
    Builder builder([&](const fs::path&, const fs::path&, const RecompileProgress&) {
        statuses.push_back(self->snapshot().status);
        RecompileSummary r;
        r.ok = true;
        return r;
    });
    self = &builder;
    builder.start(f.options);
    BuildSnapshot s = waitForEnd(builder);
    EXPECT_EQ(statuses, std::vector<std::string>{"Loading the game executable"});
    EXPECT_EQ(s.stage, kStageCompile);
    EXPECT_TRUE(logHas(builder, kLogOk, "Translated 0 functions (0 MIPS instructions) into 0 C files"));
}

TEST(Builder, FailedTranslationWithoutTextSaysSo) {
    Folders f;
    Builder builder([](const fs::path&, const fs::path&, const RecompileProgress&) {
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
    RecompileStep step() {
        return [this](const fs::path&, const fs::path&, const RecompileProgress& progress) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                entered_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
            progress(0, 1, "Loading PSP_GAME/SYSDIR/EBOOT.OLD");  // throws when cancelled
            RecompileSummary r;
            r.ok = true;
            return r;
        };
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST(Builder, StartWhileRunningChangesNothingAndCancelEndsTheBuild) {
    Folders f;
    Gate gate;
    Builder builder(gate.step());
    ASSERT_TRUE(builder.start(f.options));
    gate.waitEntered();
    const std::size_t lines = logOf(builder).size();
    BuildOptions other = f.options;
    other.outDir = f.scratch / "elsewhere";
    EXPECT_FALSE(builder.start(other));
    BuildSnapshot running = builder.snapshot();
    EXPECT_TRUE(running.running);
    EXPECT_EQ(running.stage, kStageLoadAnalyze);
    EXPECT_EQ(logOf(builder).size(), lines);

    builder.cancel();
    gate.open();
    BuildSnapshot s = waitForEnd(builder);
    EXPECT_TRUE(s.cancelled);
    EXPECT_FALSE(s.succeeded);
    EXPECT_EQ(s.error, "Cancelled.");
    EXPECT_EQ(s.eta, 0);
    EXPECT_TRUE(logHas(builder, kLogWarning, "Build cancelled."));

    // A new start resets the outcome and the log.
    ASSERT_TRUE(builder.start(f.options));
    BuildSnapshot restarted = builder.snapshot();
    EXPECT_FALSE(restarted.cancelled);
    builder.join();
    EXPECT_FALSE(logHas(builder, kLogWarning, "Build cancelled."));
}

TEST(Builder, SecondBuildIntoTheSameFolderIsRefused) {
    Folders f;
    Gate gate;
    Builder first(gate.step());
    ASSERT_TRUE(first.start(f.options));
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
    EXPECT_NE(waitForEnd(third).error.find("not available yet"), std::string::npos);
}

TEST(Builder, JobsAreClampedAndTheCompileWeightFollowsTheCache) {
    Folders f;
    struct Row {
        int jobs;
        int expected;
    };
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (Row row : {Row{0, hw}, Row{-3, hw}, Row{100, 64}, Row{7, 7}}) {
        Gate gate;
        Builder builder(gate.step());
        BuildOptions o = f.options;
        o.jobs = row.jobs;
        ASSERT_TRUE(builder.start(o));
        EXPECT_EQ(builder.snapshot().jobs, std::min(row.expected, 64)) << row.jobs;
        gate.waitEntered();
        // In stage 3 the estimate holds the compile stage's weight: 115 s for a first build.
        BuildSnapshot s = builder.snapshot();
        EXPECT_GT(s.eta, 100.0);
        EXPECT_GT(s.overall, 0.0f);
        EXPECT_LT(s.overall, 0.05f);
        gate.open();
        builder.join();
    }
    kt3test::writeFileBytes(f.options.outDir / "build" / "obj" / "old.o", "o");
    Gate gate;
    Builder builder(gate.step());
    builder.start(f.options);
    gate.waitEntered();
    EXPECT_LT(builder.snapshot().eta, 10.0);
    gate.open();
    builder.join();
}

TEST(Builder, TailLinesKeepsTheLastNonEmptyLines) {
    TempDir dir;
    kt3test::writeFileBytes(dir / "log.txt", "one\r\n\r\ntwo\nthree\r\n\n");
    EXPECT_EQ(tailLines(dir / "log.txt", 2), "two\nthree");
    EXPECT_EQ(tailLines(dir / "log.txt", 9), "one\ntwo\nthree");
    EXPECT_EQ(tailLines(dir / "missing.txt", 2), "");
}

TEST(Builder, StageNamesAndTheGameName) {
    EXPECT_STREQ(stageName(kStageReady), "Ready");
    EXPECT_STREQ(stageName(kStageLoadAnalyze), "Loading & analyzing");
    EXPECT_STREQ(stageName(kStageDone), "Done");
    EXPECT_STREQ(stageName(10), "");
    EXPECT_STREQ(stageName(-1), "");
    setGameExeName("");
    EXPECT_EQ(gameExePath("/games"), fs::path("/games/KT3Recompiled"));
}

}  // namespace
}  // namespace kt2l

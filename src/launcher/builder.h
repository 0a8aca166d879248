// The build pipeline: one build at a time on a thread of its own, from the disc image to a game
// in the install folder, through the stages of `Stage` in order.
//
// Thread contract: start, cancel, snapshot, copyLog and join are called from the GUI thread or
// the headless main thread; the stages run on the build thread. One mutex guards the state, the
// log and the estimate and is held only for short copies; the cancel flag is an atomic read
// without it, so cancel is safe from any thread and from a signal handler.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/compile_stage.h"
#include "launcher/toolchain.h"
#include "recompiler/recompile_disc.h"

namespace kt2l {

struct BuildOptions {
    std::filesystem::path iso;
    std::filesystem::path outDir;
    std::filesystem::path launcherDir; // holds the "sdk" folder; empty: the launcher's own folder
    int jobs = 0;                      // parallel compiler processes; below 1: one per thread
    bool fullRebuild = false;          // translate again; ignore the object cache and link key
};

enum Stage : int {
    kStageReady = 0,
    kStageLocateCompiler = 1,
    kStageValidateDisc = 2,
    kStageLoadAnalyze = 3,
    kStageTranslate = 4,
    kStageCompile = 5,
    kStageIcon = 6,
    kStageLink = 7,
    kStageInstall = 8,
    kStageDone = 9,
};
constexpr int kStageCount = 10;

// "Ready", "Locating C compiler", ...; empty for a number that is no stage.
const char* stageName(int stage);

// The kind of one line of a build's log; the headless report tags them info, ok, warn and FAIL.
enum LineLevel : int {
    kLineInfo = 0,
    kLineOk = 1,
    kLineWarning = 2,
    kLineError = 3,
    kLineDetail = 4, // tool paths, the recompiler's progress labels, per-file compile lines
};

struct LogLine {
    int level = kLineInfo;
    double seconds = 0; // since the build started
    std::string text;   // UTF-8, may hold line breaks
};

struct BuildSnapshot {
    bool running = false;
    bool finished = false;
    bool succeeded = false;
    bool cancelled = false;
    // Compiled, linked and installed nothing, and found the sources as the last build wrote them.
    bool upToDate = false;
    int stage = kStageReady;
    std::string status;
    float overall = 0;  // 0..1, never goes back; 1 only on success
    double elapsed = 0; // seconds since the start; after the end, the total
    double eta = -1;    // estimated seconds left; -1 when unknown
    int filesTotal = 0;
    int filesToCompile = 0;
    int filesCompiled = 0;
    int filesCached = 0;
    int jobs = 0;
    int activeJobs = 0;
    std::array<double, kStageCount> stageSeconds{};
    // What each stage went on past (its warn lines, one a line); empty where nothing.
    std::array<std::string, kStageCount> stageWarnings{};
    std::string error;
    std::filesystem::path exePath;
};

// Thrown only on the build thread to unwind a cancelled build; deliberately not a
// std::exception, so no handler for real errors catches it.
struct Cancelled {};

// The game executable's file name: "KT3Recompiled" (".exe" on Windows) until a disc check names
// another.
std::filesystem::path gameExeName();
// An executable's file name for a disc profile's name: the name itself, with ".exe" on Windows.
std::string gameExeFileName(const std::string& name);
// Replaces the name when `name` is not empty.
void setGameExeName(const std::string& name);
std::filesystem::path gameExePath(const std::filesystem::path& folder);

// The last n non-empty lines of a text file joined by line feeds; empty when it cannot be read.
std::string tailLines(const std::filesystem::path& path, std::size_t n);
// The same of a text.
std::string tailLinesOf(std::string_view text, std::size_t n);
// What a failed tool's message says of its output: "Full log: <path>", or, when the log could not
// be written, the system's reason and the tool's last lines.
std::string toolLogNote(const std::filesystem::path& logPath, const std::string& logError,
                        const std::string& tail);
// The nearest folder at or above `path` that holds an entry named ".git".
bool findRepositoryRoot(const std::filesystem::path& path, std::filesystem::path& root);

// What the translation stages take from the recompiler.
struct RecompileSummary {
    bool ok = false;
    std::string error;
    // Every generated C file of this build, with its sourceDigest when the recompiler knows it:
    // the compile stage then does not read the file again for its key.
    std::vector<GeneratedFile> files;
    std::uint64_t functionCount = 0;
    std::uint64_t instructionCount = 0;
    bool reused = false; // the sources of the last build were current and stay as they are
    // How many sources of the last build were no longer as written, which made the recompiler
    // translate again.
    std::size_t changedFiles = 0;
};
using RecompileProgress =
    std::function<void(std::size_t done, std::size_t total, const std::string& label)>;
// (disc image, source folder, progress, full rebuild) -> summary; a full rebuild translates
// again even when the last build's sources are current. The default runs the recompiler; tests
// give a stand-in.
using RecompileStep = std::function<RecompileSummary(
    const std::filesystem::path& iso, const std::filesystem::path& sourceDir,
    const RecompileProgress& progress, bool fullRebuild)>;
RecompileSummary runRecompiler(const std::filesystem::path& iso,
                               const std::filesystem::path& sourceDir,
                               const RecompileProgress& progress, bool fullRebuild);

class FolderLock;

class Builder {
public:
    explicit Builder(RecompileStep recompile = runRecompiler);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // False, changing nothing, while a build runs; also false when the thread cannot be made
    // (the builder then reads finished and failed, and can start again).
    bool start(const BuildOptions& options);
    void cancel();
    BuildSnapshot snapshot() const;
    // Appends log lines first, first + 1, ... to `out`; returns the log's length, the next
    // `first` of the caller.
    std::size_t copyLog(std::size_t first, std::vector<LogLine>& out) const;
    // Waits until the build has ended or `timeout` has passed; true when it has ended. A caller
    // that shows progress wakes at once when a short build ends, not a poll interval later.
    bool waitForEnd(std::chrono::milliseconds timeout) const;
    void join();

    // Used by the stages on the build thread.
    void log(int level, const std::string& text);
    // A warning line that also marks the current stage as having warned.
    void warn(const std::string& text);
    bool fail(const std::string& text);
    void enterStage(int stage, const std::string& status);
    void setProgress(float fraction, const std::optional<std::string>& status = std::nullopt);
    double elapsedSeconds() const;

private:
    using Clock = std::chrono::steady_clock;

    void threadMain();
    bool runStages();
    bool validateAndPrepare();
    bool translate();
    bool compileStage();
    bool iconStage();
#if defined(_WIN32)
    bool windowsIconStage();
#endif
    bool linkStage();
    struct LinkPaths;
    struct LinkCheck;
    LinkPaths linkPaths() const;
    LinkCheck checkLastLink(const LinkPaths& paths);
    // True, with the link stage marked skipped and said so, when the last link is current.
    bool skipLinkIfCurrent(const LinkCheck& last, const LinkPaths& paths);
    bool writeLinkResponseFile(const LinkPaths& paths);
    bool runLinker(const LinkPaths& paths);
    bool storeLinkedGame(const LinkPaths& paths, const std::string& linkKey);
    bool installStage();
    struct ObjectCheck;
    struct CompilePlan;
    std::vector<ObjectCheck> checkObjectCache(const FileRecords& recorded) const;
    bool planCompiles(std::vector<ObjectCheck>& checks, const FileRecords& recorded,
                      CompilePlan& plan);
    void publishCompilePlan(const CompilePlan& plan);
    bool compileAndRecord(CompilePlan& plan, const std::string& oldRecords);
    struct RunningCompile;
    struct CompilePool;
    bool runCompilePool(std::vector<CompileUnit>& toCompile, std::uint64_t bytesToCompile);
    void logCompilePlan(std::size_t filesToCompile, std::uint64_t bytesToCompile);
    // Starts compilers until the pool is full or every file has one.
    bool startCompiles(CompilePool& pool, std::string& error);
    void countCompiled(CompilePool& pool, const RunningCompile& done);
    void abortCompilePool(CompilePool& pool);
    // Writes objects.sum for objectRecords_ unless it holds `oldText` already.
    bool saveObjectRecords(const std::string& oldText, std::string* error);
    void onRecompileProgress(std::size_t done, std::size_t total, const std::string& label);
    void updateEstimate(); // mutex held
    void throwIfCancelled() const;

    BuildOptions options_;
    RecompileStep recompile_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_; // notified when state_.finished is set
    BuildSnapshot state_;                   // `elapsed` holds the final time only
    std::vector<LogLine> log_;
    Clock::time_point startTime_{};
    std::array<double, kStageCount> weights_{};
    std::array<float, kStageCount> fractions_{};
    double stageStart_ = 0;
    float overallHigh_ = 0;

    // Build-thread only.
    bool translationEntered_ = false;
    std::string lastLoadLabel_;
    std::unique_ptr<FolderLock> folderLock_;
    ToolchainPtr toolchain_;
    std::vector<std::uint8_t> discIcon_;        // ICON0.PNG of the checked disc
    std::vector<GeneratedFile> generatedFiles_; // in the recompiler's order
    std::size_t changedSources_ = 0;            // translated again for no longer being as written
    std::vector<CompileUnit> units_;            // in the same order, for the link
    FileRecords objectRecords_;                 // the objects of units_ known to be whole
    FileRecord runtimeRecord_;                  // of the library the game links against
    std::filesystem::path runtimeRecordPath_;   // its path; empty when it could not be read
    bool compiledAny_ = false;
    bool linkSkipped_ = false;
    std::filesystem::path resourcePath_; // the compiled icon resource; empty without one
    std::string iconKey_ = "none";       // what of the icon enters the link key
};

} // namespace kt2l

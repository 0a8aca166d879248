/*
 * Runs one build at a time on a background thread and publishes its state to other threads.
 * start() claims the builder, resets the state of the last build and launches threadMain, which
 * goes through the stages in order until one returns false or throws. The stages report through
 * log, warn, fail, enterStage and setProgress; the interface reads copies through snapshot and
 * copyLog. mutex_ guards state_ and log_, while cancellation is a separate flag that the build
 * thread polls. The free functions around the class name the game executable, shorten tool output
 * and detect source repositories.
 */
#include "launcher/builder.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "launcher/folder_lock.h"
#include "launcher/launcher_utils.h"
#include "launcher/link_stages.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"
#include "recompiler/build_info.h"
#include "recompiler/disc_check.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

// One row for each stage number, so the order of kStages has to match the kStage constants that
// index it. kFixedWeights is indexed the same way.
struct StageRow {
    const char* name;
    const char* status; // set on entering the stage
};

constexpr StageRow kStages[kStageCount] = {
    {"Ready", ""},
#if defined(_WIN32)
    {"Locating MSVC", "Looking for the Microsoft C++ compiler"},
#else
    {"Locating a C compiler", "Looking for a C compiler"},
#endif
    {"Validating disc", "Checking the disc image"},
    {"Loading & analyzing", "Loading the game executable"},
    {"Translating to C", "Translating MIPS functions to C"},
    {"Compiling", "Checking the object cache"},
    {"Building icon", "Converting the disc icon"},
    {"Linking", "Linking the game executable"},
    {"Installing runtime", "Copying runtime files"},
    {"Done", "Build complete"},
};

// Estimated seconds per stage; stage 1 and 5 depend on what is known when the build starts.
constexpr double kWeightCompilerKnown = 0.05;
// Replaces the small weight when start() finds no search result yet, since the first stage then
// has to wait for the search.
constexpr double kWeightCompilerSearching = 2.0;
constexpr double kWeightCompileCached = 2.0;
// Outweighs the other stages together, so an uncached build moves the bar mostly while compiling.
// With the compiler known the total is 0.05 + 5.9 + 115 = 120.95, against 7.95 with a filled
// cache.
constexpr double kWeightCompileAll = 115.0;
// The zeros at 1 and 5 are placeholders that start() overwrites on its copy; those at 0 and 9
// stay, because Ready and Done take no time.
constexpr double kFixedWeights[kStageCount] = {0, 0, 0.3, 0.8, 1.2, 0, 0.4, 3.0, 0.2, 0};

// The runtime SDK beside the launcher: the library the game links against (and that is copied
// beside it) and the headers every generated source includes.
#if defined(_WIN32)
constexpr const char* kSdkFiles[] = {"kt3runtime.dll", "kt3runtime.lib", "psp_recomp.h",
                                     "kt2_runtime.h"};
#else
// validateAndPrepare looks for each of these names in the launcher's sdk folder and fails the
// build on the first one missing.
constexpr const char* kSdkFiles[] = {"libkt3runtime.so", "psp_recomp.h", "kt2_runtime.h"};
#endif

// The name is read through gameExePath by the interface while the build thread may be changing it
// after the disc check, hence a lock of its own, separate from any Builder's.
std::mutex gameExeNameMutex;
fs::path gameExeNameValue = gameExeFileName("KT3Recompiled");

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The last test of ec matters: is_empty returns false on an error, which alone would make an
// unreadable folder count as filled.
bool nonEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec) && !ec;
}

} // namespace

// Numbers outside the table give an empty string instead of reading past it.
const char* stageName(int stage) {
    return stage >= 0 && stage < kStageCount ? kStages[stage].name : "";
}

// Returns a copy made under the lock, so the caller's path stays intact when setGameExeName runs
// later.
fs::path gameExeName() {
    std::lock_guard<std::mutex> lock(gameExeNameMutex);
    return gameExeNameValue;
}

// Adds the suffix on Windows only when it is not there yet: "Game" becomes "Game.exe" and
// "Game.exe" stays. Elsewhere the name is returned as given.
std::string gameExeFileName(const std::string& name) {
#if defined(_WIN32)
    const std::string suffix = ".exe";
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return name + suffix;
#endif
    return name;
}

// An empty name keeps the current one, so a disc check that yields no name leaves the earlier or
// default name in force.
void setGameExeName(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard<std::mutex> lock(gameExeNameMutex);
    gameExeNameValue = utf8ToPath(gameExeFileName(name));
}

fs::path gameExePath(const fs::path& folder) { return folder / gameExeName(); }

// A file that cannot be read gives the same empty result as a file without text.
std::string tailLines(const fs::path& path, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return {};
    return tailLinesOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       n);
}

// Points to the log file when it was written. Otherwise the message itself has to carry the tool's
// last lines, because there is no file to open.
std::string toolLogNote(const fs::path& logPath, const std::string& logError,
                        const std::string& tail) {
    if (logError.empty()) return "Full log: " + pathToUtf8(logPath);
    return "The log could not be written (" + logError + ")" +
           (tail.empty() ? "; the tool printed nothing." : "; its last lines:\n" + tail);
}

// Returns the last n lines that hold text, joined by line feeds and without one at the end. Blank
// lines are dropped before counting: "a\r\n\r\nb" gives "b" for n = 1 and both "a" and "b" for n =
// 2.
std::string tailLinesOf(std::string_view bytes, std::size_t n) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
    };
    for (char c : bytes) {
        if (c == '\n') flush();
        else line.push_back(c);
    }
    // The last line may lack a line feed; without this call it would be lost.
    flush();
    std::string text;
    // Starts n lines before the end, or at 0 when there are no more than n; comparing first keeps
    // the unsigned subtraction from wrapping.
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
        if (!text.empty()) text += '\n';
        text += lines[i];
    }
    return text;
}

// Walks from the folder up through its parents and stops at the nearest one holding a .git entry.
// For /a/repo/out it tries /a/repo/out, then /a/repo. root is written only when the result is
// true.
bool findRepositoryRoot(const fs::path& path, fs::path& root) {
    std::error_code ec;
    // Resolves links in the part that exists, so a link leading into a repository is noticed, and
    // it also accepts a folder not created yet.
    fs::path folder = fs::weakly_canonical(path, ec);
    if (ec) folder = path;
    while (!folder.empty()) {
        // Tests for the entry itself and not its kind, as .git is a plain file in worktrees and
        // submodules.
        if (fs::exists(fs::symlink_status(folder / ".git", ec))) {
            root = folder;
            return true;
        }
        fs::path parent = folder.parent_path();
        // The top of a file system is its own parent; without this test the loop would not end
        // there.
        if (parent == folder) return false;
        folder = parent;
    }
    return false;
}

Builder::Builder(RecompileStep recompile) : recompile_(std::move(recompile)) {}

// The thread uses this object's members, so it has to end before they go. The wait lasts until the
// build next checks the cancel flag.
Builder::~Builder() {
    cancel();
    join();
}

// Returns false when a build is already running or the thread cannot be created. Only the second
// case changes the snapshot, which then holds a finished build with an error.
bool Builder::start(const BuildOptions& options) {
    {
        // Checking and claiming under one lock, so two callers cannot both start.
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.running) return false;
        state_.running = true;
    }
    // The previous thread has published its end but may not have been joined, and assigning to a
    // joinable std::thread terminates the program. It runs outside the lock because that thread
    // may still need mutex_ to finish.
    join();

    BuildOptions opts = options;
    if (opts.launcherDir.empty()) opts.launcherDir = launcherFolder();
    // Relative paths would change meaning if anything changed the current folder.
    for (fs::path* p : {&opts.iso, &opts.outDir, &opts.launcherDir}) {
        std::error_code ec;
        // An empty path stays empty, so validateAndPrepare can still report that no install folder
        // was chosen.
        if (!p->empty()) {
            fs::path absolute = fs::absolute(*p, ec);
            if (!ec) *p = absolute.lexically_normal();
        }
    }
    // A count below 1 means one job per hardware thread. The clamp comes after it, so a machine
    // with 96 threads gets 64 jobs.
    if (opts.jobs < 1) opts.jobs = hardwareThreads();
    opts.jobs = std::clamp(opts.jobs, 1, 64);

    // Asking also starts the search when none ran yet.
    const bool compilerKnown = pollToolchain() != nullptr;
    // Only chooses the time estimate for compiling; it does not decide what is compiled.
    const bool cached = !opts.fullRebuild && nonEmptyFolder(opts.outDir / "build" / "obj");

    // The lock is held to the end, so no reader sees a half reset state, and the new thread waits
    // at its first log call until everything is set.
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = opts;
    state_ = BuildSnapshot{};
    state_.running = true;
    state_.jobs = opts.jobs;
    state_.exePath = gameExePath(opts.outDir);
    log_.clear();
    cancel_.store(false);
    startTime_ = Clock::now();
    stageStart_ = 0;
    overallHigh_ = 0;
    fractions_.fill(0);
    std::copy(std::begin(kFixedWeights), std::end(kFixedWeights), weights_.begin());
    weights_[kStageLocateCompiler] =
        compilerKnown ? kWeightCompilerKnown : kWeightCompilerSearching;
    weights_[kStageCompile] = cached ? kWeightCompileCached : kWeightCompileAll;
    translationEntered_ = false;
    toolchain_.reset();
    discIcon_.clear();
    generatedFiles_.clear();
    changedSources_ = 0;
    units_.clear();
    compiledAny_ = false;
    linkSkipped_ = false;
    lastLoadLabel_.clear();
    try {
        thread_ = std::thread([this] { threadMain(); });
    } catch (const std::system_error& e) {
        // Gives back the claim made at the top; otherwise later calls would be refused for good.
        state_.running = false;
        state_.finished = true;
        state_.error = std::string("Could not start the build thread: ") + e.what();
        state_.eta = 0;
        return false;
    }
    return true;
}

// Only raises the flag and returns at once. The build ends when its thread next reaches
// throwIfCancelled, so callers needing the end have to wait for it.
void Builder::cancel() { cancel_.exchange(true); }

BuildSnapshot Builder::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    BuildSnapshot s = state_;
    // state_.elapsed is stored only when the build ends, so a running build's time is worked out
    // for each copy.
    if (s.running) s.elapsed = std::chrono::duration<double>(Clock::now() - startTime_).count();
    return s;
}

// Appends the lines from index first on and returns the log's size, which is the first to pass
// next time. With 13 lines held, a caller that has seen 10 gets 3 and the value 13. After a new
// start the caller has to begin at 0 again.
std::size_t Builder::copyLog(std::size_t first, std::vector<LogLine>& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = first; i < log_.size(); ++i) out.push_back(log_[i]);
    return log_.size();
}

// Tests the finished flag and not just the signal, so a build that ended before the call returns
// true at once. False means the timeout passed first.
bool Builder::waitForEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return state_.finished; });
}

void Builder::join() {
    // A thread joining itself would deadlock or throw, so a call from the build thread does
    // nothing.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Takes mutex_, which is not recursive, so it must not be called with the lock held. The same goes
// for warn, fail, enterStage and setProgress.
void Builder::log(int level, const std::string& text) {
    const double now = elapsedSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({level, now, text});
}

// Logs the text and also files it under the current stage, one warning per line, which is where
// the timeline gets its amber mark and tooltip.
void Builder::warn(const std::string& text) {
    log(kLineWarning, text);
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& warnings = state_.stageWarnings[std::size_t(state_.stage)];
    warnings += (warnings.empty() ? "" : "\n") + text;
}

// Always returns false, so a stage can log, record the error and stop in one return statement.
bool Builder::fail(const std::string& text) {
    log(kLineError, text);
    std::lock_guard<std::mutex> lock(mutex_);
    state_.error = text;
    return false;
}

// The exception unwinds to threadMain, which turns it into the cancelled result.
void Builder::throwIfCancelled() const {
    if (cancel_.load()) throw Cancelled{};
}

// Checks for a cancel before changing anything, so a cancelled build still names the stage it was
// in.
void Builder::enterStage(int stage, const std::string& status) {
    throwIfCancelled();
    const double now = elapsedSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.stage != kStageReady) {
        state_.stageSeconds[state_.stage] = now - stageStart_;
        // Marks all earlier stages complete, including any that were skipped or never reported
        // full progress, so their weights count as done.
        for (int s = 0; s < stage && s < kStageCount; ++s) fractions_[s] = 1.0f;
    }
    state_.stage = stage;
    state_.status = status;
    stageStart_ = now;
    updateEstimate();
}

// Without a status the text shown so far stays.
void Builder::setProgress(float fraction, const std::optional<std::string>& status) {
    throwIfCancelled();
    std::lock_guard<std::mutex> lock(mutex_);
    const int s = state_.stage;
    if (s >= 0 && s < kStageCount)
        fractions_[s] = fraction >= 0.0f ? std::min(fraction, 1.0f) : 0.0f; // NaN reads 0
    if (status) state_.status = *status;
    updateEstimate();
}

double Builder::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - startTime_).count();
}

// Needs mutex_ held by the caller. Overall progress is the weighted share of finished work: with a
// known compiler and a filled cache, entering Translate gives (0.05 + 0.3 + 0.8) / 7.95, about
// 14%.
void Builder::updateEstimate() {
    double total = 0, done = 0;
    for (int s = kStageLocateCompiler; s <= kStageInstall; ++s) {
        total += weights_[s];
        done += fractions_[s] * weights_[s];
    }
    const float raw = total > 0 ? static_cast<float>(done / total) : 0.0f;
    // Keeps the bar from moving back when a stage reports a lower fraction, and holds it below 1
    // until threadMain records success.
    overallHigh_ = std::max(std::min(raw, 0.999f), overallHigh_);
    state_.overall = overallHigh_;

    const int s = state_.stage;
    if (s < kStageLocateCompiler || s > kStageInstall) {
        state_.eta = -1;
        return;
    }
    const double f = fractions_[s];
    const double inStage = elapsedSeconds() - stageStart_;
    double rest = (1.0 - f) * weights_[s];
    // Early fractions are too small to extrapolate from. Past both limits, 25% after 10 seconds
    // gives 10 / 0.25 * 0.75 = 30 seconds left, to which the weights of the later stages are
    // added.
    if (f > 0.04 && inStage > 1.5)
        rest = inStage / f * (1.0 - f); // the pace so far beats the guess
    for (int later = s + 1; later <= kStageInstall; ++later) rest += weights_[later];
    state_.eta = rest;
}

// Exceptions derived from std::exception and cancels are turned into a result here, since one
// leaving a thread's function would terminate the launcher.
void Builder::threadMain() {
    bool ok = false;
    bool caughtCancel = false;
    std::string exceptionText;
    try {
        ok = runStages();
    } catch (const Cancelled&) {
        caughtCancel = true;
    } catch (const std::exception& e) {
        exceptionText = std::string("Unexpected error: ") + e.what();
    }
    // Released before the end is published, so whoever sees the build finished does not find the
    // folder still locked by it.
    folderLock_.reset();

    // A cancel raised after the last check counts too, even when all stages succeeded.
    const bool cancelled = caughtCancel || cancel_.load();
    if (cancelled) log(kLineWarning, "Build cancelled.");
    else if (!exceptionText.empty()) log(kLineError, exceptionText);

    const double now = elapsedSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    // enterStage records a stage's time only on moving to the next, so the last one is recorded
    // here.
    if (state_.stage != kStageReady && state_.stage != kStageDone)
        state_.stageSeconds[state_.stage] = now - stageStart_;
    state_.elapsed = now;
    state_.finished = true;
    state_.running = false;
    state_.cancelled = cancelled;
    state_.succeeded = ok && !cancelled;
    // A message already set by fail is more specific and is kept.
    if (!exceptionText.empty() && state_.error.empty()) state_.error = exceptionText;
    if (cancelled) state_.error = "Cancelled.";
    if (state_.succeeded) {
        state_.stage = kStageDone;
        state_.overall = 1.0f;
        state_.status = state_.upToDate ? "Everything is up to date" : kStages[kStageDone].status;
    }
    state_.eta = 0;
    ended_.notify_all();
}

bool Builder::runStages() {
    log(kLineInfo, "KT3 Recompiled launcher " + versionLine());
    log(kLineInfo, "Disc image: " + pathToUtf8(options_.iso));
    log(kLineInfo, "Install folder: " + pathToUtf8(options_.outDir));

    enterStage(kStageLocateCompiler, kStages[kStageLocateCompiler].status);
    // Waiting by polling, so a cancel ends the build even while a probe hangs.
    ToolchainPtr toolchain;
    while (!(toolchain = pollToolchain())) {
        throwIfCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throwIfCancelled();
    if (!toolchain || !toolchain->found)
        return fail(toolchain ? toolchain->error : "No C compiler found.");
    if (toolchain->kind == ToolchainKind::Msvc) {
        log(kLineOk, "MSVC " + toolchain->vcToolsVersion + " found (" +
                         pathToUtf8(toolchain->installPath) + ")");
        log(kLineDetail, "cl: " + pathToUtf8(toolchain->clExe));
        if (toolchain->rcExe.empty())
            warn("rc.exe (Windows SDK) not found: the game executable will have no icon.");
    } else {
        log(kLineOk, "C compiler " + toolchain->vcToolsVersion + " found (" +
                         pathToUtf8(toolchain->installPath) + ")");
        log(kLineDetail,
            pathToUtf8(toolchain->clExe.filename()) + ": " + pathToUtf8(toolchain->clExe));
    }

    toolchain_ = toolchain;

    // The order is fixed: translate writes into folders that validateAndPrepare creates and locks.
    // The first stage to return false ends the chain, its error already recorded by fail.
    return validateAndPrepare() && translate() && compileStage() && iconStage() && linkStage() &&
           installStage();
}

// The checks that can refuse a build come before the first folder is created, so a rejected disc
// or path leaves nothing behind in the install folder.
bool Builder::validateAndPrepare() {
    enterStage(kStageValidateDisc, kStages[kStageValidateDisc].status);
    const fs::path& out = options_.outDir;
    if (out.empty()) return fail("No install folder selected.");
    fs::path repository;
    if (findRepositoryRoot(out, repository)) {
        return fail("The install folder is inside a source repository (" + pathToUtf8(repository) +
                    "). Choose a folder outside it so files derived from your disc never end up "
                    "in version control.");
    }
    const fs::path sdk = options_.launcherDir / "sdk";
    for (const char* name : kSdkFiles) {
        std::error_code ec;
        if (!fs::is_regular_file(sdk / name, ec)) {
            return fail("The runtime SDK is incomplete: " + pathToUtf8(sdk / name) +
                        " is missing. Reinstall the launcher package.");
        }
    }
    // The paths end up in line-based files (game.ini, the linker's response file).
    for (const fs::path& path : {options_.iso, out}) {
        if (holdsLineBreak(pathToUtf8(path)))
            return fail("The path " + pathToUtf8(path) +
                        " holds a line break, which the game's files cannot store. Rename it or "
                        "choose another one.");
    }
    DiscInfo disc = checkDisc(options_.iso);
    setGameExeName(disc.exeName);
    discIcon_ = std::move(disc.icon);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // start() worked out this path from the name known then; the disc may just have changed
        // it.
        state_.exePath = gameExePath(out);
    }
    if (!disc.supported) return fail(disc.message);
    log(kLineOk, "Disc OK: " + disc.title + " [" + disc.discId + "] " + formatSize(disc.imageSize));

    const fs::path build = out / "build";
    for (const fs::path& folder :
         {out, build, build / "src", build / "obj", build / "logs", build / "res"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail("Cannot create folder " + pathToUtf8(folder) + ": " +
                        systemErrorText(ec.value()));
    }
    // The lock file lives in the build folder, so it can be taken only after the folders exist.
    auto lock = std::make_unique<FolderLock>();
    bool busy = false;
    std::string error;
    if (!lock->tryLock(build / "build.lock", busy, error)) {
        if (busy)
            return fail("Another build is running in the install folder " + pathToUtf8(out) +
                        ". Wait for it to end, or choose another folder.");
        return fail("Cannot lock the build folder " + pathToUtf8(build) + ": " + error);
    }
    // Kept in a member so the lock outlasts this function and covers the later stages. The cleanup
    // below depends on holding it.
    folderLock_ = std::move(lock);
    // What a killed launcher (or game) was writing when it died; never a living writer's.
    for (const fs::path& folder :
         {out, build, build / "src", build / "obj", build / "logs", build / "res"})
        removeDeadWritersTemporaries(folder);
    return true;
}

// Splits the recompile step's single progress stream into two stages by the label's wording. The
// first label that is not about loading enters Translate, and from then on no label leads back.
void Builder::onRecompileProgress(std::size_t done, std::size_t total, const std::string& label) {
    throwIfCancelled();
    const bool loading = startsWith(label, "Loading") || startsWith(label, "Analyzing") ||
                         startsWith(label, "Opening");
    if (!translationEntered_ && loading) {
        // Analyzing counts as half a step beyond loading the same item: with done = 1 and total =
        // 4, loading reads 0.25 and analyzing 0.375.
        const double part = static_cast<double>(done) + (startsWith(label, "A") ? 0.5 : 0.0);
        const float fraction = total == 0 ? 0.0f : static_cast<float>(part / double(total));
        // Repeated reports with the same label move the bar but add one log line only.
        if (label != lastLoadLabel_) log(kLineDetail, label);
        lastLoadLabel_ = label;
        setProgress(fraction, label);
        return;
    }
    if (!translationEntered_) {
        translationEntered_ = true;
        enterStage(kStageTranslate, kStages[kStageTranslate].status);
    }
    setProgress(total == 0 ? 0.0f : static_cast<float>(double(done) / double(total)), label);
}

bool Builder::translate() {
    const fs::path sources = options_.outDir / "build" / "src";
    enterStage(kStageLoadAnalyze, kStages[kStageLoadAnalyze].status);
    RecompileSummary result = recompile_(
        options_.iso, sources,
        [this](std::size_t done, std::size_t total, const std::string& label) {
            onRecompileProgress(done, total, label);
        },
        options_.fullRebuild);
    if (!result.ok) return fail(result.error.empty() ? "Translation failed." : result.error);
    // A step that never reported translation progress still has to pass through this stage, or the
    // time and the progress below would go to the loading stage.
    if (!translationEntered_) {
        translationEntered_ = true;
        enterStage(kStageTranslate, "Translation complete");
    }
    setProgress(1.0f);
    changedSources_ = result.changedFiles;
    if (changedSources_ > 0)
        warn(countOf(changedSources_, "generated source file") + " no longer matched what the " +
             "last translation wrote; the translation ran again.");
    log(kLineOk, (result.reused ? "The C sources are up to date: " : "Translated ") +
                     std::to_string(result.functionCount) + " functions (" +
                     std::to_string(result.instructionCount) + " MIPS instructions) " +
                     (result.reused ? "in " : "into ") + countOf(result.files.size(), "C file"));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A total other than zero is also what makes the panel show its file counts.
        state_.filesTotal = static_cast<int>(result.files.size());
    }
    generatedFiles_ = std::move(result.files);

    // Sources of an earlier build that this one no longer writes would be compiled and linked.
    std::set<fs::path> current;
    for (const GeneratedFile& f : generatedFiles_) current.insert(f.path.filename());
    std::error_code ec;
    // An error while listing ends the sweep without failing the build.
    for (fs::directory_iterator it(sources, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        // Compares file names only, as both sets lie in the same folder, and leaves everything but
        // .c files alone.
        if (entry.extension() == ".c" && !current.count(entry.filename())) {
            std::error_code ignored;
            fs::remove(entry, ignored);
        }
    }
    return true;
}

} // namespace kt2l

/*
 * Runs a build or the finished game from the command line and tells the outcome through printed
 * lines and exit codes. The two build modes start a builder, then repeat wait, snapshot and print
 * until the snapshot says finished. While that builder lives, two atomics share it with the
 * console handler, which can cancel it from a signal or another thread. A successful prepare
 * leaves a stamp of the launcher and runtime files; play compares it with the files as they are
 * now and runs a child launcher first when they differ.
 */
#include "launcher/headless_modes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "launcher/console.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"
#include "recompiler/build_info.h"
#include "recompiler/disc_check.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kLauncherProgram = "KT3Launcher.exe";
constexpr const char* kRuntimeLibrary = "kt3runtime.lib";
// Printed with fputs, which adds no line end, so the text carries its own. It has the form of the
// progress lines that runPrepare prints later.
constexpr const char* kLookingLine = "progress 0.00 Looking for the Microsoft C++ Build Tools\n";
constexpr const char* kNoCompiler = "No C++ compiler found.";
#else
constexpr const char* kLauncherProgram = "KT3Launcher";
constexpr const char* kRuntimeLibrary = "libkt3runtime.so";
constexpr const char* kLookingLine = "progress 0.00 Looking for a C compiler\n";
constexpr const char* kNoCompiler = "No C compiler found.";
#endif
constexpr auto kBuildPoll = std::chrono::milliseconds(100);
constexpr auto kPreparePoll = std::chrono::milliseconds(200);
// Windows file times count from 1601; the stamp keeps that form on every platform.
constexpr std::int64_t kUnixEpochIn1601Ticks = 116444736000000000;

// The builder of the running "--build" or "--prepare", for the console handler, and the number
// of handlers between their load of it and their last use.
std::atomic<Builder*> publishedBuilder{nullptr};
std::atomic<int> handlersUsingBuilder{0};

// Ends a compiler discovery that still probes when a mode returns, so no probe outlives the
// launcher. Declared before the builder, whose start began the search.
class ToolchainSearchEnd {
public:
    // The deleted copy constructor below suppresses the implicit default constructor, so it is
    // asked for here.
    ToolchainSearchEnd() = default;
    ~ToolchainSearchEnd() {
        cancelToolchainSearch();
        getToolchain();
    }
    ToolchainSearchEnd(const ToolchainSearchEnd&) = delete;
    ToolchainSearchEnd& operator=(const ToolchainSearchEnd&) = delete;
};

// The first n characters (code points) of UTF-8 text.
std::string utf8Prefix(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, and the && leaves count alone for them.
        // The cut thus falls just before the lead byte of character n + 1. With "aéb" and n = 2,
        // 'a' and the lead byte of 'é' raise count to 2, then 'b' matches and the first 3 bytes
        // are returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n)
            return text.substr(0, i);
    }
    return text;
}

const char* levelTag(int level) {
    static const char* const kTags[] = {"info", " ok ", "warn", "FAIL", "    "};
    return level >= 0 && level < 5 ? kTags[level] : "info";
}

// The front end reads one line per message: text with line breaks becomes one line per line.
void printErrorLines(const std::string& message) {
    // "a\r\nb" prints "error a" and "error b"; an empty message still prints one error line,
    // without text.
    std::size_t begin = 0;
    while (true) {
        std::size_t end = message.find('\n', begin);
        std::string line = message.substr(begin, end == std::string::npos ? end : end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("error %s\n", line.c_str());
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    std::fflush(stdout);
}

std::string stampLine(const fs::path& file) {
    std::error_code ec;
    std::uint64_t size = fs::file_size(file, ec);
    // A file that cannot be read still gets its line, with the largest size and the smallest time
    // in place of real values.
    if (ec) size = std::numeric_limits<std::uint64_t>::max();
    std::int64_t ticks = std::numeric_limits<std::int64_t>::min();
    const auto written = fs::last_write_time(file, ec);
    if (!ec) {
        using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
        // The epoch of file_clock is up to the implementation, so the time goes through the system
        // clock, which counts from 1970. One second after that epoch gives 10000000 +
        // 116444736000000000 = 116444736010000000.
        const auto sys = std::chrono::file_clock::to_sys(written);
        ticks = std::chrono::duration_cast<Ticks>(sys.time_since_epoch()).count() +
                kUnixEpochIn1601Ticks;
    }
    return pathToUtf8(file.filename()) + " " + std::to_string(size) + " " + std::to_string(ticks) +
           "\n";
}

void printReport(const BuildSnapshot& s) {
    std::printf("\nStage timings:");
    // Relies on the stage constants being consecutive and on stageSeconds reaching kStageInstall.
    for (int stage = kStageLocateCompiler; stage <= kStageInstall; ++stage)
        std::printf("  %s %.1fs", stageName(stage), s.stageSeconds[stage]);
    std::printf("\nFiles: %d total, %d compiled, %d cached\n", s.filesTotal, s.filesCompiled,
                s.filesCached);
    if (s.succeeded) {
        std::printf("RESULT: OK%s in %s -> %s\n", s.upToDate ? " (up to date)" : "",
                    formatDuration(s.elapsed).c_str(), pathToUtf8(s.exePath).c_str());
    } else {
        std::printf("RESULT: %s: %s\n", s.cancelled ? "CANCELLED" : "FAILED", s.error.c_str());
    }
    std::fflush(stdout);
}

} // namespace

// The builder is published before the handler is installed, so the first event already finds it.
// There is one slot, so only one PublishedBuilder may live at a time: a second would replace the
// pointer, and its end would clear it. The assertions keep locks out of the handler, where waiting
// on the interrupted thread could hang.
PublishedBuilder::PublishedBuilder() {
    static_assert(std::atomic<Builder*>::is_always_lock_free);
    static_assert(std::atomic<int>::is_always_lock_free);
    publishedBuilder.store(&builder_);
    installConsoleCancelHandler(consoleCtrlHandler);
}

PublishedBuilder::~PublishedBuilder() {
    publishedBuilder.store(nullptr);
    // Every access is sequentially consistent: a handler that counted itself in before this load
    // is waited for, and one that counts itself in after it loads null. A Linux handler that
    // interrupts this loop on this thread finishes before the loop goes on.
    while (handlersUsingBuilder.load() != 0) std::this_thread::yield();
}

bool consoleCtrlHandler() {
    // Counting in must come before the load. The other way round, the destructor could read zero
    // between the two and destroy a builder this handler is about to cancel.
    handlersUsingBuilder.fetch_add(1);
    Builder* builder = publishedBuilder.load();
    if (builder != nullptr) builder->cancel();
    handlersUsingBuilder.fetch_sub(1);
    return builder != nullptr;
}

int runHeadlessBuild(const BuildOptions& options, bool verbose, double cancelAfterSeconds) {
    attachParentConsole();
    std::printf("KT3 Recompiled launcher %s - headless build\n", versionLine().c_str());
    std::fflush(stdout);

    // Locals are destroyed in reverse order, so the builder goes first and the search is ended
    // after it.
    ToolchainSearchEnd searchEnd;
    PublishedBuilder builder;
    if (!builder->start(options)) return 1;
    std::size_t seen = 0;
    // Both start values make the first pass print a status line, unless the build has already
    // finished.
    int lastStage = -1;
    double lastStatusTime = -10.0;
    std::vector<LogLine> lines;
    while (true) {
        builder->waitForEnd(kBuildPoll);
        // The snapshot first: every line logged before the end is then in this copy of the log.
        BuildSnapshot s = builder->snapshot();
        lines.clear();
        seen = builder->copyLog(seen, lines);
        // Zero or less turns this off. The cancel is sent once, as the limit is then set to 0, and
        // the loop goes on until a snapshot reports the end.
        if (cancelAfterSeconds > 0 && s.elapsed >= cancelAfterSeconds && !s.finished) {
            std::printf("  (debug: cancelling after %.0f s)\n", cancelAfterSeconds);
            builder->cancel();
            cancelAfterSeconds = 0;
        }
        for (const LogLine& line : lines) {
            if (!verbose && line.level == kLineDetail && !line.text.empty() && line.text[0] == '[')
                continue;
            std::printf("[%s] %5s  %s\n", levelTag(line.level),
                        formatDuration(line.seconds).c_str(), line.text.c_str());
        }
        // A status line comes at a change of stage or at least 2 seconds after the last one: after
        // one at 10.0 s, the same stage prints again from 12.0 s.
        if (!s.finished && (s.stage != lastStage || s.elapsed >= lastStatusTime + 2.0)) {
            const std::string eta = s.eta < 0 ? "--:--" : formatDuration(s.eta);
            std::printf("  [%5.1f%%] %-22s %-44s elapsed %s  ETA %s\n", s.overall * 100.0,
                        stageName(s.stage), utf8Prefix(s.status, 44).c_str(),
                        formatDuration(s.elapsed).c_str(), eta.c_str());
            lastStage = s.stage;
            lastStatusTime = s.elapsed;
        }
        std::fflush(stdout);
        if (s.finished) {
            printReport(s);
            return s.succeeded ? 0 : s.cancelled ? 2 : 1;
        }
    }
}

int runPrepare(const BuildOptions& options) {
    attachParentConsole();
    // The disc is checked before the compiler search, so 20 is returned when both would fail.
    DiscInfo disc = checkDisc(options.iso);
    if (!disc.supported) {
        printErrorLines(disc.message);
        return 20;
    }
    std::fputs(kLookingLine, stdout);
    std::fflush(stdout);
    ToolchainSearchEnd searchEnd;
    ToolchainPtr toolchain = getToolchain();
    if (!toolchain) {
        printErrorLines(kNoCompiler);
        return 21;
    }
    if (!toolchain->found) {
        printErrorLines(toolchain->error);
        return 21;
    }

    PublishedBuilder builder;
    if (!builder->start(options)) return 1;
    float lastFraction = -1.0f;
    std::string lastText;
    while (true) {
        builder->waitForEnd(kPreparePoll);
        BuildSnapshot s = builder->snapshot();
        std::string text = stageName(s.stage);
        if (!s.status.empty()) text += ": " + utf8Prefix(s.status, 60);
        // A line break in the status would split one progress message into two for the front end.
        for (char& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        // Limits the output to changes of text or steps of 0.005: after 0.400 with the same text,
        // the next line comes at about 0.405.
        if (s.overall >= lastFraction + 0.005f || text != lastText) {
            std::printf("progress %.3f %s\n", s.overall, text.c_str());
            std::fflush(stdout);
            lastFraction = s.overall;
            lastText = text;
        }
        if (s.finished) {
            if (s.succeeded) {
                // Written before the last line, so a front end that starts "--play" on reading it
                // finds the stamp in place.
                writeStamp(options.outDir);
                std::printf("progress 1.000 Ready to play\n");
                std::fflush(stdout);
                return 0;
            }
            printErrorLines(s.error);
            return s.cancelled ? 2 : 1;
        }
    }
}

int runPlay(const BuildOptions& options, const std::vector<std::string>& gameArguments) {
    DiscInfo disc = checkDisc(options.iso);
    if (!disc.supported) return 20;
    const fs::path game = options.outDir / utf8ToPath(gameExeFileName(disc.exeName));
    std::error_code ec;
    if (!fs::is_regular_file(game, ec)) return 22; // "--play" never builds a missing game
    if (!stampMatches(options.outDir)) {
        const fs::path folder = launcherFolder();
        const fs::path child = folder / kLauncherProgram;
        const int code =
            runAndWait({pathArgument(child), "--iso", pathArgument(options.iso), "--out",
                        pathArgument(options.outDir), "--autobuild", "--exit-when-built"},
                       folder);
        // Also covers a child that could not start (-1) or was cancelled.
        if (code != 0) return 23;
        // The stamp text is computed anew here, after the child has ended, so the next "--play"
        // compares with the files as they are now.
        writeStamp(options.outDir);
    }
    CommandLine command = {pathArgument(game), pathArgument(options.iso)};
    command.insert(command.end(), gameArguments.begin(), gameArguments.end());
    return runAndWait(command, options.outDir);
}

int runAndWait(const CommandLine& command, const fs::path& workDir) {
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess spawned;
    // Without a job the program still runs, only not tied to one.
    if (!spawnAttached(command, workDir, job ? &job : nullptr, spawned)) return -1;
    const std::atomic<bool> never{false};
    const int code = waitProcess(spawned.process, never, job ? &job : nullptr);
    // -1 is a failed wait; a Windows program's exit code may read negative (0xC0000005 after a
    // crash) and is the game's own.
    return code == -1 ? 1 : code;
}

std::string buildStampText(const fs::path& launcherDir) {
    return stampLine(launcherDir / kLauncherProgram) +
           stampLine(launcherDir / "sdk" / kRuntimeLibrary);
}

std::string buildStampText() { return buildStampText(launcherFolder()); }

fs::path stampPath(const fs::path& installFolder) {
    return installFolder / "build" / "quillfront.stamp";
}

// The comparison is byte for byte over the whole file. A missing or unreadable stamp counts as a
// mismatch, which makes runPlay rebuild.
bool stampMatches(const fs::path& installFolder) {
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(stampPath(installFolder), bytes)) return false;
    const std::string expected = buildStampText();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == expected;
}

void writeStamp(const fs::path& installFolder) {
    writeFileBytes(stampPath(installFolder), buildStampText()); // a failure means one more rebuild
}

} // namespace kt2l

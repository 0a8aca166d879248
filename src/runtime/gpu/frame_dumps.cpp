/*
 * Saves chosen presented frames as PNG files, logs GPU statistics at a fixed period and applies
 * scheduled changes of the internal scale, all keyed on frameCounter and set up from environment
 * variables. Settings, schedule and worker live in one function-local static. initDumps fills the
 * settings, then frameHook does the timed work and dumpPresentedFrame reads pixels back from GL.
 * The pixels travel as a DumpJob through a bounded queue to one background thread, so encoding
 * normally stays out of the frame. shutdownDumps drains that queue and joins the thread.
 */
#include "runtime/gpu/frame_dumps.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/core/clock.h"
#include "runtime/core/env_string.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/core/log.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/scripted_input.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"

namespace kt2rt::gpu {
namespace {

// Frames waiting for the worker; a 1080p frame is 8 MB.
constexpr size_t kMaxQueuedDumps = 4;

// Owns its pixels and its finished path, so the worker needs neither GL nor the shared settings to
// write it.
struct DumpJob {
    std::vector<u32> pixels;
    std::string path;
    int width = 0;
    int height = 0;
};

void writeDump(const DumpJob& job) {
    if (!writePng(job.path.c_str(), job.pixels.data(), job.width, job.height, true, false)) {
        logMessage(kLogWarning, "GPU", "could not write %s", job.path.c_str());
    }
}

// One thread that encodes and writes the dumps in the order they came.
class DumpWorker {
public:
    ~DumpWorker() { stop(); }

    // The thread starts with the first dump, so runs without dumps never create one. If it cannot
    // start, the lock is released and the caller writes the file itself; the next push tries
    // again.
    void push(DumpJob job) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable() && !startLocked()) {
            lock.unlock();
            writeDump(job);
            return;
        }
        // Blocks the caller while four jobs are queued, which bounds memory and slows the game
        // down rather than losing a frame.
        roomOrIdle_.wait(lock, [this] { return queue_.size() < kMaxQueuedDumps; });
        queue_.push_back(std::move(job));
        work_.notify_one();
    }

    // Writes what is queued, then ends the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
        // Reset after the join, when no other thread reads it, so a later push can start a fresh
        // worker that does not end at once.
        stopping_ = false;
    }

private:
    // Call with mutex_ held: the new thread blocks on it in run until push has queued its job.
    bool startLocked() {
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error& e) {
            logMessage(kLogWarning, "GPU",
                       "frame dump thread not started (%s): dumps are written in the frame",
                       e.what());
            return false;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait ends with an empty queue only when stopping, so jobs still queued at stop
            // are written before the thread returns.
            if (queue_.empty()) return;
            DumpJob job = std::move(queue_.front());
            queue_.pop_front();
            roomOrIdle_.notify_all();
            // Encoding and file writing run without the lock; otherwise push would stall for the
            // whole write even with room in the queue.
            lock.unlock();
            writeDump(job);
            lock.lock();
        }
    }

    // Guards queue_ and the stopping_ flag while the worker runs.
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable roomOrIdle_;
    std::deque<DumpJob> queue_;
    std::thread thread_;
    bool stopping_ = false;
};

struct Dumps {
    FrameDumpSettings settings;
    std::vector<ScaleChange> schedule;
    bool scheduleParsed = false;
    u64 lastStatsMicros = 0;
    bool statsLogged = false;
    DumpWorker worker;
};

Dumps& dumps() {
    static Dumps d;
    return d;
}

// The variable as a decimal number; unset gives nothing quietly, a malformed value with a warning.
std::optional<u64> envNumber(const char* name) {
    const std::string text = getEnvString(name);
    if (text.empty()) return std::nullopt;
    std::optional<u64> value = parseDecimal(text);
    if (!value)
        logMessage(kLogWarning, "GPU", "%s=%s ignored: not a decimal number that fits", name,
                   text.c_str());
    return value;
}

// The pieces between commas, empty ones dropped.
std::vector<std::string_view> commaPieces(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "10,,20" gives "10" and
    // "20".
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) pieces.push_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return pieces;
}

// Accepts a leading minus but no plus or spaces, and the whole text must be used up: "-1" gives
// -1, "2x" nothing.
std::optional<int> parseSigned(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

bool isDumpFrame(const FrameDumpSettings& s, u64 frame) {
    if (s.folder.empty()) return false;
    // The zero test comes first because a period of 0 means no periodic dumps and would divide by
    // zero. Frame 0 matches every other period: 100 gives frames 0, 100, 200.
    if (s.period != 0 && frame % s.period == 0) return true;
    return std::find(s.fixedFrames.begin(), s.fixedFrames.end(), frame) != s.fixedFrames.end();
}

// The frame target as it stands (before the overlays), bottom row first.
DumpJob readFrame(int winW, int winH, u64 frame) {
    DumpJob job;
    job.width = winW;
    job.height = winH;
    job.path = dumpPath(dumps().settings.folder, frame);
    job.pixels.resize(static_cast<size_t>(winW) * static_cast<size_t>(winH));
    const u32 target = host::frameTarget();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
    // The default framebuffer has no colour attachments, so it is read from its back buffer.
    glReadBuffer(target == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, winW, winH, GL_RGBA, GL_UNSIGNED_BYTE, job.pixels.data());
    return job;
}

void logStatistics(u64 n) {
    Dumps& d = dumps();
    const u64 now = nowMicros();
    // Frames per second over the time since the last line: 60 frames in 2,000,000 microseconds
    // give 30. The first line has no earlier time and shows 0.
    const double fps =
        d.statsLogged && now > d.lastStatsMicros
            ? static_cast<double>(n) * 1e6 / static_cast<double>(now - d.lastStatsMicros)
            : 0.0;
    d.lastStatsMicros = now;
    d.statsLogged = true;
    logMessage(kLogInfo, "GPU", "%s", formatStatsLine(frameCounter, fps, n, gpuStats).c_str());
    // Cleared only after formatting, so each line covers just the frames since the one before.
    gpuStats = {};
}

} // namespace

FrameDumpSettings& frameDumpSettings() { return dumps().settings; }

std::optional<u64> parseDecimal(std::string_view text) {
    u64 value = 0;
    const char* end = text.data() + text.size();
    // Rejects signs and leading spaces; from_chars then reports overflow, and the end check
    // refuses trailing text such as "12a".
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string dumpPath(const std::string& folder, u64 frame) {
    // Six digits are a minimum: frame 42 becomes frame_000042.png. A full 20-digit number still
    // fits the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(frame));
    return pathToUtf8(pathFromUtf8(folder) / name);
}

void initDumps() {
    Dumps& d = dumps();
    // Starts from defaults, so frames given to addDumpFrame before this call are lost.
    d.settings = FrameDumpSettings{};
    d.schedule.clear();
    d.scheduleParsed = false;
    d.statsLogged = false;
    FrameDumpSettings& s = d.settings;
    s.folder = getEnvString("KT2_DUMP_DIR");
    if (!s.folder.empty()) {
        std::error_code ec;
        // Creates only the last folder of the path, and the error code keeps a failure from
        // throwing.
        std::filesystem::create_directory(pathFromUtf8(s.folder), ec);
        if (std::optional<u64> every = envNumber("KT2_DUMP_EVERY")) s.period = *every;
        const std::string at = getEnvString("KT2_DUMP_AT");
        for (std::string_view piece : commaPieces(at)) {
            if (std::optional<u64> frame = parseDecimal(piece)) {
                s.fixedFrames.push_back(*frame);
            } else {
                logMessage(kLogWarning, "GPU", "KT2_DUMP_AT: \"%.*s\" ignored: not a frame number",
                           static_cast<int>(piece.size()), piece.data());
            }
        }
        logMessage(kLogInfo, "GPU", "frame dumps to %s (every %llu, %zu fixed)", s.folder.c_str(),
                   static_cast<unsigned long long>(s.period), s.fixedFrames.size());
    }
    if (std::optional<u64> stats = envNumber("KT2_GPU_STATS"))
        s.statsPeriod = std::max<u64>(*stats, 1);
    host::scriptedInputInit();
}

void shutdownDumps() { dumps().worker.stop(); }

void addDumpFrame(u64 frame) { dumps().settings.fixedFrames.push_back(frame); }

std::vector<ScaleChange> parseScaleSchedule() {
    std::vector<ScaleChange> schedule;
    const std::string text = getEnvString("KT2_SET_SCALE");
    for (std::string_view piece : commaPieces(text)) {
        const size_t colon = piece.find(':');
        std::optional<u64> frame;
        std::optional<int> scale;
        // Exactly one colon is required: "600:2" means scale 2 from frame 600, while "600" and
        // "1:2:3" leave both values unset and are warned about.
        if (colon != std::string_view::npos &&
            piece.find(':', colon + 1) == std::string_view::npos) {
            frame = parseDecimal(piece.substr(0, colon));
            scale = parseSigned(piece.substr(colon + 1));
        }
        if (frame && scale) {
            schedule.push_back({*frame, *scale});
        } else {
            logMessage(kLogWarning, "GPU", "KT2_SET_SCALE: \"%.*s\" ignored: not frame:scale",
                       static_cast<int>(piece.size()), piece.data());
        }
    }
    return schedule;
}

std::string formatStatsLine(u64 frame, double fps, u64 n, const GpuStats& s) {
    // At least 1, so the divisions below are safe for n = 0.
    const double f = static_cast<double>(std::max<u64>(n, 1));
    auto perFrame = [f](u64 v) { return static_cast<double>(v) / f; };
    // Total microseconds to milliseconds per frame: 120,000 over 60 frames give 2.00. The list
    // counts are printed as plain totals instead.
    auto ms = [f](u64 us) { return static_cast<double>(us) / f / 1000.0; };
    char line[512];
    std::snprintf(
        line, sizeof line,
        "frame %llu (%.1f fps): per frame prims %.0f verts %.0f batches %.0f tex %.0f uploads %.1f fbsw %.1f "
        "xfers %.1f | lists %u done %u reentered %u deferred %u | cpu ge %.2fms (cb %.2f tex %.2f fb %.2f "
        "vtx %.2f) present %.2fms",
        static_cast<unsigned long long>(frame), fps, perFrame(s.prims), perFrame(s.verts),
        perFrame(s.batches), perFrame(s.tex), perFrame(s.uploads), perFrame(s.fbsw),
        perFrame(s.xfers), s.lists, s.done, s.reentered, s.deferred, ms(s.cpuGeUs), ms(s.cbUs),
        ms(s.texUs), ms(s.fbUs), ms(s.vtxUs), ms(s.presentUs));
    return line;
}

void frameHook() {
    host::scriptedInputStep(frameCounter);
    Dumps& d = dumps();
    // Parsed once, on the first hook after initDumps, so a malformed entry warns once and not
    // every frame.
    if (!d.scheduleParsed) {
        d.schedule = parseScaleSchedule();
        d.scheduleParsed = true;
    }
    for (const ScaleChange& c : d.schedule) {
        // Needs an exact frame match; when two entries name the same frame, the later one wins.
        if (c.frame == frameCounter) host::settings().InternalScale = c.scale;
    }
    const u64 n = d.settings.statsPeriod;
    if (n != 0 && frameCounter % n == 0) logStatistics(n);
}

// Needs the GL context current, as the pixels are read back here before the job goes to the
// worker.
void dumpPresentedFrame(int winW, int winH) {
    Dumps& d = dumps();
    if (winW > 0 && winH > 0 && isDumpFrame(d.settings, frameCounter))
        d.worker.push(readFrame(winW, winH, frameCounter));
}

} // namespace kt2rt::gpu

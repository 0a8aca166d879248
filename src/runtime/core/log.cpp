#include "runtime/core/log.h"

#include "runtime/core/clock.h"
#include "runtime/core/fatal_dialog.h"
#include "runtime/core/fixed_text.h"
#include "runtime/core/log_platform.h"
#include "runtime/core/log_testing.h"
#include "runtime/core/runtime_paths.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace kt2rt {
namespace {

constexpr std::size_t kMessageSize = 2048;
// Room around a full message for the time, the letter and a channel name of any sensible length.
constexpr std::size_t kLineSize = kMessageSize + 256;
constexpr char kLevelLetters[] = "TDIWE";
// How long the fatal path waits for a writer on another thread before writing past the lock.
constexpr int kFatalLockWaitMs = 250;
// How long a trace or debug line may wait in the file's buffer: a game that hangs or is killed
// right after a burst of them still has them in its log.
constexpr int kFlushIntervalMs = 200;

std::atomic<int> gMinLevel{kLogInfo};

// The watch text is replaced by scripted input while other threads log. The flag keeps the lock
// off every line's path while nothing is watched.
std::mutex gWatchMutex;
std::string gWatchText;
std::atomic<bool> gWatching{false};
std::atomic<std::uint32_t> gWatchHits{0};

// The lock of the two writes of a line. It remembers its holder so that a signal handler that
// interrupts a write on the same thread writes past the lock instead of waiting for itself.
class WriteLock {
public:
    void lock() {
        mutex_.lock();
        holder_.store(currentThreadToken(), std::memory_order_relaxed);
    }
    bool tryLock() {
        if (!mutex_.try_lock()) return false;
        holder_.store(currentThreadToken(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        holder_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool heldByThisThread() const {
        return holder_.load(std::memory_order_relaxed) == currentThreadToken();
    }

private:
    std::mutex mutex_;
    std::atomic<std::uintptr_t> holder_{0};
};

WriteLock gWriteLock;
// Written under gWriteLock; read without it only by writers that must not wait. The handle is
// the file's own, kept from the open, so that a signal handler writes past the stream without
// asking the C library for it.
std::atomic<std::FILE*> gLogFile{nullptr};
std::atomic<std::intptr_t> gLogHandle{-1};

// The thread that reports a fatal error; 0 while none does.
std::atomic<std::uintptr_t> gFatalThread{0};

// Trace and debug lines stay in the file's buffer (a flush per line would double the cost of
// "--trace"); a thread of their own writes them out a moment later. It starts with the first such
// line, so a run without them has no such thread.
std::atomic<bool> gUnflushed{false}; // written under gWriteLock
bool gFlusherStarted = false;        // under gWriteLock

void formatMessage(char (&text)[kMessageSize], const char* fmt, va_list args) {
    text[0] = '\0';
    if (std::vsnprintf(text, sizeof text, fmt, args) < 0) text[0] = '\0';
}

void countWatch(const char* text) {
    if (!gWatching.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gWatchMutex);
    if (!gWatchText.empty() && std::string_view(text).find(gWatchText) != std::string_view::npos) {
        gWatchHits.fetch_add(1, std::memory_order_relaxed);
    }
}

// "[%9.3f] %s %-8s %s\n"; the line is cut (keeping its line feed) only for a channel name of
// hundreds of characters.
std::size_t formatLine(char (&line)[kLineSize], int level, const char* channel, const char* text) {
    double seconds = static_cast<double>(nowMicros()) / 1000000.0;
    char letter[2] = {level >= 0 && level <= kLogError ? kLevelLetters[level] : '?', '\0'};
    int n =
        std::snprintf(line, sizeof line, "[%9.3f] %s %-8s %s\n", seconds, letter, channel, text);
    if (n < 0) return 0;
    if (static_cast<std::size_t>(n) >= sizeof line) {
        line[sizeof line - 2] = '\n';
        return sizeof line - 1;
    }
    return static_cast<std::size_t>(n);
}

// The FATAL line the same way, built without printf: it may be written from a signal handler.
std::size_t formatFatalLine(char (&line)[kLineSize], const char* text) {
    FixedText out(line, sizeof line - 1);
    out.put('[');
    std::size_t mark = out.size();
    std::uint64_t ms = (nowMicros() + 500) / 1000;
    out.unsignedDecimal(ms / 1000);
    out.put('.');
    out.unsignedDecimal(ms % 1000, 3);
    out.padLeftSince(mark, 9);
    out.put("] E FATAL    ");
    out.put(text);
    std::size_t n = out.size();
    line[n++] = '\n';
    return n;
}

void flushLocked() {
    gUnflushed.store(false, std::memory_order_relaxed);
    if (std::FILE* file = gLogFile.load(std::memory_order_relaxed)) std::fflush(file);
}

void flusherMain() {
    for (;;) {
        sleepMillis(kFlushIntervalMs);
        if (gUnflushed.load(std::memory_order_relaxed)) flushLog();
    }
}

// A fork's child has no flusher: it starts its own, and neither inherits the other's lines nor
// finds the lock held by a flusher that was half-way through.
void beforeFork() {
    gWriteLock.lock();
    flushLocked();
}
void afterForkInParent() { gWriteLock.unlock(); }
void afterForkInChild() {
    gFlusherStarted = false;
    gWriteLock.unlock();
}

// Caller holds gWriteLock.
void startFlusher() {
    if (gFlusherStarted) return;
    gFlusherStarted = true;
    static const bool forkHandled = (atFork(beforeFork, afterForkInParent, afterForkInChild), true);
    (void)forkHandled;
    try {
        std::thread(flusherMain).detach();
    } catch (const std::system_error&) {
        // No thread: the lines reach the file with the next flush, at the latest at exit.
    }
}

// Caller holds gWriteLock. Information lines and above are in the file when the call returns:
// they are few, and they are what a report of a killed or hung game needs.
void writeLocked(int level, const char* line, std::size_t n) {
    if (std::FILE* file = gLogFile.load(std::memory_order_relaxed)) {
        std::fwrite(line, 1, n, file);
        if (level >= kLogInfo) {
            flushLocked();
        } else if (!gUnflushed.load(std::memory_order_relaxed)) {
            gUnflushed.store(true, std::memory_order_relaxed);
            startFlusher();
        }
    }
    writeStandardError(line, n);
}

// For a writer that cannot take the lock: the line goes straight to the descriptors, since the
// file's buffer may be half-way through another write.
void writePastLock(const char* line, std::size_t n) {
    writeFileHandle(gLogHandle.load(std::memory_order_relaxed), line, n);
    writeStandardError(line, n);
}

// The FATAL line, flushed. A writer stalled on another thread is given a moment; a lock held by
// this very thread (a signal handler interrupted it) is never waited for.
void writeFatalLine(const char* text) {
    char line[kLineSize];
    std::size_t n = formatFatalLine(line, text);
    bool locked = false;
    if (!gWriteLock.heldByThisThread()) {
        for (int waited = 0; !(locked = gWriteLock.tryLock()) && waited < kFatalLockWaitMs;
             ++waited) {
            sleepMillis(1);
        }
    }
    if (!locked) {
        writePastLock(line, n);
        return;
    }
    writeLocked(kLogError, line, n);
    gWriteLock.unlock();
}

// Only the first fatal error ends the process. A second one on the same thread (a fault inside
// the message box) ends it at once; one on another thread waits for that end.
[[noreturn]] void endWithFatal(const char* text, bool dialog) {
    std::uintptr_t self = currentThreadToken();
    std::uintptr_t first = 0;
    if (!gFatalThread.compare_exchange_strong(first, self)) {
        writeFatalLine(text);
        if (first == self) std::_Exit(1);
        for (;;) sleepMillis(1000);
    }
    // Never dropped by the minimum level: this is the line that says why the game ended.
    writeFatalLine(text);
    if (dialog) showFatalDialog(text);
    std::_Exit(1);
}

// The callers' va_start needs no va_end: they never return.
[[noreturn]] void formatAndEnd(const char* fmt, va_list args, bool dialog) {
    char text[kMessageSize];
    formatMessage(text, fmt, args);
    endWithFatal(text, dialog);
}

} // namespace

void logMessage(LogLevel level, const char* channel, const char* fmt, ...) {
    if (level < gMinLevel.load(std::memory_order_relaxed)) return;
    char text[kMessageSize];
    va_list args;
    va_start(args, fmt);
    formatMessage(text, fmt, args);
    va_end(args);
    countWatch(text);
    char line[kLineSize];
    std::size_t n = formatLine(line, level, channel, text);
    if (gWriteLock.heldByThisThread()) {
        // A signal handler logging while its own thread was half-way through a line.
        writePastLock(line, n);
        return;
    }
    std::lock_guard<WriteLock> lock(gWriteLock);
    writeLocked(level, line, n);
}

void flushLog() {
    std::lock_guard<WriteLock> lock(gWriteLock);
    flushLocked();
}

void setLogLevel(LogLevel level) { gMinLevel.store(level, std::memory_order_relaxed); }

void openLogFile(const std::filesystem::path& path) {
    std::FILE* file =
        path.empty() ? nullptr : openFileStream(path, "wb"); // the same bytes on every system
    std::lock_guard<WriteLock> lock(gWriteLock);
    gLogHandle.store(-1);
    if (std::FILE* old = gLogFile.exchange(file)) std::fclose(old);
    gLogHandle.store(fileHandle(file));
}

void setLogWatchText(const std::string& text) {
    std::lock_guard<std::mutex> lock(gWatchMutex);
    gWatchText = text;
    gWatching.store(!text.empty(), std::memory_order_release);
}

std::uint32_t logWatchHits() { return gWatchHits.load(std::memory_order_relaxed); }

void fatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    formatAndEnd(fmt, args, true);
}

void fatalWithoutDialog(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    formatAndEnd(fmt, args, false);
}

void fatalFromSignalHandler(const char* text) { endWithFatal(text, false); }

void lockLogForTesting() { gWriteLock.lock(); }

} // namespace kt2rt

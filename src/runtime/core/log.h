// The runtime's one log (kt3recomp.log and standard error) and its one way to give up.
//
// Every line reads "[%9.3f] L CHANNEL  text": seconds since the clock's first use, the level
// letter (T D I W E), the channel padded to eight columns, the message. Information lines and
// above are in the file when the call returns; trace and debug lines stay buffered (so "--trace"
// costs no flush per line) and a background thread writes them out within a fraction of a
// second, so that a game killed or hung right after them still has them in its log.
//
// That flusher is started by the first trace or debug line that goes to a log file (a run without
// such lines has none), wakes every 200 ms, flushes under the write lock when lines wait, and is
// never stopped: detached, it ends with the process, whose exit flushes the file once more. With
// it come fork handlers (pthread_atfork): before a fork the forking thread takes the write lock
// and flushes, so that neither process writes the other's buffered lines and the child does not
// find the lock held by a flusher it has not got; both release the lock after the fork, and the
// child starts a flusher of its own with its first such line.
//
// Threads: callable from any thread. Formatting and the level and watch tests run outside the
// lock; only the two writes of a line are serialised, so lines never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// mingw-w64's C++ library formats with its own ANSI printf (it knows %zu and %lld), not msvcrt's,
// so the check follows GNU's rules there too.
#if defined(__MINGW32__) && !defined(__clang__)
#define KT2_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define KT2_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KT2_PRINTF_FORMAT(fmt, args)
#endif

namespace kt2rt {

// The letters T D I W E, in rising order. A type of its own, so that a bare number is no level.
enum LogLevel : int {
    kLogTrace = 0,
    kLogDebug = 1,
    kLogInfo = 2,
    kLogWarning = 3,
    kLogError = 4,
    kLogNone = 5, // a minimum level only: above every message, so nothing is written
};

// Writes one line when level is at least the minimum level. The message is cut at 2047 bytes.
void logMessage(LogLevel level, const char* channel, const char* fmt, ...) KT2_PRINTF_FORMAT(3, 4);

// Writes the buffered lines out to the log file now (the game's exit does, before shutdown).
void flushLog();

// Messages below this level are dropped (initially kLogInfo).
void setLogLevel(LogLevel level);

// Opens the log file, truncating it. A failed open leaves no log file (standard error only) and
// says nothing; an earlier log file is closed either way.
void openLogFile(const std::filesystem::path& path);

// Every later logged message that contains the text counts once towards logWatchHits; an empty
// text watches nothing. Both may be used from any thread.
void setLogWatchText(const std::string& text);
std::uint32_t logWatchHits();

// Logs the message on channel "FATAL", flushes the log, shows it in a message box when that is
// safe (a display exists, not under CI, on the main thread) and ends the process with exit code 1
// without any cleanup. It formats with vsnprintf and may open a message box, so it is not for a
// signal or exception handler (fatalFromSignalHandler is); it may be called while another thread
// holds the log lock, which it waits a moment for and then writes past.
[[noreturn]] void fatal(const char* fmt, ...) KT2_PRINTF_FORMAT(1, 2);

// The same end without the message box, for a caller inside a display system's callback, where
// the box would need the very display that failed.
[[noreturn]] void fatalWithoutDialog(const char* fmt, ...) KT2_PRINTF_FORMAT(1, 2);

// The same end for a message that is already formatted, for a signal or exception handler on its
// alternate stack (give it 64 KB: the line is built there): no printf, no allocation, no message
// box, and the writes and waits of log_platform.h. Beyond those it takes the log's lock only by
// trying it (a lock held by its own thread, or for longer than a moment, is written past) and,
// holding it, flushes the log file's buffer once: no other code can then be inside that stream.
[[noreturn]] void fatalFromSignalHandler(const char* text);

} // namespace kt2rt

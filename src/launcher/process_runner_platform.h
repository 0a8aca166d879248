// What the system halves of the process runner (process_runner_posix.cpp, _win32.cpp) give its
// shared part (process_runner.cpp), and what that part gives them.
//
// The shared part holds the waits: the deadlines, the reading of a probe's output in slices, and
// the end of every wait, which reaps the process or kills it. The system halves start processes
// and give the few calls those waits are made of.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/process_runner.h"

namespace kt2l {

// A pipe end or an open file: a descriptor on Linux, a HANDLE on Windows.
using SystemFile = std::intptr_t;

// How long a cancel or a deadline may go unseen in a wait, and how long a killed process is given
// to end.
constexpr int kPollSliceMs = 50;
constexpr int kCancelGraceMs = 5000;

// The moment a wait of `timeoutMs` from now ends (a negative time-out: now).
class Deadline {
public:
    explicit Deadline(int timeoutMs);
    bool passed() const;
    // What is left of it, at most `capMs`, never below 0.
    int leftMs(int capMs = INT_MAX) const;

private:
    std::chrono::steady_clock::time_point end_;
};

// Everything that reaches into the handle and job types.
struct ProcessAccess {
    // Neither type's state can be named outside: take it with auto&.
    static auto& state(ProcessHandle& process) { return process.state_; }
    static const auto& state(const ProcessHandle& process) { return process.state_; }
    static KillOnCloseJob::State* state(KillOnCloseJob& job) { return job.state_.get(); }
    static KillOnCloseJob makeJob(std::unique_ptr<KillOnCloseJob::State> state);
};

// --- The system's part ---------------------------------------------------------------------------

// Reaps the process once it has ended, waiting up to `timeoutMs` for that (0: just look, negative:
// no limit); true when it is reaped. A wait the system refuses counts as an end with no exit code
// (-1): there is nothing left to wait for.
bool reapProcess(ProcessHandle& process, int timeoutMs);
// Kills a process not yet reaped, with the process group it leads where it leads one.
void killProcess(ProcessHandle& process);
// Lets go of what the system holds for the process (its pidfd or handle); it is not reaped.
void releaseProcess(ProcessHandle& process);

// Reads what there is of a program's output, waiting up to `timeoutMs` for some: the byte count,
// 0 when nothing came in time, -1 at the end of the output or on an error.
long readToolPipe(SystemFile pipe, char* buffer, std::size_t size, int timeoutMs);
// Writes all the bytes; false with the system's reason.
bool writeToolLog(SystemFile file, const char* data, std::size_t size, std::string& reason);
// Closes a pipe end or a file; false, with the system's reason when `reason` is given, when that
// failed.
bool closeSystemFile(SystemFile file, std::string* reason);

// --- The shared part -----------------------------------------------------------------------------

// Takes both and relays the pipe into the file on a thread of its own; null (both closed, the
// reason in `error`) when no thread can be had.
std::shared_ptr<ToolLog> startToolLog(SystemFile pipe, SystemFile file,
                                      const std::filesystem::path& logPath, std::string* error);

// Starts runCaptured's program with its standard output on a new pipe, whose read end `output`
// then holds, and its standard input and standard error on the null device.
using CapturedStart =
    std::function<bool(ProcessHandle& process, SystemFile& output, std::string* error)>;
// runCaptured over the system's start.
bool runCapturedWith(const CapturedStart& start, std::string& output, int timeoutMs,
                     std::string* error, int* exitCode, const std::atomic<bool>* cancel);

} // namespace kt2l

#include "launcher/process_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher/process_runner_platform.h"
#include "launcher/text_encoding.h"

namespace kt2l {

Deadline::Deadline(int timeoutMs)
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))) {}

bool Deadline::passed() const { return std::chrono::steady_clock::now() >= end_; }

int Deadline::leftMs(int capMs) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, capMs));
}

KillOnCloseJob ProcessAccess::makeJob(std::unique_ptr<KillOnCloseJob::State> state) {
    KillOnCloseJob job;
    job.state_.reset(state.release());
    return job;
}

// A move only hands the state over.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : state_(std::exchange(other.state_, {})) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::exchange(other.state_, {});
    }
    return *this;
}

void ProcessHandle::reset() {
    // A process still running in a kill-on-close job is ended now: its job would end it anyway.
    if (state_.pid > 0 && !reapProcess(*this, 0) && state_.inJob) {
        killProcess(*this);
        reapProcess(*this, kCancelGraceMs);
    }
    releaseProcess(*this);
    state_ = {};
}

int processExitCode(const ProcessHandle& process) {
    const auto& state = ProcessAccess::state(process);
    return state.reaped ? state.exitCode : -1;
}

int waitProcess(ProcessHandle& process, const std::atomic<bool>& cancel, KillOnCloseJob* job) {
    if (!process) return -1;
    while (!reapProcess(process, kPollSliceMs)) {
        if (cancel.load()) {
            if (job != nullptr) terminateJob(*job);
            // Also when there is no job (or the process is not in it): a cancel always ends the
            // tool.
            killProcess(process);
            reapProcess(process, kCancelGraceMs);
            return -1;
        }
    }
    return processExitCode(process);
}

bool runCapturedWith(const CapturedStart& start, std::string& output, int timeoutMs,
                     std::string* error, int* exitCode, const std::atomic<bool>* cancel) {
    if (exitCode != nullptr) *exitCode = -1;
    ProcessHandle process;
    SystemFile pipe = 0;
    if (!start(process, pipe, error)) return false;
    // The deadline and the cancel bound the reading as well as the wait for the end.
    const Deadline deadline(timeoutMs);
    auto stopped = [&] { return deadline.passed() || (cancel != nullptr && cancel->load()); };
    bool ended = false;
    char buffer[4096];
    while (!stopped()) {
        const long n = readToolPipe(pipe, buffer, sizeof buffer, deadline.leftMs(kPollSliceMs));
        if (n < 0) {
            ended = true; // every writer has closed it, or it cannot be read any more
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    closeSystemFile(pipe, nullptr);
    bool reaped = false;
    while (ended && !(reaped = reapProcess(process, deadline.leftMs(kPollSliceMs))) && !stopped()) {
    }
    if (!reaped) {
        // Outlived the time-out or was cancelled: end it with everything it started.
        killProcess(process);
        reapProcess(process, kCancelGraceMs);
    } else if (exitCode != nullptr) {
        *exitCode = processExitCode(process);
    }
    return true;
}

std::string quoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);
    // Backslashes are literal except before a double quote, where each must be doubled and the
    // quote itself escaped; a run before the closing quote is doubled too.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(2 * backslashes + 1, '\\');
        else quoted.append(backslashes, '\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string pathArgument(const std::filesystem::path& path) {
#if defined(_WIN32)
    return pathToUtf8(path);
#else
    return path.string();
#endif
}

std::string joinCommandLine(const CommandLine& command) {
    std::string line;
    for (const std::string& argument : command) {
        if (!line.empty()) line.push_back(' ');
        line += quoteArgument(argument);
    }
    return line;
}

// Thread contract: the relay thread reads the pipe and writes the file; finish and the destructor
// run on the thread that started the tool, and share only the kept output and the error, under
// the mutex, once the relay has ended.
class ToolLog {
public:
    ToolLog(SystemFile pipe, SystemFile file, std::string logName)
        : pipe_(pipe), file_(file), logName_(std::move(logName)) {
        thread_ = std::thread([this] { relay(); });
    }
    ~ToolLog() {
        stop_.store(true);
        thread_.join();
    }
    ToolLog(const ToolLog&) = delete;
    ToolLog& operator=(const ToolLog&) = delete;

    std::string finish(std::string* logError) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ended_.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs),
                             [this] { return done_; }))
            stop_.store(true);
        ended_.wait(lock, [this] { return done_; });
        if (logError != nullptr) *logError = error_;
        return kept_;
    }

private:
    static constexpr std::size_t kKeptBytes = 64 * 1024;
    static constexpr int kReadWaitMs = 100;
    static constexpr int kFinishWaitMs = 5000;

    void relay() {
        std::string kept, error, reason;
        char buffer[16384];
        while (true) {
            const long n = readToolPipe(pipe_, buffer, sizeof buffer, kReadWaitMs);
            if (n < 0 || (n == 0 && stop_.load())) break;
            if (n == 0) continue;
            kept.append(buffer, static_cast<std::size_t>(n));
            if (kept.size() > 2 * kKeptBytes) kept.erase(0, kept.size() - kKeptBytes);
            // After a failed write the rest is only kept: the log would have a hole.
            if (error.empty() && !writeToolLog(file_, buffer, static_cast<std::size_t>(n), reason))
                error = "Cannot write " + logName_ + ": " + reason;
        }
        closeSystemFile(pipe_, nullptr);
        if (!closeSystemFile(file_, &reason) && error.empty())
            error = "Cannot write " + logName_ + ": " + reason;
        if (kept.size() > kKeptBytes) kept.erase(0, kept.size() - kKeptBytes);
        std::lock_guard<std::mutex> lock(mutex_);
        kept_ = std::move(kept);
        error_ = std::move(error);
        done_ = true;
        ended_.notify_all();
    }

    SystemFile pipe_, file_;
    std::string logName_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::string kept_, error_;
    std::thread thread_; // last: started once everything it reads is set
};

std::shared_ptr<ToolLog> startToolLog(SystemFile pipe, SystemFile file,
                                      const std::filesystem::path& logPath, std::string* error) {
    try {
        return std::make_shared<ToolLog>(pipe, file, pathToUtf8(logPath));
    } catch (const std::system_error& e) {
        closeSystemFile(pipe, nullptr);
        closeSystemFile(file, nullptr);
        if (error != nullptr) *error = std::string("cannot start the log's thread: ") + e.what();
        return nullptr;
    }
}

std::string finishToolLog(SpawnedProcess& spawned, std::string* logError) {
    if (logError != nullptr) logError->clear();
    return spawned.log ? spawned.log->finish(logError) : std::string();
}

} // namespace kt2l

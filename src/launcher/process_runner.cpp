#include "launcher/process_runner.h"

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

// Closing and reaping are the system's part (reset, and the job's Closer in the platform files);
// a move only hands the state over.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : state_(std::exchange(other.state_, {})) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::exchange(other.state_, {});
    }
    return *this;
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
        if (c == '"')
            quoted.append(2 * backslashes + 1, '\\');
        else
            quoted.append(backslashes, '\\');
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
        if (!line.empty())
            line.push_back(' ');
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
        if (!ended_.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs), [this] { return done_; }))
            stop_.store(true);
        ended_.wait(lock, [this] { return done_; });
        if (logError != nullptr)
            *logError = error_;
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
            if (n < 0 || (n == 0 && stop_.load()))
                break;
            if (n == 0)
                continue;
            kept.append(buffer, static_cast<std::size_t>(n));
            if (kept.size() > 2 * kKeptBytes)
                kept.erase(0, kept.size() - kKeptBytes);
            // After a failed write the rest is only kept: the log would have a hole.
            if (error.empty() && !writeToolLog(file_, buffer, static_cast<std::size_t>(n), reason))
                error = "Cannot write " + logName_ + ": " + reason;
        }
        if (!closeToolLog(pipe_, file_, reason) && error.empty())
            error = "Cannot write " + logName_ + ": " + reason;
        if (kept.size() > kKeptBytes)
            kept.erase(0, kept.size() - kKeptBytes);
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
    std::thread thread_;  // last: started once everything it reads is set
};

std::shared_ptr<ToolLog> startToolLog(SystemFile pipe, SystemFile file,
                                      const std::filesystem::path& logPath, std::string* error) {
    try {
        return std::make_shared<ToolLog>(pipe, file, pathToUtf8(logPath));
    } catch (const std::system_error& e) {
        std::string ignored;
        closeToolLog(pipe, file, ignored);
        if (error != nullptr)
            *error = std::string("cannot start the log's thread: ") + e.what();
        return nullptr;
    }
}

std::string finishToolLog(SpawnedProcess& spawned, std::string* logError) {
    if (logError != nullptr)
        logError->clear();
    return spawned.log ? spawned.log->finish(logError) : std::string();
}

}  // namespace kt2l

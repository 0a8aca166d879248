// Starting outside programs: short probes whose output is needed as text, build tools that write
// everything to a log file while the build thread waits and may cancel, and the game.
//
// A command line is an argument vector whose first element is the program's absolute path; it is
// executed directly, never through a shell and never looked up on PATH.
//
// A kill-on-close job is one process group. The job's first process is a small anchor that leads
// the group and holds the read end of a pipe whose write end only the launcher holds: closing the
// job kills the group, and when the launcher dies in any way (even SIGKILL) the pipe breaks and
// the anchor kills the group itself. Tools started into a job join its group before they exec, so
// their own children belong to it as well.
//
// Started tools (not detached programs) also die with the thread that started them: start and
// wait for a tool on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kt2l {

using CommandLine = std::vector<std::string>;

// Owner of one started process until it is reaped. reset() reaps an ended process; a process
// still running in a kill-on-close job is killed and reaped (its job would end it anyway), one
// outside any job is left running.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle() { reset(); }
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    explicit operator bool() const { return state_.pid > 0; }
    void reset();

private:
    friend struct ProcessAccess;
    struct State {
        int pid = -1;
        bool reaped = false;
        bool inJob = false;
        int exitCode = -1;
#if defined(_WIN32)
        void* handle = nullptr;   // the process handle; pid holds its id
        void* ownGroup = nullptr; // a job of its own, so a kill can end its children too
#else
        int pidfd = -1;        // -1 on kernels without pidfd
        bool ownGroup = false; // leads a group of its own, so a cancel can end its children too
#endif
    };
    State state_;
};

// The output of a tool started by spawnLogged. The launcher writes it to the tool's log file as it
// comes and keeps its last 64 KiB, so that a failure can be shown even when the log could not be
// written (a full disk).
class ToolLog;

struct SpawnedProcess {
    ProcessHandle process;
    std::uint32_t pid = 0;
    std::shared_ptr<ToolLog> log; // spawnLogged's tools only
};

// Once the tool has ended: waits up to 5 s for the rest of its output (a child of the tool may
// still hold it), then returns what was kept of it. `logError` says why the log file is not whole
// ("Cannot write ...: reason") and is empty when it is.
std::string finishToolLog(SpawnedProcess& spawned, std::string* logError = nullptr);

// Thread contract: a job may be used by several threads at once (the compiler pool starts its
// processes into one job); starting, terminating and closing are serialised inside.
class KillOnCloseJob {
public:
    KillOnCloseJob() = default;
    KillOnCloseJob(KillOnCloseJob&& other) noexcept = default;
    KillOnCloseJob& operator=(KillOnCloseJob&& other) noexcept = default;
    KillOnCloseJob(const KillOnCloseJob&) = delete;
    KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

    explicit operator bool() const { return state_ != nullptr; }
    // Kills every process of the job and releases it; the job is null afterwards.
    void reset() { state_.reset(); }
    // The process group of the job's processes; 0 for a null job.
    int groupId() const;

    struct State;
    // Ends the job's processes and frees the state: the system's own part of closing a job.
    struct Closer {
        void operator()(State* state) const;
    };

private:
    friend struct ProcessAccess;
    std::unique_ptr<State, Closer> state_;
};

// A job, or a null job when the system refused one.
KillOnCloseJob createKillOnCloseJob();

// One argument as it must stand in a Windows command line (CommandLineToArgvW rules).
std::string quoteArgument(std::string_view argument);
// A path as an argument of a command line: its bytes on Linux, UTF-8 on Windows.
std::string pathArgument(const std::filesystem::path& path);
// The whole command line in that form, for log lines.
std::string joinCommandLine(const CommandLine& command);

// Runs a program with standard input and standard error on the null device and appends what it
// writes to standard output to `output`. The whole run, reading included, is bounded by the
// time-out and by the optional cancel flag; a program (and its process group) that outlives
// either is killed. True when the program was started; `exitCode` receives its exit code, or -1
// when it was killed or did not end normally.
bool runCaptured(const CommandLine& command, std::string& output, int timeoutMs,
                 std::string* error = nullptr, int* exitCode = nullptr,
                 const std::atomic<bool>* cancel = nullptr);

#if defined(_WIN32)
// The same for a Windows command line given whole, as it stands: the command processor reads its
// command line by rules of its own, which no argument vector gives. The program is its first
// token.
bool runCapturedText(const std::string& commandLine, std::string& output, int timeoutMs,
                     std::string* error = nullptr, int* exitCode = nullptr,
                     const std::atomic<bool>* cancel = nullptr);
#endif

// Starts a build tool at lower priority with standard output and standard error going to a new
// log file (through the launcher, see ToolLog) and returns at once. An empty environment means the launcher's own ("NAME=value"
// entries otherwise); an empty working folder the launcher's current one. Without a job the tool
// leads a process group of its own.
bool spawnLogged(const CommandLine& command, const std::vector<std::string>& environment,
                 const std::filesystem::path& workDir, const std::filesystem::path& logPath,
                 KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error = nullptr);

// Starts a program the player watches (the game, a child launcher) with the launcher's
// environment; on Linux with the launcher's own standard streams, on Windows shown and inheriting
// no handle. Without a job it leads a process group of its own.
bool spawnAttached(const CommandLine& command, const std::filesystem::path& workDir,
                   KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error = nullptr);

// Starts a program the player runs on its own (the game) in a session of its own, with its
// standard streams on the null device. It stays the launcher's child only so that its end can be
// seen (waitAnyProcess, processExitCode): resetting the handle, or the launcher's exit, leaves it
// running.
bool spawnWatched(const CommandLine& command, const std::filesystem::path& workDir,
                  SpawnedProcess& spawned, std::string* error = nullptr);

// Waits for the process, looking at the cancel flag every 50 ms. Returns the exit code
// (128 + signal for a program ended by a signal), or -1 for a null handle, a failed wait or a
// cancel. On a cancel the job is terminated, or without one the process's own group, and the
// process is given up to 5 s to end. The handle stays owned by the caller.
int waitProcess(ProcessHandle& process, const std::atomic<bool>& cancel, KillOnCloseJob* job);

// Kills every process in the job and returns once none of them runs any more (at most 5 s), so
// nothing of the job writes a file after it; the job stays usable for new processes.
void terminateJob(KillOnCloseJob& job);

// Waits up to `timeoutMs` for any one of the processes to end, in one wait on all of them, and
// reaps it. Returns its index, -1 on time-out, or -2 when the wait itself failed (`error` then
// holds the system's text). Ended processes already reaped count at once.
int waitAnyProcess(const std::vector<ProcessHandle*>& processes, int timeoutMs,
                   std::string* error = nullptr);
// The exit code of a reaped process (128 + signal for one ended by a signal); -1 while it has not
// been reaped or when it could not be read.
int processExitCode(const ProcessHandle& process);

} // namespace kt2l

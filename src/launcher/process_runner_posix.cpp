// Processes on Linux: fork and execve with argument vectors, process groups as jobs, pidfd waits.
//
// Between fork and execve the child of a multi-threaded launcher may only make async-signal-safe
// calls, so everything it needs (argument and environment arrays, paths) is prepared before the
// fork. A close-on-exec pipe carries the errno of a failed step back; reading end of file from it
// means the program was executed, so start failures are reported like any other error.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "launcher/environment.h"
#include "launcher/launcher_utils.h"
#include "launcher/process_runner.h"
#include "launcher/process_runner_platform.h"
#include "launcher/text_encoding.h"

extern char** environ;

namespace kt2l {

namespace {

class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

enum class Group {
    Own,        // leads a new process group
    Join,       // joins the given group
    Session,    // leads a new session, detached from the launcher's terminal and groups
    OwnSession, // the same, but stays the launcher's child so its end can be seen
};

struct ChildSpec {
    const CommandLine* command = nullptr;
    const std::vector<std::string>* environment = nullptr; // null or empty: the launcher's own
    std::filesystem::path workDir;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    Group group = Group::Own;
    int joinGroup = 0;
    bool dieWithLauncher = true;
    int niceIncrement = 0;
};

// Async-signal-safe: reports a failed step through the status pipe and ends the child.
[[noreturn]] void childFail(int statusFd) {
    int err = errno;
    ssize_t ignored = write(statusFd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Puts the three standard streams in place; sources that sit on 0..2 are first moved away so
// no dup2 overwrites a stream still needed.
void childStreams(int (&fds)[3], int statusFd) {
    for (int& fd : fds) {
        if (fd >= 0 && fd <= 2) {
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) childFail(statusFd);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (fds[i] < 0) close(i);
        else if (dup2(fds[i], i) < 0) childFail(statusFd);
    }
}

// Signal handlers of the launcher (cancel flags) mean nothing in the child, and an ignored
// SIGPIPE would survive the exec.
void childDefaultSignals() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
}

// Blocks every signal for the duration of a fork so the child runs no handler of the launcher
// before it has reset them.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    const sigset_t& old() const { return old_; }

private:
    sigset_t old_;
};

int waitStatusToCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Starts the child; returns its pid, or -1 with errno-based text in `error`.
pid_t startChild(const ChildSpec& spec, std::string* error) {
    const CommandLine& command = *spec.command;
    auto fail = [&](int err) {
        if (error != nullptr) *error = systemErrorText(err);
        return pid_t(-1);
    };
    if (command.empty()) return fail(EINVAL);
    if (command[0].empty() || command[0][0] != '/') {
        if (error != nullptr) *error = "not an absolute program path: " + command[0];
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    char** envArray = environ;
    if (spec.environment != nullptr && !spec.environment->empty()) {
        for (const std::string& entry : *spec.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        envArray = envp.data();
    }
    const char* workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str();
    int nice = 0;
    if (spec.niceIncrement != 0) {
        errno = 0;
        int current = getpriority(PRIO_PROCESS, 0);
        nice = errno == 0 ? std::min(19, current + spec.niceIncrement) : 0;
    }

    int statusPipe[2];
    if (pipe2(statusPipe, O_CLOEXEC) != 0) return fail(errno);
    ScopedFd statusRead(statusPipe[0]), statusWrite(statusPipe[1]);
    const pid_t launcher = getpid();

    pid_t pid;
    {
        SignalBlock block;
        pid = fork();
        if (pid == 0) {
            int out = statusWrite.get();
            childDefaultSignals();
            if (spec.group == Group::Session) {
                // Leaves the launcher's session, then forks once more so the program is not the
                // launcher's child and needs no one to reap it.
                if (setsid() < 0) childFail(out);
                pid_t grandchild = fork();
                if (grandchild < 0) childFail(out);
                if (grandchild > 0) _exit(0);
            } else if (spec.group == Group::OwnSession) {
                if (setsid() < 0) childFail(out);
            } else if (setpgid(0, spec.group == Group::Join ? spec.joinGroup : 0) != 0) {
                childFail(out);
            }
            if (spec.dieWithLauncher) {
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(out);
                // The launcher may have died before the line above.
                if (getppid() != launcher) _exit(127);
            }
            int fds[3] = {spec.stdinFd, spec.stdoutFd, spec.stderrFd};
            childStreams(fds, out);
            if (workDir != nullptr && chdir(workDir) != 0) childFail(out);
            if (spec.niceIncrement != 0) setpriority(PRIO_PROCESS, 0, nice);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envArray);
            childFail(out);
        }
    }
    if (pid < 0) return fail(errno);
    statusWrite.reset();
    int childErr = 0;
    ssize_t n;
    do {
        n = read(statusRead.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n > 0 || spec.group == Group::Session) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (n > 0) return fail(n == sizeof childErr ? childErr : EIO);
    return pid;
}

int openNullDevice(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// A program of a session of its own that outlives the launcher, its streams on the null device.
ChildSpec sessionSpec(const CommandLine& command, const std::filesystem::path& workDir, int nul,
                      Group group) {
    ChildSpec spec;
    spec.command = &command;
    spec.workDir = workDir;
    spec.stdinFd = spec.stdoutFd = spec.stderrFd = nul;
    spec.group = group;
    spec.dieWithLauncher = false;
    return spec;
}

// Sleeps until the process ends or `timeoutMs` passes (negative: no limit); true when it ended.
bool waitReadable(int pidfd, int timeoutMs) {
    struct pollfd p = {pidfd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

namespace {

void adopt(ProcessHandle& process, pid_t pid, bool inJob, bool ownGroup) {
    process.reset();
    auto& state = ProcessAccess::state(process);
    state.pid = pid;
    state.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    state.inJob = inJob;
    state.ownGroup = ownGroup;
    if (state.pidfd >= 0) fcntl(state.pidfd, F_SETFD, FD_CLOEXEC);
}

} // namespace

bool reapProcess(ProcessHandle& process, int timeoutMs) {
    auto& state = ProcessAccess::state(process);
    if (state.reaped) return true;
    const Deadline deadline(timeoutMs);
    while (true) {
        if (state.pidfd >= 0 && timeoutMs != 0)
            waitReadable(state.pidfd, timeoutMs < 0 ? -1 : deadline.leftMs());
        int status = 0;
        pid_t r = waitpid(state.pid, &status, WNOHANG);
        if (r == state.pid) {
            state.reaped = true;
            state.exitCode = waitStatusToCode(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            // Reaped elsewhere: nothing left to wait for, and no exit code to report.
            state.reaped = true;
            state.exitCode = -1;
            return true;
        }
        if (timeoutMs == 0 || (timeoutMs > 0 && deadline.passed())) return false;
        if (state.pidfd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void killProcess(ProcessHandle& process) {
    const auto& state = ProcessAccess::state(process);
    if (state.reaped) return;
    // The pid cannot have been reused: the process is ours and not reaped yet.
    if (state.ownGroup) ::kill(-state.pid, SIGKILL);
    ::kill(state.pid, SIGKILL);
}

void releaseProcess(ProcessHandle& process) {
    auto& state = ProcessAccess::state(process);
    if (state.pidfd >= 0) close(state.pidfd);
    state.pidfd = -1;
}

namespace {

// Whether a process of the group still runs (is not a zombie), by the /proc of every process.
// Without /proc nothing can be seen, so nothing counts as running.
bool groupHasRunningProcess(pid_t group) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool running = false;
    for (const dirent* entry; !running && (entry = readdir(proc)) != nullptr;) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // After the name in parentheses (which may hold anything): state, parent, group, 14
        // more fields, the number of threads. A leader that has ended shows as a zombie while
        // its other threads still run.
        const char* end = std::strrchr(stat, ')');
        char state = 0;
        long itsGroup = 0, threads = 0;
        if (end != nullptr &&
            std::sscanf(end + 1,
                        " %c %*s %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %ld",
                        &state, &itsGroup, &threads) == 3)
            running = itsGroup == group && ((state != 'Z' && state != 'X') || threads > 1);
    }
    closedir(proc);
    return running;
}

} // namespace

// The group's anchor: our unreaped child, so its pid (the group id) cannot be reused while the
// job lives. `lifeline` is the write end of the anchor's pipe.
struct KillOnCloseJob::State {
    std::mutex mutex;
    pid_t anchor = -1;
    int lifeline = -1;

    bool start() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        long maxFd = sysconf(_SC_OPEN_MAX);
        if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
        pid_t pid;
        {
            SignalBlock block;
            pid = fork();
            if (pid == 0) {
                // The anchor never execs, so it must not keep copies of the launcher's files
                // (pipes other threads wait on): only the lifeline stays, as standard input.
                childDefaultSignals();
                setpgid(0, 0);
                if (dup2(pipeFds[0], 0) < 0) _exit(1);
                if (syscall(SYS_close_range, 1u, ~0u, 0u) != 0) {
                    for (long fd = 1; fd < maxFd; ++fd) close(static_cast<int>(fd));
                }
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                char c;
                while (true) {
                    ssize_t n = read(0, &c, 1);
                    if (n == 0 || (n < 0 && errno != EINTR)) break;
                }
                ::kill(0, SIGKILL);
                _exit(0);
            }
        }
        close(pipeFds[0]);
        if (pid < 0) {
            close(pipeFds[1]);
            return false;
        }
        // Both sides set the group so no process can be started into it before it exists.
        setpgid(pid, pid);
        anchor = pid;
        lifeline = pipeFds[1];
        return true;
    }

    // Kills the whole group, waits until none of it runs and reaps the anchor. A killed process
    // ends the system call it is in first, so a compiler killed while it creates its object can
    // create it after its parent has been reaped: whoever clears a cancelled job's files waits
    // for this. The anchor is reaped last, so the group id stays ours while it is watched.
    void stop() {
        if (anchor <= 0) return;
        ::kill(-anchor, SIGKILL);
        ::kill(anchor, SIGKILL);
        close(lifeline);
        const Deadline deadline(kCancelGraceMs);
        while (groupHasRunningProcess(anchor) && !deadline.passed())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int status;
        while (waitpid(anchor, &status, 0) < 0 && errno == EINTR) {
        }
        anchor = -1;
        lifeline = -1;
    }
};

void KillOnCloseJob::Closer::operator()(State* state) const {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stop();
    }
    delete state;
}

int KillOnCloseJob::groupId() const {
    if (state_ == nullptr) return 0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->anchor;
}

KillOnCloseJob createKillOnCloseJob() {
    auto state = std::make_unique<KillOnCloseJob::State>();
    if (!state->start()) return {};
    return ProcessAccess::makeJob(std::move(state));
}

void terminateJob(KillOnCloseJob& job) {
    KillOnCloseJob::State* state = ProcessAccess::state(job);
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stop();
    // A fresh group, so later processes of the job are still ended with it.
    state->start();
}

bool runCaptured(const CommandLine& command, std::string& output, int timeoutMs, std::string* error,
                 int* exitCode, const std::atomic<bool>* cancel) {
    auto start = [&](ProcessHandle& process, SystemFile& pipe, std::string* startError) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            if (startError != nullptr) *startError = systemErrorText(errno);
            return false;
        }
        ScopedFd outRead(pipeFds[0]), outWrite(pipeFds[1]);
        ScopedFd nul(openNullDevice(O_RDWR));
        ChildSpec spec;
        spec.command = &command;
        spec.stdinFd = nul.get();
        spec.stdoutFd = outWrite.get();
        spec.stderrFd = nul.get();
        pid_t pid = startChild(spec, startError);
        if (pid < 0) return false;
        adopt(process, pid, false, true);
        pipe = outRead.release();
        return true;
    };
    return runCapturedWith(start, output, timeoutMs, error, exitCode, cancel);
}

namespace {

bool spawnIntoJob(ChildSpec& spec, KillOnCloseJob* job, SpawnedProcess& spawned,
                  std::string* error) {
    KillOnCloseJob::State* state = job != nullptr ? ProcessAccess::state(*job) : nullptr;
    std::unique_lock<std::mutex> lock;
    if (state != nullptr) {
        // Held until the tool has joined the group, so a terminate cannot miss it.
        lock = std::unique_lock<std::mutex>(state->mutex);
        if (state->anchor > 0) {
            spec.group = Group::Join;
            spec.joinGroup = state->anchor;
        }
    }
    pid_t pid = startChild(spec, error);
    if (pid < 0) return false;
    adopt(spawned.process, pid, spec.group == Group::Join,
          spec.group == Group::Own || spec.group == Group::OwnSession);
    spawned.pid = static_cast<std::uint32_t>(pid);
    return true;
}

} // namespace

bool spawnLogged(const CommandLine& command, const std::vector<std::string>& environment,
                 const std::filesystem::path& workDir, const std::filesystem::path& logPath,
                 KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error) {
    ScopedFd log(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) {
        int err = errno;
        if (error != nullptr)
            *error = "cannot create " + pathToUtf8(logPath) + ": " + systemErrorText(err);
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        int err = errno;
        if (error != nullptr) *error = "cannot make a pipe: " + systemErrorText(err);
        return false;
    }
    ScopedFd outWrite(ends[1]);
    std::shared_ptr<ToolLog> relay = startToolLog(ends[0], log.release(), logPath, error);
    if (!relay) return false;
    ScopedFd nul(openNullDevice(O_RDONLY));
    ChildSpec spec;
    spec.command = &command;
    spec.environment = &environment;
    spec.workDir = workDir;
    spec.stdinFd = nul.get();
    spec.stdoutFd = outWrite.get();
    spec.stderrFd = outWrite.get();
    spec.niceIncrement = 5;
    if (!spawnIntoJob(spec, job, spawned, error)) return false;
    spawned.log = std::move(relay);
    return true;
}

bool spawnAttached(const CommandLine& command, const std::filesystem::path& workDir,
                   KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error) {
    ChildSpec spec;
    spec.command = &command;
    spec.workDir = workDir;
    spec.stdinFd = 0;
    spec.stdoutFd = 1;
    spec.stderrFd = 2;
    return spawnIntoJob(spec, job, spawned, error);
}

bool spawnWatched(const CommandLine& command, const std::filesystem::path& workDir,
                  SpawnedProcess& spawned, std::string* error) {
    ScopedFd nul(openNullDevice(O_RDWR));
    ChildSpec spec = sessionSpec(command, workDir, nul.get(), Group::OwnSession);
    return spawnIntoJob(spec, nullptr, spawned, error);
}

int waitAnyProcess(const std::vector<ProcessHandle*>& processes, int timeoutMs,
                   std::string* error) {
    const Deadline deadline(timeoutMs);
    std::vector<struct pollfd> fds;
    std::vector<int> indexOf;
    while (true) {
        fds.clear();
        indexOf.clear();
        bool withoutPidfd = false;
        for (std::size_t i = 0; i < processes.size(); ++i) {
            ProcessHandle& h = *processes[i];
            if (!h) continue;
            if (reapProcess(h, 0)) return static_cast<int>(i);
            const int fd = ProcessAccess::state(h).pidfd;
            if (fd < 0) {
                withoutPidfd = true;
                continue;
            }
            fds.push_back({fd, POLLIN, 0});
            indexOf.push_back(static_cast<int>(i));
        }
        const int left = deadline.leftMs();
        if (left <= 0) return -1;
        // Without pidfds (old kernels) the processes are looked at every few milliseconds.
        const int slice = withoutPidfd ? std::min(2, left) : left;
        int r = poll(fds.data(), fds.size(), slice);
        if (r < 0 && errno != EINTR) {
            if (error != nullptr) *error = systemErrorText(errno);
            return -2;
        }
        for (std::size_t k = 0; r > 0 && k < fds.size(); ++k) {
            if (fds[k].revents != 0 && reapProcess(*processes[indexOf[k]], 0)) return indexOf[k];
        }
    }
}

namespace {

bool startDetachedCommand(const CommandLine& command, const std::filesystem::path& workDir,
                          std::string* error) {
    ScopedFd nul(openNullDevice(O_RDWR));
    return startChild(sessionSpec(command, workDir, nul.get(), Group::Session), error) > 0;
}

bool openWithDesktop(const std::string& target) {
    std::filesystem::path opener = findOnPath(currentEnvironment(), "xdg-open");
    return !opener.empty() && startDetachedCommand({opener.string(), target}, {}, nullptr);
}

} // namespace

bool startDetached(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                   std::string* error) {
    return startDetachedCommand({exe.string()}, workDir, error);
}

bool exploreFolder(const std::filesystem::path& folder, ProcessHandle& opener) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path xdgOpen = findOnPath(currentEnvironment(), "xdg-open");
    if (xdgOpen.empty()) return false;
    // xdg-open ends with an error when it finds no file manager: it is watched, not detached.
    // The folder is absolute, so a name that begins with "-" cannot read as an option.
    SpawnedProcess spawned;
    if (!spawnWatched({xdgOpen.string(), std::filesystem::absolute(folder, ec).string()}, {},
                      spawned))
        return false;
    opener = std::move(spawned.process);
    return true;
}

void openWithShell(const std::string& target) {
    // Only whole addresses and absolute paths: anything else could be taken as an option.
    if (target.empty() || target[0] == '-') return;
    (void)openWithDesktop(target);
}

long readToolPipe(SystemFile pipe, char* buffer, std::size_t size, int timeoutMs) {
    struct pollfd pfd = {static_cast<int>(pipe), POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    if (ready < 0) return -1;
    while (true) {
        const ssize_t n = read(static_cast<int>(pipe), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<long>(n) : -1;
    }
}

bool writeToolLog(SystemFile file, const char* data, std::size_t size, std::string& reason) {
    while (size > 0) {
        const ssize_t n = write(static_cast<int>(file), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = systemErrorText(n == 0 ? EIO : errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool closeSystemFile(SystemFile file, std::string* reason) {
    if (close(static_cast<int>(file)) == 0) return true;
    if (reason != nullptr) *reason = systemErrorText(errno);
    return false;
}

} // namespace kt2l

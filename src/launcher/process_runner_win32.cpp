// Processes on Windows: CreateProcessW with an explicit list of inherited handles, job objects
// that kill their processes when the last handle to them closes, anonymous pipes for output.
//
// Every child gets exactly the handles named in its attribute list, so a tool never keeps a pipe
// of another tool open (which would hold up the reader of that pipe). Tools start suspended and
// join their job before their first instruction, so nothing they start can escape it.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "launcher/launcher_utils.h"
#include "launcher/process_runner.h"
#include "launcher/process_runner_platform.h"
#include "launcher/text_encoding.h"

namespace kt2l {

namespace {

std::string lastErrorText() { return systemErrorText(static_cast<int>(GetLastError())); }

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_;
};

HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A Unicode environment block from "NAME=value" entries; empty for the launcher's own.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& entries) {
    std::vector<wchar_t> block;
    if (entries.empty()) return block;
    for (const std::string& entry : entries) {
        std::wstring wide = utf8ToWstring(entry);
        block.insert(block.end(), wide.begin(), wide.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

struct StartSpec {
    std::filesystem::path program; // named as the application by startShown only
    std::wstring commandLine;
    std::vector<std::string> environment; // empty: the launcher's own
    std::filesystem::path workDir;        // empty: the launcher's current folder
    HANDLE stdIn = nullptr, stdOut = nullptr, stdErr = nullptr;
    DWORD flags = 0;
    bool suspended = false;
};

// Starts a hidden child that inherits only its three standard handles (those that exist).
bool startHidden(const StartSpec& spec, PROCESS_INFORMATION& pi, std::string* error) {
    std::vector<HANDLE> inherit;
    for (HANDLE h : {spec.stdIn, spec.stdOut, spec.stdErr}) {
        if (h != nullptr && std::find(inherit.begin(), inherit.end(), h) == inherit.end())
            inherit.push_back(h);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (error != nullptr) *error = lastErrorText();
        return false;
    }
    bool listed = inherit.empty() || UpdateProcThreadAttribute(
                                         list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                         inherit.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = spec.stdIn;
    si.StartupInfo.hStdOutput = spec.stdOut;
    si.StartupInfo.hStdError = spec.stdErr;
    si.lpAttributeList = listed && !inherit.empty() ? list : nullptr;
    std::vector<wchar_t> env = environmentBlock(spec.environment);
    std::wstring command = spec.commandLine;
    std::wstring dir = spec.workDir.empty() ? std::wstring() : spec.workDir.wstring();
    DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | spec.flags |
                  (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT) |
                  (spec.suspended ? CREATE_SUSPENDED : 0);
    BOOL ok = listed && CreateProcessW(nullptr, command.data(), nullptr, nullptr, !inherit.empty(),
                                       flags, env.empty() ? nullptr : env.data(),
                                       dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!ok) {
        if (error != nullptr) *error = systemErrorText(static_cast<int>(err));
        SetLastError(err); // for startIntoJob
        return false;
    }
    return true;
}

} // namespace

struct KillOnCloseJob::State {
    std::mutex mutex;
    HANDLE job = nullptr;
};

namespace {

void adopt(ProcessHandle& process, HANDLE handle, DWORD pid, bool inJob, HANDLE ownGroup) {
    process.reset();
    auto& state = ProcessAccess::state(process);
    state.handle = handle;
    state.pid = static_cast<int>(pid);
    state.inJob = inJob;
    state.ownGroup = ownGroup;
}

// The Windows form of a process group that a process leads: a job of its own, which a kill
// terminates so that what the process started ends with it. Not kill-on-close, as a group is not:
// what outlives a normal end runs on. The process must not have run yet; null when the system
// refuses the job (a kill then ends the process alone).
HANDLE startOwnGroup(HANDLE process) {
    HANDLE group = CreateJobObjectW(nullptr, nullptr);
    if (group != nullptr && !AssignProcessToJobObject(group, process)) {
        CloseHandle(group);
        group = nullptr;
    }
    return group;
}

HANDLE processHandle(const ProcessHandle& process) {
    return static_cast<HANDLE>(ProcessAccess::state(process).handle);
}

// Takes the exit code of a process whose handle has been signalled.
void markEnded(ProcessHandle& process) {
    DWORD code = 1;
    if (!GetExitCodeProcess(processHandle(process), &code)) code = 1;
    auto& state = ProcessAccess::state(process);
    state.reaped = true;
    state.exitCode = static_cast<int>(code);
}

} // namespace

bool reapProcess(ProcessHandle& process, int timeoutMs) {
    auto& state = ProcessAccess::state(process);
    if (state.reaped) return true;
    if (state.handle == nullptr) return false;
    const DWORD r = WaitForSingleObject(processHandle(process),
                                        timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (r == WAIT_TIMEOUT) return false;
    if (r == WAIT_OBJECT_0) {
        markEnded(process);
    } else {
        state.reaped = true;
        state.exitCode = -1;
    }
    return true;
}

void killProcess(ProcessHandle& process) {
    const auto& state = ProcessAccess::state(process);
    if (state.reaped || state.handle == nullptr) return;
    if (state.ownGroup != nullptr) TerminateJobObject(static_cast<HANDLE>(state.ownGroup), 1);
    TerminateProcess(processHandle(process), 1);
}

void releaseProcess(ProcessHandle& process) {
    auto& state = ProcessAccess::state(process);
    for (void* handle : {state.handle, state.ownGroup}) {
        if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
    }
    state.handle = state.ownGroup = nullptr;
}

void KillOnCloseJob::Closer::operator()(State* state) const {
    {
        // Closing the last handle of a kill-on-close job ends every process in it.
        std::lock_guard<std::mutex> lock(state->mutex);
        CloseHandle(state->job);
        state->job = nullptr;
    }
    delete state;
}

int KillOnCloseJob::groupId() const { return 0; }

KillOnCloseJob createKillOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return {};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    auto state = std::make_unique<KillOnCloseJob::State>();
    state->job = job;
    return ProcessAccess::makeJob(std::move(state));
}

void terminateJob(KillOnCloseJob& job) {
    KillOnCloseJob::State* state = ProcessAccess::state(job);
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->job == nullptr || !TerminateJobObject(state->job, 1)) return;
    // The kill only starts each process's end; a process leaves the job once it has ended.
    const Deadline deadline(kCancelGraceMs);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    while (QueryInformationJobObject(state->job, JobObjectBasicAccountingInformation, &info,
                                     sizeof info, nullptr) &&
           info.ActiveProcesses != 0 && !deadline.passed())
        Sleep(1);
}

bool runCapturedText(const std::string& commandLine, std::string& output, int timeoutMs,
                     std::string* error, int* exitCode, const std::atomic<bool>* cancel) {
    auto start = [&](ProcessHandle& process, SystemFile& pipe, std::string* startError) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
            if (startError != nullptr) *startError = lastErrorText();
            return false;
        }
        Handle outRead(readEnd), outWrite(writeEnd);
        SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
        Handle nul(openNul(GENERIC_READ | GENERIC_WRITE));

        StartSpec spec;
        spec.commandLine = utf8ToWstring(commandLine);
        spec.stdIn = nul.get();
        spec.stdOut = outWrite.get();
        spec.stdErr = nul.get();
        spec.suspended = true;
        PROCESS_INFORMATION pi = {};
        if (!startHidden(spec, pi, startError)) return false;
        HANDLE group = startOwnGroup(pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        adopt(process, pi.hProcess, pi.dwProcessId, false, group);
        pipe = reinterpret_cast<SystemFile>(outRead.release());
        return true;
    };
    return runCapturedWith(start, output, timeoutMs, error, exitCode, cancel);
}

bool runCaptured(const CommandLine& command, std::string& output, int timeoutMs, std::string* error,
                 int* exitCode, const std::atomic<bool>* cancel) {
    return runCapturedText(joinCommandLine(command), output, timeoutMs, error, exitCode, cancel);
}

namespace {

// Starts a program the player sees (the game, a child launcher) as the shell would: the program
// named exactly (no search for the command line's first token), shown, at normal priority, with
// the launcher's environment and nothing inherited. A hidden start would hide its window too: the
// first ShowWindow of a process follows the start-up record's show flag.
bool startShown(const StartSpec& spec, PROCESS_INFORMATION& pi, std::string* error) {
    const std::wstring program = spec.program.wstring();
    std::wstring command = spec.commandLine;
    const std::wstring dir = spec.workDir.empty() ? std::wstring() : spec.workDir.wstring();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        spec.suspended ? CREATE_SUSPENDED : 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        const DWORD err = GetLastError();
        if (error != nullptr) *error = lastErrorText();
        SetLastError(err); // for startIntoJob
        return false;
    }
    return true;
}

using StartFn = bool (*)(const StartSpec&, PROCESS_INFORMATION&, std::string*);

// Starts the child suspended, puts it into the job (or, without one, a job of its own) and lets it
// run.
bool startIntoJob(StartSpec& spec, StartFn start, KillOnCloseJob* job, SpawnedProcess& spawned,
                  std::string* error) {
    KillOnCloseJob::State* state = job != nullptr ? ProcessAccess::state(*job) : nullptr;
    std::unique_lock<std::mutex> lock;
    if (state != nullptr) lock = std::unique_lock<std::mutex>(state->mutex);
    spec.suspended = true;
    PROCESS_INFORMATION pi = {};
    // Under wine a start now and then fails with ERROR_INTERNAL_ERROR while many programs start
    // at once (compilers of a build, on a loaded machine); it is tried twice more.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt != 0) Sleep(100);
        started = start(spec, pi, error);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) return false;
    const bool inJob = state != nullptr && state->job != nullptr &&
                       AssignProcessToJobObject(state->job, pi.hProcess);
    HANDLE group = inJob ? nullptr : startOwnGroup(pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    adopt(spawned.process, pi.hProcess, pi.dwProcessId, inJob, group);
    spawned.pid = pi.dwProcessId;
    return true;
}

StartSpec shownSpec(const CommandLine& command, const std::filesystem::path& workDir) {
    StartSpec spec;
    spec.program = command.empty() ? std::filesystem::path() : utf8ToPath(command.front());
    spec.commandLine = utf8ToWstring(joinCommandLine(command));
    spec.workDir = workDir;
    return spec;
}

} // namespace

bool spawnLogged(const CommandLine& command, const std::vector<std::string>& environment,
                 const std::filesystem::path& workDir, const std::filesystem::path& logPath,
                 KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error) {
    Handle log(CreateFileW(logPath.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log.get() == nullptr) {
        const std::string reason = lastErrorText();
        if (error != nullptr) *error = "cannot create " + pathToUtf8(logPath) + ": " + reason;
        return false;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        if (error != nullptr) *error = "cannot make a pipe: " + lastErrorText();
        return false;
    }
    Handle outWrite(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::shared_ptr<ToolLog> relay =
        startToolLog(reinterpret_cast<SystemFile>(readEnd),
                     reinterpret_cast<SystemFile>(log.release()), logPath, error);
    if (!relay) return false;
    Handle nul(openNul(GENERIC_READ));
    StartSpec spec;
    spec.commandLine = utf8ToWstring(joinCommandLine(command));
    spec.environment = environment;
    spec.workDir = workDir;
    spec.stdIn = nul.get();
    spec.stdOut = outWrite.get();
    spec.stdErr = outWrite.get();
    spec.flags = BELOW_NORMAL_PRIORITY_CLASS;
    if (!startIntoJob(spec, startHidden, job, spawned, error)) return false;
    spawned.log = std::move(relay);
    return true;
}

bool spawnAttached(const CommandLine& command, const std::filesystem::path& workDir,
                   KillOnCloseJob* job, SpawnedProcess& spawned, std::string* error) {
    StartSpec spec = shownSpec(command, workDir);
    return startIntoJob(spec, startShown, job, spawned, error);
}

bool spawnWatched(const CommandLine& command, const std::filesystem::path& workDir,
                  SpawnedProcess& spawned, std::string* error) {
    const StartSpec spec = shownSpec(command, workDir);
    PROCESS_INFORMATION pi = {};
    if (!startShown(spec, pi, error)) return false;
    CloseHandle(pi.hThread);
    adopt(spawned.process, pi.hProcess, pi.dwProcessId, false, nullptr);
    spawned.pid = pi.dwProcessId;
    return true;
}

int waitAnyProcess(const std::vector<ProcessHandle*>& processes, int timeoutMs,
                   std::string* error) {
    std::vector<HANDLE> handles;
    std::vector<int> indexOf;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        ProcessHandle& h = *processes[i];
        if (!h) continue;
        if (reapProcess(h, 0)) return static_cast<int>(i);
        handles.push_back(processHandle(h));
        indexOf.push_back(static_cast<int>(i));
    }
    if (handles.empty()) {
        Sleep(static_cast<DWORD>(std::max(timeoutMs, 0)));
        return -1;
    }
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                           FALSE, static_cast<DWORD>(std::max(timeoutMs, 0)));
    if (r == WAIT_TIMEOUT) return -1;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
        const int index = indexOf[r - WAIT_OBJECT_0];
        markEnded(*processes[std::size_t(index)]);
        return index;
    }
    if (error != nullptr) *error = lastErrorText();
    return -2;
}

bool startDetached(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                   std::string* error) {
    std::wstring program = exe.wstring();
    std::wstring line = L"\"" + program + L"\"";
    std::wstring dir = workDir.empty() ? std::wstring() : workDir.wstring();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        if (error != nullptr) *error = lastErrorText();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

long readToolPipe(SystemFile pipe, char* buffer, std::size_t size, int timeoutMs) {
    // Anonymous pipes have no waitable read: look, and nap while they are empty.
    const HANDLE h = reinterpret_cast<HANDLE>(pipe);
    const Deadline deadline(timeoutMs);
    while (true) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
            return -1; // broken: every writer has closed it
        if (available > 0) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, available));
            return ReadFile(h, buffer, want, &n, nullptr) && n > 0 ? static_cast<long>(n) : -1;
        }
        if (deadline.passed()) return 0;
        Sleep(10);
    }
}

bool writeToolLog(SystemFile file, const char* data, std::size_t size, std::string& reason) {
    while (size > 0) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &n, nullptr) || n == 0) {
            reason = lastErrorText();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool closeSystemFile(SystemFile file, std::string* reason) {
    if (CloseHandle(reinterpret_cast<HANDLE>(file))) return true;
    if (reason != nullptr) *reason = lastErrorText();
    return false;
}

} // namespace kt2l

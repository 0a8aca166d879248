// Windows has no fork: runInChild starts this test program again with only the running test
// selected and the number of the call in the environment. The child runs the test up to that
// call, where it runs the body and ends; the calls before it return at once with the results the
// parent had from them (handed over in a file), so the test takes the same path to the call as in
// the parent. The body must not depend on what earlier children did.
#include "child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace kt3test {
namespace {

constexpr const char kChildVariable[] = "KT3_TEST_CHILD_CALL";
constexpr const char kResultsVariable[] = "KT3_TEST_CHILD_RESULTS"; // a file, for the child

std::string runningTest() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// The results of the running test's earlier runInChild calls, in order.
std::vector<ChildResult>& earlierResults() {
    static std::string test;
    static std::vector<ChildResult> results;
    if (const std::string name = runningTest(); name != test) {
        test = name;
        results.clear();
    }
    return results;
}

// One result a line: exited, exit code, timed out, the length of standard error; then its bytes.
void saveResults(const std::filesystem::path& file, const std::vector<ChildResult>& results) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const ChildResult& r : results) {
        out << r.exited << ' ' << r.exitCode << ' ' << r.timedOut << ' ' << r.standardError.size()
            << '\n'
            << r.standardError;
    }
}

std::vector<ChildResult> loadResults(const wchar_t* file) {
    std::vector<ChildResult> results;
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    ChildResult r;
    size_t size = 0;
    while (in >> r.exited >> r.exitCode >> r.timedOut >> size && in.get() == '\n') {
        r.standardError.assign(size, '\0');
        in.read(r.standardError.data(), static_cast<std::streamsize>(size));
        results.push_back(r);
    }
    return results;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument quoted for CommandLineToArgvW.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// Runs the command line with standard error (and, when joined, standard output) captured. With a
// killText the process is terminated killDelayMs after its standard error first holds it.
ChildResult runCommand(std::wstring commandLine, bool joinOutput, int timeoutMs,
                       const std::string& killText = {}, int killDelayMs = 0) {
    ChildResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = joinOutput ? writeEnd : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // Under wine a start now and then fails with ERROR_INTERNAL_ERROR on a loaded machine, as the
    // launcher's starts do; it is tried twice more.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt != 0) ::Sleep(100);
        started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &process);
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    const DWORD startError = started ? 0 : ::GetLastError();
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        result.standardError = "CreateProcessW failed with error " + std::to_string(startError);
        return result;
    }
    // The pipe is drained by a thread so that a chatty child never blocks on it.
    struct Drain {
        HANDLE pipe;
        std::mutex lock;
        std::string text;
    } drain{readEnd, {}, {}};
    HANDLE reader = ::CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* d = static_cast<Drain*>(p);
            char buffer[4096];
            DWORD n = 0;
            while (::ReadFile(d->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard<std::mutex> hold(d->lock);
                d->text.append(buffer, n);
            }
            return 0;
        },
        &drain, 0, nullptr);
    const ULONGLONG begun = ::GetTickCount64();
    ULONGLONG killAt = 0; // 0: not armed
    bool killed = false;
    DWORD waited = WAIT_TIMEOUT;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now - begun >= static_cast<ULONGLONG>(timeoutMs)) break;
        if (killAt != 0 && now >= killAt) {
            ::TerminateProcess(process.hProcess, 255);
            ::WaitForSingleObject(process.hProcess, INFINITE);
            killed = true;
            break;
        }
        const DWORD slice =
            killText.empty() ? static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - (now - begun))
                             : 10;
        waited = ::WaitForSingleObject(process.hProcess, slice);
        if (waited == WAIT_OBJECT_0) break;
        if (killAt == 0 && !killText.empty()) {
            std::lock_guard<std::mutex> hold(drain.lock);
            if (drain.text.find(killText) != std::string::npos)
                killAt = ::GetTickCount64() + static_cast<ULONGLONG>(killDelayMs) + 1;
        }
    }
    if (killed) {
        // Ended from outside: it neither exited nor timed out.
    } else if (waited != WAIT_OBJECT_0) {
        result.timedOut = true;
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.exited = true;
        result.exitCode = static_cast<int>(code);
    }
    if (reader != nullptr) {
        ::WaitForSingleObject(reader, 5000);
        ::CloseHandle(reader);
    }
    ::CloseHandle(readEnd);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    result.standardError = drain.text;
    return result;
}

} // namespace

// The child's side and the parent's.
ChildResult runChild(const std::function<void()>& body, int timeoutMs, const std::string& killText,
                     int killDelayMs) {
    std::vector<ChildResult>& earlier = earlierResults();
    const size_t index = earlier.size();
    const std::string test = runningTest();
    const std::string self = test + "#" + std::to_string(index);
    if (const char* wanted = std::getenv(kChildVariable)) {
        // This is a child: the call it was started for runs the body, the earlier ones answer
        // what the parent's children answered. What the test finds on the way is the parent's
        // to report, so the child's result printer goes.
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        if (self == wanted) {
            std::fflush(stdout);
            body();
            std::fflush(stderr);
            std::_Exit(0);
        }
        const wchar_t* file = ::_wgetenv(widen(kResultsVariable).c_str());
        const std::vector<ChildResult> results =
            file ? loadResults(file) : std::vector<ChildResult>{};
        ChildResult replayed = index < results.size() ? results[index] : ChildResult{};
        earlier.push_back(replayed);
        return replayed;
    }
    wchar_t exe[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    const std::filesystem::path results =
        std::filesystem::temp_directory_path() /
        ("kt3-child-" + std::to_string(::GetCurrentProcessId()) + ".results");
    saveResults(results, earlier);
    ::SetEnvironmentVariableA(kChildVariable, self.c_str());
    ::SetEnvironmentVariableW(widen(kResultsVariable).c_str(), results.c_str());
    ::SetEnvironmentVariableA("KT3_TEST_PARENT", std::to_string(::GetCurrentProcessId()).c_str());
    std::wstring commandLine = quoted(exe) + L" " + quoted(widen("--gtest_filter=" + test));
    ChildResult result = runCommand(commandLine, false, timeoutMs, killText, killDelayMs);
    ::SetEnvironmentVariableA(kChildVariable, nullptr);
    ::SetEnvironmentVariableA(kResultsVariable, nullptr);
    ::SetEnvironmentVariableA("KT3_TEST_PARENT", nullptr);
    std::error_code ignored;
    std::filesystem::remove(results, ignored);
    earlier.push_back(result);
    return result;
}

ChildResult runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, int timeoutMs) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const std::string& entry : environment) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? old : std::string("\x01"));
        ::SetEnvironmentVariableA(name.c_str(), entry.c_str() + eq + 1);
    }
    std::wstring commandLine;
    for (const std::string& arg : argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(widen(arg));
    ChildResult result = runCommand(commandLine, true, timeoutMs);
    for (const auto& [name, value] : saved) {
        ::SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
    }
    return result;
}

namespace {
void (*gReportBody)() = nullptr;
DWORD WINAPI runReportBody(void*) {
    gReportBody();
    return 0;
}
} // namespace

// The crash handler reports on a stack of its own; a fresh thread's small stack stands in for it.
void callFromSignalHandler(void (*fn)()) {
    gReportBody = fn;
    HANDLE thread = ::CreateThread(nullptr, 64 * 1024, runReportBody, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

void makeInaccessible(void* page, std::size_t size) {
    DWORD old = 0;
    ::VirtualProtect(page, size, PAGE_NOACCESS, &old);
}

void setEnvironment(const char* name, const char* value) {
    // Both the C runtime's copies (getenv, _wgetenv) and the process's block (children, the
    // system); the value is UTF-8.
    const std::wstring wideName = widen(name);
    const std::wstring wideValue = value != nullptr ? widen(value) : std::wstring();
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? wideValue.c_str() : nullptr);
}

bool underWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace kt3test

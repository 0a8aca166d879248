// Windows has no fork: runInChild starts this test program again with only the running test
// selected and the number of the call in the environment. The child runs the test up to that
// call, where it runs the body and ends; the calls before it return at once, as if their child
// had exited with 0. So the body must not depend on what earlier children did.
#include "child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kt3test {
namespace {

constexpr const char kChildVariable[] = "KT3_TEST_CHILD_CALL";

// Which runInChild call of the running test this is.
int nextCallIndex() {
    static std::string test;
    static int calls = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
    if (name != test) {
        test = name;
        calls = 0;
    }
    return calls++;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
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

// Runs the command line with standard error (and, when joined, standard output) captured.
ChildResult runCommand(std::wstring commandLine, bool joinOutput, int timeoutMs) {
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
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return result;
    }
    // The pipe is drained by a thread so that a chatty child never blocks on it.
    struct Drain {
        HANDLE pipe;
        std::string text;
    } drain{readEnd, {}};
    HANDLE reader = ::CreateThread(nullptr, 0, [](void* p) -> DWORD {
        auto* d = static_cast<Drain*>(p);
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(d->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) d->text.append(buffer, n);
        return 0;
    }, &drain, 0, nullptr);
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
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

ChildResult runInChild(const std::function<void()>& body, int timeoutMs) {
    const int index = nextCallIndex();
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
    const std::string self = test + "#" + std::to_string(index);
    if (const char* wanted = std::getenv(kChildVariable)) {
        // This is a child: the call it was started for runs the body, the earlier ones pass.
        if (self == wanted) {
            std::fflush(stdout);
            body();
            std::fflush(stderr);
            std::_Exit(0);
        }
        ChildResult passed;
        passed.exited = true;
        passed.exitCode = 0;
        return passed;
    }
    wchar_t exe[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    ::SetEnvironmentVariableA(kChildVariable, self.c_str());
    ::SetEnvironmentVariableA("KT3_TEST_PARENT", std::to_string(::GetCurrentProcessId()).c_str());
    std::wstring commandLine = quoted(exe) + L" " + quoted(widen("--gtest_filter=" + test));
    ChildResult result = runCommand(commandLine, false, timeoutMs);
    ::SetEnvironmentVariableA(kChildVariable, nullptr);
    ::SetEnvironmentVariableA("KT3_TEST_PARENT", nullptr);
    return result;
}

ChildResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       int timeoutMs) {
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
    for (const std::string& arg : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quoted(widen(arg));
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
    HANDLE thread = ::CreateThread(nullptr, 64 * 1024, runReportBody, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

void makeInaccessible(void* page, std::size_t size) {
    DWORD old = 0;
    ::VirtualProtect(page, size, PAGE_NOACCESS, &old);
}

void setEnvironment(const char* name, const char* value) {
    // Both the C runtime's copy (getenv) and the process's block (children, the system).
    ::_putenv_s(name, value != nullptr ? value : "");
    ::SetEnvironmentVariableA(name, value);
}

} // namespace kt3test

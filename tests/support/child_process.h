// Runs test code that ends its process (fatal errors, interrupted writes) in a forked child.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kt3test {

struct ChildResult {
    bool exited = false; // ended through exit (false: killed by a signal or by the timeout)
    int exitCode = -1;
    bool timedOut = false; // still running after the timeout, then killed
    std::string standardError;
};

// The body runs in a child whose standard error is captured; returning from it exits with 0. With
// a killText the child is killed outright (SIGKILL, TerminateProcess: no handler runs, no exit
// code of its own) killDelayMs after its standard error first contains it; exited is then false
// and what the child left in its files is what survives a kill.
ChildResult runChild(const std::function<void()>& body, int timeoutMs, const std::string& killText,
                     int killDelayMs);

inline ChildResult runInChild(const std::function<void()>& body, int timeoutMs = 20000) {
    return runChild(body, timeoutMs, {}, 0);
}

inline ChildResult killChildAfter(const std::function<void()>& body, const std::string& text,
                                  int delayMs, int timeoutMs = 20000) {
    return runChild(body, timeoutMs, text, delayMs);
}

#if !defined(_WIN32)
// The body runs in a child as with runInChild; once its standard error first contains the text,
// then runs here while the child goes on (what the child meets from outside).
ChildResult runChildThen(const std::function<void()>& body, const std::string& text,
                         const std::function<void()>& then, int timeoutMs = 20000);
#endif

// Runs a program (argv[0] is its path) with the extra environment entries ("NAME=value") and
// its standard output joined to the captured standard error.
ChildResult runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment = {}, int timeoutMs = 60000);

// Calls fn from the handler of a signal raised on this thread, on an alternate signal stack, the
// way the crash handler runs.
void callFromSignalHandler(void (*fn)());

// Makes size bytes from page (page-aligned) fault on every access, for tests of fault reports.
void makeInaccessible(void* page, std::size_t size);

// True when the tests run under wine rather than on Windows itself.
bool underWine();

// Sets or (with nullptr) removes an environment variable.
void setEnvironment(const char* name, const char* value);

} // namespace kt3test

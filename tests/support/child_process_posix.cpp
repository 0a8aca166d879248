/*
 * Forks a child for a piece of test code, collects its standard error through a pipe until that
 * closes or time runs out, then reaps the child and reports how it ended. runChild, runChildThen
 * and runProgram (by way of runInChild) all end up in runWatched and differ in what happens once a
 * given text appears. The signal helper passes its function through a global, since a handler
 * receives only the signal number.
 */
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kt3test {
namespace {
using Clock = std::chrono::steady_clock;

// Once the child's standard error first holds the text: then runs, or without one the child is
// killed killDelayMs later.
ChildResult runWatched(const std::function<void()>& body, int timeoutMs, const std::string& text,
                       int killDelayMs, const std::function<void()>& then) {
    ChildResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return result;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        body();
        // _Exit skips atexit handlers, static destructors and the flushing of stdio buffers copied
        // from the parent, whose pending output would otherwise appear twice.
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    // The parent's own write end has to be closed by now: read reports end of file only when no
    // writer is left.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool seen = false, killArmed = false, killed = false;
    Clock::time_point killAt;
    char buffer[4096];
    for (;;) {
        auto now = Clock::now();
        if (killArmed && !killed && now >= killAt) {
            ::kill(pid, SIGKILL); // the pipe then closes
            killed = true;
        }
        auto until = killArmed && !killed ? std::min(deadline, killAt) : deadline;
        // Rounded down to whole milliseconds, so the poll below adds 1: with 0.4 ms left it waits
        // 1 ms instead of spinning on a zero timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0) + 1));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.standardError.append(buffer, static_cast<std::size_t>(n));
        // Searches everything collected so far, so a text split across two reads is still found.
        if (!seen && !text.empty() && result.standardError.find(text) != std::string::npos) {
            seen = true;
            if (then) {
                // Runs in the parent between reads: the pipe is not drained meanwhile, and the
                // time spent counts towards the deadline.
                then();
            } else {
                killArmed = true;
                killAt = Clock::now() + std::chrono::milliseconds(killDelayMs);
            }
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    // End of file shows only that standard error was closed; the child may still be running, so it
    // is polled for against the same deadline.
    while (!result.timedOut) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
        } else {
            ::usleep(1000);
        }
    }
    if (result.timedOut) {
        ::kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie stays behind; the output read so far is kept in
        // the result.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    // After a death by signal this is false and exitCode keeps its -1.
    result.exited = WIFEXITED(status);
    if (result.exited) result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace

ChildResult runChild(const std::function<void()>& body, int timeoutMs, const std::string& killText,
                     int killDelayMs) {
    return runWatched(body, timeoutMs, killText, killDelayMs, {});
}

ChildResult runChildThen(const std::function<void()>& body, const std::string& text,
                         const std::function<void()>& then, int timeoutMs) {
    return runWatched(body, timeoutMs, text, 0, then);
}

ChildResult runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, int timeoutMs) {
    return runInChild(
        [&] {
            // putenv stores the pointer itself, not a copy; the strings belong to the caller's
            // vector, which stays intact in the child until execv.
            for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            // Reached only when execv fails; 127 is also what a shell returns for a command it
            // cannot find.
            std::_Exit(127);
        },
        timeoutMs);
}

namespace {
void (*gSignalBody)() = nullptr;
void onSignal(int) { gSignalBody(); }
} // namespace

void callFromSignalHandler(void (*fn)()) {
    // The size that the crash handler's alternate stack should have at least.
    static std::vector<char> altStack(64 * 1024);
    stack_t stack{};
    stack.ss_sp = altStack.data();
    stack.ss_size = altStack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onSignal;
    // Without this flag the handler would run on the thread's normal stack. raise returns only
    // after the handler has, so fn is finished when this function returns.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    gSignalBody = fn;
    ::sigaction(SIGUSR1, &action, nullptr);
    ::raise(SIGUSR1);
}

void makeInaccessible(void* page, std::size_t size) { ::mprotect(page, size, PROT_NONE); }

void setEnvironment(const char* name, const char* value) {
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

bool underWine() { return false; }

} // namespace kt3test

#include "runtime/core/log_platform.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace kt2rt {
namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

std::uintptr_t currentThreadToken() { return static_cast<std::uintptr_t>(::pthread_self()); }

void writeStandardError(const char* data, std::size_t size) { writeAll(STDERR_FILENO, data, size); }

void writeFileDirect(std::FILE* file, const char* data, std::size_t size) {
    writeAll(::fileno(file), data, size);
}

bool onMainThread() { return ::gettid() == ::getpid(); }

bool inSignalHandler() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}

void sleepMillis(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Not for signal handlers.

bool desktopAvailable() {
    static const char* const kNames[] = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (const char* name : kNames) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

void atFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    ::pthread_atfork(prepare, parent, child);
}

} // namespace kt2rt

#include "runtime/core/log_platform.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace kt2rt {
namespace {

// The runtime's statics are made on the thread that loads it: the process's first.
const std::uintptr_t gMainThread = currentThreadToken();

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::int64_t monotonicMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::uintptr_t currentThreadToken() { return static_cast<std::uintptr_t>(::pthread_self()); }

void writeStandardError(const char* data, std::size_t size) { writeAll(STDERR_FILENO, data, size); }

void writeFileHandle(std::intptr_t handle, const char* data, std::size_t size) {
    if (handle >= 0) writeAll(static_cast<int>(handle), data, size);
}

bool onMainThread() { return currentThreadToken() == gMainThread; }

void sleepMillis(int ms) {
    // poll with no descriptors is the sleep of the async-signal-safe list; a signal cuts it short.
    const std::int64_t end = monotonicMillis() + ms;
    for (std::int64_t left = ms; left > 0; left = end - monotonicMillis()) {
        if (::poll(nullptr, 0, static_cast<int>(left)) == 0) return;
    }
}

// Not for signal handlers.

std::intptr_t fileHandle(std::FILE* file) { return file != nullptr ? ::fileno(file) : -1; }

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

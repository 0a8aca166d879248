// What the log and the fatal path need of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kt2rt {

// Async-signal-safe on both systems: the crash report and fatalFromSignalHandler use them inside
// a signal or exception handler. On Linux each makes only calls of the C library's
// async-signal-safe list (pthread_self, write, poll, clock_gettime); on Windows no thread_local
// (mingw-w64 allocates its emulated slots on first use) and no C runtime lock.

// An id of the calling thread, never 0.
std::uintptr_t currentThreadToken();

// Write every byte in as few calls as the system allows, past any stream buffer: one line reaches
// standard error, or the file behind a handle from fileHandle, whole even when other code writes
// there too. Errors are ignored.
void writeStandardError(const char* data, std::size_t size);
void writeFileHandle(std::intptr_t handle, const char* data, std::size_t size);

// True on the thread that made the runtime's statics: the process's initial thread.
bool onMainThread();

void sleepMillis(int ms);

// Not for signal handlers.

// The system's handle of an open stream, for writeFileHandle; -1 for none.
std::intptr_t fileHandle(std::FILE* file);

// True when a message box can reach a person: on Windows the desktop is always there; elsewhere an
// X11 or Wayland display must be named (it reads the environment).
bool desktopAvailable();

// Handlers run around a fork of the process (pthread_atfork); nothing where there is no fork.
void atFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace kt2rt

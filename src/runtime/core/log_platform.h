// What the log and the fatal path need of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kt2rt {

// Safe to call from a signal handler: the fatal path and the crash report use them there.

// An id of the calling thread, never 0.
std::uintptr_t currentThreadToken();

// Write every byte in as few calls as the system allows, past any stream buffer: one line reaches
// standard error whole even when other code writes there too. Errors are ignored.
void writeStandardError(const char* data, std::size_t size);
void writeFileDirect(std::FILE* file, const char* data, std::size_t size);

// True on the process's initial thread.
bool onMainThread();

// True while a signal handler runs on this thread's alternate signal stack (the crash handler).
bool inSignalHandler();

void sleepMillis(int ms);

// Not for signal handlers.

// True when a message box can reach a person: on Windows the desktop is always there; elsewhere an
// X11 or Wayland display must be named (it reads the environment).
bool desktopAvailable();

// Handlers run around a fork of the process (pthread_atfork); nothing where there is no fork.
void atFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace kt2rt

// What the system halves of the process runner (process_runner_posix.cpp, _win32.cpp) give its
// shared part (process_runner.cpp), and what that part gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/process_runner.h"

namespace kt2l {

// A pipe end or an open file: a descriptor on Linux, a HANDLE on Windows.
using SystemFile = std::intptr_t;

// Reads what there is of a tool's output, waiting up to `timeoutMs` for some: the byte count, 0
// when nothing came in time, -1 at the end of the output or on an error.
long readToolPipe(SystemFile pipe, char* buffer, std::size_t size, int timeoutMs);
// Writes all the bytes; false with the system's reason.
bool writeToolLog(SystemFile file, const char* data, std::size_t size, std::string& reason);
// Closes both; false with the system's reason when closing the log file failed.
bool closeToolLog(SystemFile pipe, SystemFile file, std::string& reason);

// Takes both and relays the pipe into the file on a thread of its own; null (both closed, the
// reason in `error`) when no thread can be had.
std::shared_ptr<ToolLog> startToolLog(SystemFile pipe, SystemFile file,
                                      const std::filesystem::path& logPath, std::string* error);

}  // namespace kt2l

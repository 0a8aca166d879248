// Shared by the launcher tests: scripts to run and a look at other processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kt2l_test {

// A shell script the tests run as a program.
inline void writeScript(const std::filesystem::path& path, const std::string& body) {
    kt3test::writeFileBytes(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// The launcher of the dist folder, linked (or copied) into `folder` with the SDK beside it. The
// launcher keeps launcher.ini beside itself, so a test that runs this copy reads and writes a file
// of its own, never one that an earlier test's launcher left in the dist folder.
inline std::filesystem::path ownLauncher(const std::filesystem::path& folder) {
    const std::filesystem::path dist(KT3_DIST_DIR);
    const std::filesystem::path program = folder / "KT3Launcher";
    std::filesystem::create_directories(folder);
    std::error_code ec;
    std::filesystem::create_hard_link(dist / "KT3Launcher", program, ec);
    if (ec) std::filesystem::copy_file(dist / "KT3Launcher", program); // another file system
    std::filesystem::create_directory_symlink(dist / "sdk", folder / "sdk");
    return program;
}

// What is left to read of a /proc file of another process, or nothing once that process has
// gone. A process that ends between the open and the read (any other test's child, in a parallel
// run) fails the read with ESRCH, which the stream reports by throwing: that is a process gone,
// not an error of the test.
inline std::optional<std::string> readProcFile(std::ifstream& in) {
    if (!in) return std::nullopt;
    try {
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.empty()) return std::nullopt;
        return text;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

inline std::string procStatPath(long pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

// /proc/PID/stat, or nothing once the process has gone.
inline std::optional<std::string> processStat(long pid) {
    std::ifstream in(procStatPath(pid), std::ios::binary);
    return readProcFile(in);
}

// Running (or stopped): not gone and not a zombie waiting for a parent that never reaps it.
inline bool processAlive(long pid) {
    const std::optional<std::string> read = processStat(pid);
    if (!read) return false;
    const std::string& stat = *read;
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::vector<long> numbersIn(const std::string& text) {
    std::vector<long> numbers;
    std::istringstream in(text);
    long n;
    while (in >> n) numbers.push_back(n);
    return numbers;
}

} // namespace kt2l_test

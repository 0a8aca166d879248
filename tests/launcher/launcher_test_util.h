// Shared by the launcher tests: scripts to run and a look at other processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// Running (or stopped): not gone and not a zombie waiting for a parent that never reaps it.
inline bool processAlive(long pid) {
    std::string stat = kt3test::readFileBytes("/proc/" + std::to_string(pid) + "/stat");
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

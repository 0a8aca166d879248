/*
 * Looks for gcc and clang in the folders of PATH and runs command lines through the shell, sending
 * both output streams to a file that is read back and removed. strictCCommand gives only the
 * leading arguments; the caller adds sources and outputs before passing the list to runCommand,
 * with a folder that must already exist, such as the one from testWorkDir.
 */
#include "support/c_compiler.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        // Nothing can be escaped inside single quotes, so a quote ends the string, adds an escaped
        // one and starts again: it's becomes 'it'\''s'.
        if (ch == '\'') out += "'\\''";
        else out += ch;
    }
    return out + "'";
}

} // namespace

std::vector<CCompiler> hostCCompilers() {
    std::vector<CCompiler> found;
    const char* pathVar = std::getenv("PATH");
    std::string path = pathVar ? pathVar : "";
    for (const char* name : {"gcc", "clang"}) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // Empty and relative entries are skipped, which keeps the stored path absolute.
            if (dir.empty() || dir[0] != '/') continue;
            fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) {
                found.push_back({name, candidate});
                break;
            }
        }
    }
    return found;
}

CommandResult runCommand(const std::vector<std::string>& argv, const fs::path& dir) {
    fs::path log = dir / "command.log";
    std::string cmd;
    for (const std::string& arg : argv) cmd += shellQuote(arg) + " ";
    cmd += "> " + shellQuote(log.string()) + " 2>&1";
    CommandResult result;
    result.ok = std::system(cmd.c_str()) == 0;
    result.output = kt3test::readFileBytes(log);
    std::error_code ec;
    fs::remove(log, ec);
    return result;
}

fs::path testWorkDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    // Parameterized tests have slashes in their names, which would nest folders: Suite/0.Case
    // becomes Suite_0.Case.
    for (char& ch : name) {
        if (ch == '/') ch = '_';
    }
    fs::path dir = fs::path(KT3_BINARY_DIR) / "tests" / "work" / name;
    // Emptied on entry, so a second call within one test deletes what the first call's folder
    // received.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> strictCCommand(const CCompiler& cc) {
    return {cc.path.string(),
            "-std=c11",
            "-Wall",
            "-Wextra",
            "-pedantic",
            "-Werror",
            "-I" + (fs::path(KT3_SOURCE_DIR) / "sdk").string()};
}

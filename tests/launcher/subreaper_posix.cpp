/*
 * Finds processes left running below a test: orphaned descendants are handed to this process, and
 * a scan of /proc then lists them among its children. becomeSubreaper has to run before they are
 * orphaned.
 */
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "build_fixture.h"
#include "launcher_test_util.h"

namespace kt2l_test {

void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<long> livingChildren() {
    std::vector<long> children;
    const long self = getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<std::string> read = processStat(std::stol(name));
        if (!read) continue; // gone since the listing
        const std::string& stat = *read;
        // The name in parentheses may itself hold a ')', so the last one ends it, as in "5 (a) b)
        // S 1".
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, then the parent's pid.
        std::string rest = stat.substr(close + 2);
        char state = rest.empty() ? 'X' : rest[0];
        long parent = std::strtol(rest.c_str() + 1, nullptr, 10);
        // A zombie has ended and only waits to be reaped.
        if (parent == self && state != 'Z' && state != 'X') children.push_back(std::stol(name));
    }
    return children;
}

} // namespace kt2l_test

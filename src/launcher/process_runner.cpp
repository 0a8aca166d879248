#include "launcher/process_runner.h"

#include <utility>

#include "launcher/text_encoding.h"

namespace kt2l {

// Closing and reaping are the system's part (reset, and the job's Closer in the platform files);
// a move only hands the state over.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : state_(std::exchange(other.state_, {})) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::exchange(other.state_, {});
    }
    return *this;
}

std::string quoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);
    // Backslashes are literal except before a double quote, where each must be doubled and the
    // quote itself escaped; a run before the closing quote is doubled too.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(2 * backslashes + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string pathArgument(const std::filesystem::path& path) {
#if defined(_WIN32)
    return pathToUtf8(path);
#else
    return path.string();
#endif
}

std::string joinCommandLine(const CommandLine& command) {
    std::string line;
    for (const std::string& argument : command) {
        if (!line.empty())
            line.push_back(' ');
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace kt2l

// The launcher's utilities that ask the operating system.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/atomic_file.h"
#include "launcher/environment.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"

extern char** environ;

namespace kt2l {

std::filesystem::path launcherExePath() {
    // readlink neither ends the text with a zero nor reports truncation. A result that fills the
    // buffer may therefore be cut, and the read is repeated with twice the room.
    std::string buffer(PATH_MAX, '\0');
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the pointer from getenv may be invalidated by a later change to the
    // environment.
    return std::string(value);
}

std::filesystem::path localAppDataFolder() {
    // Relative values are ignored, as the XDG rules say, so the folder never depends on where
    // the launcher was started.
    if (auto xdg = environmentVariable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return *xdg;
    if (auto home = environmentVariable("HOME"); home && !home->empty() && (*home)[0] == '/')
        return std::filesystem::path(*home) / ".local" / "share";
    return {};
}

std::string systemErrorText(int code) {
    // strerrordesc_np returns a constant text and null for an unknown number, so it can be used
    // from several threads, unlike strerror's shared buffer.
    const char* text = code > 0 ? strerrordesc_np(code) : nullptr;
    std::string result = text != nullptr ? text : "error " + std::to_string(code);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

EnvironmentMap currentEnvironment() {
    std::vector<std::string> entries;
    // environ is an array ended by a null pointer and may itself be null after the environment was
    // cleared.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return parseEnvironmentEntries(entries, false);
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st;
    // The file type is tested too, because access with X_OK also succeeds for a folder that may be
    // entered.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool writeFileBytes(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error) {
    // A file the user write-protected stays as it is, although its folder would allow the
    // rename that replaces it.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
        // This errno comes from the write check, as a file that doesn't exist fails the first test
        // and goes on to be created. It is saved before the string work can change it.
        int err = errno;
        if (error != nullptr)
            *error = "Cannot write " + pathToUtf8(path) + ": " + systemErrorText(err);
        return false;
    }
    return writeFileAtomically(path, std::string_view(static_cast<const char*>(data), size), error);
}

bool syncOnSystem(const std::filesystem::path& path, bool folder, std::string* error) {
    // O_DIRECTORY makes the open fail when the folder's place is taken by something else. Read
    // access is enough for fsync.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        // The error is taken before close, which may set errno itself.
        if (fsync(fd) != 0) err = errno;
        close(fd);
    }
    if (err != 0 && error != nullptr)
        *error = "Cannot sync " + pathToUtf8(path) + ": " + systemErrorText(err);
    return err == 0;
}

bool processMayBeAlive(unsigned long pid) {
    // kill gives 0 and negative numbers a meaning of their own, as process groups, so values that
    // would become one in pid_t are turned away first.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Signal 0 delivers nothing and only checks. A refusal such as EPERM still proves that the
    // process exists; only ESRCH says it doesn't.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace kt2l

// The launcher's utilities that ask the operating system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "launcher/environment.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"

extern char** environ;

namespace kt2l {

std::filesystem::path launcherExePath() {
    std::string buffer(PATH_MAX, '\0');
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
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
    const char* text = code > 0 ? strerrordesc_np(code) : nullptr;
    std::string result = text != nullptr ? text : "error " + std::to_string(code);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

EnvironmentMap currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return parseEnvironmentEntries(entries, false);
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool writeFileBytes(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error) {
    auto fail = [&](const std::string& what, int err) {
        if (error != nullptr)
            *error = what + " " + pathToUtf8(path) + ": " + systemErrorText(err);
        return false;
    };
    // A file the user write-protected stays as it is, although its folder would allow a rename.
    struct stat old;
    bool exists = stat(path.c_str(), &old) == 0;
    if (exists && access(path.c_str(), W_OK) != 0)
        return fail("cannot write", errno);
    // A name no other writer of the same file uses, so two saves never share a temporary.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = path;
    temp += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot create", errno);
    if (exists)
        fchmod(fd, old.st_mode & 07777);
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return fail("cannot write", err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        return fail("cannot write", err);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return fail("cannot write", err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return fail("cannot replace", err);
    }
    // The rename itself reaches the disk with the folder's entry.
    std::filesystem::path folder = path.parent_path();
    int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

}  // namespace kt2l

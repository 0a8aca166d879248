/*
 * Shared helpers for paths, display texts, parallel work and whole files that need no system call
 * of their own; the parts that do are called by name and defined per platform. The folder rule
 * falls from the user's data folder back to the launcher's own. File syncing passes through an
 * optional hook, the one piece of state kept between calls, before it reaches the system half. The
 * cleanup of leftover temporaries joins the name parser with the process check, so a file goes
 * only when its name fits and its writer is gone.
 */
#include "launcher/launcher_utils.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "files/temporary_name.h"
#include "launcher/text_encoding.h"

namespace kt2l {

std::filesystem::path launcherFolder() { return launcherExePath().parent_path(); }

std::filesystem::path defaultInstallFolder(const std::filesystem::path& dataFolder,
                                           const std::filesystem::path& launcherDir) {
    // An empty data folder means the system named none; joining to it would give a path relative
    // to wherever the launcher was started.
    return (dataFolder.empty() ? launcherDir : dataFolder) / "KT3Recompiled";
}

std::filesystem::path defaultInstallFolder() {
    return defaultInstallFolder(localAppDataFolder(), launcherFolder());
}

std::string formatSize(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
    constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
    char text[32];
    double value = static_cast<double>(bytes);
    // The unit is picked from the exact byte count, so 1048575 bytes print as "1024 KB" and only
    // 1048576 become "1.0 MB".
    if (bytes >= kGiB) std::snprintf(text, sizeof text, "%.2f GB", value / double(kGiB));
    else if (bytes >= kMiB) std::snprintf(text, sizeof text, "%.1f MB", value / double(kMiB));
    else std::snprintf(text, sizeof text, "%.0f KB", value / 1024.0);
    return text;
}

std::string countOf(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string formatDuration(double seconds) {
    // NaN reads as zero; an absurdly long time is held to what a long long can count.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 9.0e15) seconds = 9.0e15;
    // Rounding comes before the split into fields, so 59.5 seconds becomes 60 and prints "1:00",
    // and 3599.6 becomes 3600 and prints "1:00:00".
    long long s = static_cast<long long>(std::floor(seconds + 0.5));
    char text[48];
    if (s < 3600) std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

int hardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the count is unknown, and callers need
    // at least one thread.
    return n == 0 ? 4 : static_cast<int>(n);
}

void runTasks(std::size_t count, std::size_t threads,
              const std::function<void(std::size_t)>& task) {
    // The shared counter hands out the indices: each fetch is atomic, so no two threads get the
    // same one, and a slow task doesn't hold back the rest.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < count;) task(i);
    };
    // The helpers use this frame's counter and task by reference, so the function must not leave
    // before each of them has finished.
    std::vector<std::future<void>> helpers;
    try {
        for (std::size_t t = 1; t < std::min(threads, count); ++t)
            helpers.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
        // Fewer helpers: the others take what they would have done.
    }
    // The helpers are waited for even when this thread's share throws.
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        // The exception is kept rather than thrown on, and moving the counter to the end stops the
        // helpers from taking new tasks; tasks already started still finish.
        failure = std::current_exception();
        next = count;
    }
    for (std::future<void>& helper : helpers) {
        try {
            helper.get();
        } catch (...) {
            // get rethrows what a helper threw. The first failure found is kept, with this
            // thread's own ahead of the helpers'.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

bool readFileBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    // Only regular files: a folder or a pipe in the file's place must not be sized or waited on.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.clear();
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is only a hint to avoid regrowth, used below 2 GiB; the loop reads to the real end
    // even if the file changes length meanwhile.
    if (!ec && size < (std::uintmax_t(1) << 31)) bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    // The last block is usually short and makes read fail, so gcount decides whether there are
    // still bytes to append.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // Reaching the end is the one good way out of the loop; on a read error the result is false
    // and bytes may hold a part of the file.
    return in.eof() && !in.bad();
}

bool writeFileBytes(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    return writeFileBytes(path, bytes.data(), bytes.size(), error);
}

namespace {

// Atomic because syncs may run on several threads while the hook is set or cleared.
std::atomic<SyncHook> gSyncHook{nullptr};

} // namespace

bool syncFile(const std::filesystem::path& path, std::string* error) {
    if (SyncHook hook = gSyncHook.load()) hook(path);
    return syncOnSystem(path, false, error);
}

bool syncFolder(const std::filesystem::path& folder, std::string* error) {
    if (SyncHook hook = gSyncHook.load()) hook(folder);
    return syncOnSystem(folder, true, error);
}

void setSyncHookForTesting(SyncHook hook) { gSyncHook.store(hook); }

bool atomicTemporaryOwner(const std::string& fileName, unsigned long& pid) {
    TemporaryName parts;
    if (!parseTemporaryName(fileName, &parts) || parts.kind != TemporaryKind::Staging) return false;
    unsigned long value = 0;
    const char* const end = parts.pid.data() + parts.pid.size();
    const auto [stop, error] = std::from_chars(parts.pid.data(), end, value);
    // from_chars reports a number too large for the type, and stop must reach the end so that the
    // digits are the whole field; pid is left untouched on failure.
    if (error != std::errc() || stop != end) return false; // no process has an id that large
    pid = value;
    return true;
}

void removeDeadWritersTemporaries(const std::filesystem::path& folder, const std::string& target) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = pathToUtf8(it->path().filename());
        unsigned long pid = 0;
        TemporaryName parts;
        // The cheap name tests come first, so the system is asked only about names that fit. A
        // number reused by another process keeps the file for a later run.
        if (!atomicTemporaryOwner(name, pid) || !parseTemporaryName(name, &parts) ||
            (!target.empty() && parts.base != target) || processMayBeAlive(pid))
            continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
    }
}

std::string trimLine(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' ||
                       line[end - 1] == '\t'))
        --end;
    std::size_t begin = 0;
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    return std::string(line.substr(begin, end - begin));
}

} // namespace kt2l

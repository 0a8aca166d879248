/*
 * Maps normalised guest paths onto entries of the memory-stick folder and does the file-system
 * work on host paths. hostPath checks and joins one component at a time, reusing the spelling of
 * an entry that already exists; its empty result means refusal and has to be told apart from a
 * usable path. The remaining functions query, list, create, remove or move entries, and report
 * host errors through their results instead of exceptions. Nothing is cached, so each call sees
 * the folder as it is at that moment.
 */
#include "runtime/io/memstick.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "files/temporary_name.h"
#include "recompiler/iso_image.h"
#include "runtime/core/runtime_paths.h"

namespace kt2rt::io {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxNameBytes = 255;

// A name that stays one entry on every host: no separators, no drive or stream colon, no
// control bytes (NUL included), nothing that climbs.
bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (const char ch : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // bytes without this cast.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
    }
    return hostKeepsName(name);
}

fs::file_type entryType(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so hostPath can see the link itself and refuse it.
    const fs::file_status st = fs::symlink_status(path, ec);
    return ec ? fs::file_type::not_found : st.type();
}

// The existing entry of folder whose name equals name ignoring ASCII case; the smallest such
// name when there are several, so the choice does not depend on the listing order.
std::string findIgnoringCase(const fs::path& folder, const std::string& name) {
    const std::string wanted = toUpper(name);
    std::string best;
    std::error_code ec;
    // An error on opening or advancing ends the search, so an unreadable folder may simply yield
    // no match. With "SAVE" and "Save" present, "save" finds "SAVE", the smaller in byte order.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = pathToUtf8(it->path().filename());
        if (toUpper(candidate) == wanted && (best.empty() || candidate < best)) {
            best = std::move(candidate);
        }
    }
    return best;
}

// Compares whole components without touching the disk, so "/ms10" is not inside "/ms1" although
// the text begins alike.
bool isInside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

} // namespace

fs::path hostPath(const IoPath& path) {
    const fs::path& root = runtimePaths().memstickDir;
    if (root.empty()) return {};
    fs::path result = root;
    bool resolving = true; // until a component is missing, match existing names
    std::string_view rest = path.path;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (!isPlainName(part)) return {};
        if (resolving) {
            // The exact spelling is tried first: it wins over other spellings and saves a scan of
            // the folder.
            fs::file_type type = entryType(result / pathFromUtf8(part));
            std::string name = part;
            if (type == fs::file_type::not_found) {
                const std::string match = findIgnoringCase(result, part);
                if (!match.empty()) {
                    name = match;
                    // The type must be read again for the matched name, or a symbolic link found
                    // under another case would slip past the test below.
                    type = entryType(result / pathFromUtf8(name));
                } else {
                    // Nothing can exist below a missing component, so the remaining ones are
                    // appended in the guest's spelling without asking the host.
                    resolving = false;
                }
            }
            if (type == fs::file_type::symlink) return {};
            result /= pathFromUtf8(name);
            continue;
        }
        result /= pathFromUtf8(part);
    }
    if (!isInside(root, result)) return {};
    return result;
}

bool hostKeepsName(std::string_view name) { return pathToUtf8(pathFromUtf8(name)) == name; }

bool mayCreateEntry(const IoPath& path) {
    const size_t slash = path.path.rfind('/');
    return !isTemporaryName(slash == std::string::npos ? path.path : path.path.substr(slash + 1));
}

HostKind hostKind(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before ec, because a missing entry may set ec as well and would otherwise count as
    // Unreadable. Unlike entryType, this status follows links.
    if (st.type() == fs::file_type::not_found) return HostKind::Missing;
    if (ec) return HostKind::Unreadable;
    return st.type() == fs::file_type::directory ? HostKind::Folder : HostKind::File;
}

bool hostFileSize(const fs::path& path, u64* size) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    if (ec) return false;
    *size = n;
    return true;
}

bool listHostFolder(const fs::path& folder, std::vector<HostEntry>* entries) {
    entries->clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        HostEntry entry;
        entry.name = pathToUtf8(it->path().filename());
        if (isTemporaryName(entry.name)) continue;
        // A separate error code keeps one unreadable entry from failing the whole listing; such an
        // entry is listed as a file.
        std::error_code kindError;
        entry.isDir = it->is_directory(kindError);
        if (!entry.isDir) entry.sizeKnown = hostFileSize(it->path(), &entry.size);
        entries->push_back(std::move(entry));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // complete. This test catches that case; entries may then hold a partial list.
    if (ec) return false;
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return true;
}

bool makeHostFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories returns false for a folder that already exists, so success is judged by
    // what is there afterwards.
    return fs::is_directory(folder, ec);
}

bool removeHostEntry(const fs::path& path) {
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

bool moveHostEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Only a regular file takes the copying route; a folder that would have to cross volumes is
    // refused. The second test reuses ec, so the rename error has to be compared first.
    if (ec != std::errc::cross_device_link || !fs::is_regular_file(from, ec)) return false;
    // Another volume: copy the file over, then drop the original.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec) return false;
    fs::remove(from, ec);
    return !ec;
}

} // namespace kt2rt::io

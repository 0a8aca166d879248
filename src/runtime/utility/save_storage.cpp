/*
 * Turns the names a game gives into host paths, and lists, reads and replaces what lies there. A
 * folder lookup sweeps leftovers first and then matches the name without regard to ASCII case;
 * PARAM.SFO is found by the same match. Reads test a file's kind and size before taking memory for
 * it. Tables parsed from PARAM.SFO yield the secure-file names, and file times are turned into
 * date records written straight to guest memory.
 */
#include "runtime/utility/save_storage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "files/atomic_file.h"
#include "files/temporary_name.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/io/memstick.h"
#include "runtime/kernel/host_time.h"
#include "runtime/utility/save_commit.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace {

// "<name>.tmp", and what the writers leave when cut short (files/temporary_name.h).
bool isHiddenName(std::string_view name) {
    return (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") || isTemporaryName(name);
}

// Stores the low byte first whatever the host's order: 2024, 0x07E8, becomes E8 07.
void put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// Changes ASCII letters only, so the bytes of longer UTF-8 characters pass through and the locale
// plays no part.
std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// FILETIME ticks of 1970-01-01, the start of the host clock.
constexpr u64 kUnixEpochTicks = 116444736000000000ull;

} // namespace

fs::path saveDataRoot() { return runtimePaths().memstickDir / "PSP" / "SAVEDATA"; }

void sweepSaveDataAtMount() { sweepSaveLeftovers(saveDataRoot()); }

// A name that is empty or not valid is joined as it stands, without a search, so callers must
// check names themselves.
fs::path saveEntryPath(const fs::path& folder, const std::string& name) {
    const fs::path exact = folder / pathFromUtf8(name);
    std::error_code ec;
    // Only a definite not_found leads to the search. A dangling link counts as present, and an
    // unreadable status keeps the exact spelling.
    if (!isSaveFolderName(name) ||
        fs::symlink_status(exact, ec).type() != fs::file_type::not_found) {
        return exact;
    }
    const std::string wanted = upperAscii(name);
    std::string best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = pathToUtf8(it->path().filename());
        // Byte order decides between matches: for "SAVE1", "Save1" wins over "save1" because 'S'
        // sorts before 's'.
        if (upperAscii(candidate) == wanted && (best.empty() || candidate < best)) {
            best = std::move(candidate);
        }
    }
    return best.empty() ? exact : folder / pathFromUtf8(best);
}

fs::path saveFolderPath(const std::string& folderName) {
    const fs::path root = saveDataRoot();
    // The root is swept before the lookup, because the sweep can put a set-aside save back under
    // its name.
    sweepSaveLeftovers(root);
    fs::path folder = saveEntryPath(root, folderName);
    // For other names the path could be the root itself or, with "..", lie outside it, so no sweep
    // runs there.
    if (isSaveFolderName(folderName)) sweepSaveLeftovers(folder);
    return folder;
}

bool isValidSaveName(std::string_view name) {
    if (name == "." || name == "..") return false;
    for (const char ch : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test
        // below 0x20.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
    }
    return io::hostKeepsName(name) && !isTemporaryName(name);
}

bool isSaveFolderName(std::string_view name) { return !name.empty() && isValidSaveName(name); }

bool isPlainFolder(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return !ec && st.type() == fs::file_type::directory && !isMountPoint(path);
}

// An error gives a type other than regular, so a missing or unreadable path answers false.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::vector<DirEntry> listDirectory(const fs::path& path, bool* isDirectory) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    if (isDirectory != nullptr) *isDirectory = folder;
    if (!folder) return entries;
    // Swept before the iteration starts, so the listing shows the folder as the sweep leaves it.
    sweepSaveLeftovers(path);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        DirEntry entry;
        entry.name = pathToUtf8(it->path().filename());
        if (isHiddenName(entry.name) || !readEntryAttributes(it->path(), entry)) continue;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

bool readWholeFile(const fs::path& path, std::vector<u8>& bytes) {
    bytes.clear();
    if (!isRegularFile(path)) return false; // a link could lead off the stick
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // The stream was opened at its end, so the position is the size. It is checked against the
    // limit before the buffer grows, and the seek back to 0 must precede the read.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<u64>(size) > kMaxSaveFileBytes) return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        // A file that shrank after it was measured reads short; the buffer is emptied so that no
        // partial data gets out.
        bytes.clear();
        return false;
    }
    return true;
}

bool writeFileAtomic(const fs::path& path, const void* data, size_t size, std::string* error) {
    return writeFileAtomically(path, std::string_view(static_cast<const char*>(data), size), error);
}

SfoTable readSaveSfo(const fs::path& folder, bool* ok) {
    SfoTable table;
    std::vector<u8> bytes;
    const bool parsed =
        readWholeFile(saveEntryPath(folder, "PARAM.SFO"), bytes) && parseParamSfo(bytes, table);
    if (ok != nullptr) *ok = parsed;
    return table;
}

// Names are compared by their first 13 bytes, so a longer name matches an entry holding just
// those. The entry needs no NUL within its 13 bytes.
bool fileListNameEquals(const u8* entry, const std::string& name) {
    char padded[kFileListNameBytes] = {};
    std::memcpy(padded, name.data(), std::min<size_t>(name.size(), kFileListNameBytes));
    return std::strncmp(reinterpret_cast<const char*>(entry), padded, kFileListNameBytes) == 0;
}

std::vector<std::string> readSecureFileList(const SfoTable& table) {
    std::vector<std::string> names;
    const auto it = table.find("SAVEDATA_FILE_LIST");
    if (it == table.end()) return names;
    const std::vector<u8>& list = it->second.bytes;
    // Only whole entries are read: a list of 100 bytes gives those at 0, 32 and 64, and the last 4
    // bytes are ignored. A name without a NUL ends after 13 bytes.
    for (size_t at = 0; at + kFileListEntrySize <= list.size(); at += kFileListEntrySize) {
        const auto begin = list.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = std::find(begin, begin + kFileListNameBytes, u8{0});
        if (end != begin) names.emplace_back(begin, end);
    }
    return names;
}

void writeGuestDateTime(u32 address, u64 fileTime) {
    u8 record[16] = {};
    // For an earlier time the unsigned subtraction would wrap, so the record stays all zero.
    if (fileTime >= kUnixEpochTicks) {
        const u64 utcMicros = (fileTime - kUnixEpochTicks) / 10;
        const kernel::LocalDateTime t = kernel::localDateTime(utcMicros);
        put16(record + 0, t.year);
        put16(record + 2, t.month);
        put16(record + 4, t.day);
        put16(record + 6, t.hour);
        put16(record + 8, t.minute);
        put16(record + 10, t.second);
        // Time zones differ from UTC by whole seconds, so the local fraction is the UTC one.
        const u32 micro = t.year == 0 ? 0 : static_cast<u32>(utcMicros % 1000000);
        // The low byte goes first: 500000, 0x7A120, is stored as 20 A1 07 00.
        for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<u8>(micro >> (8 * i));
    }
    std::memcpy(guestPointer(address), record, sizeof record);
}

} // namespace kt2rt::utility

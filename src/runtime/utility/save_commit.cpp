#include "runtime/utility/save_commit.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>

#include "files/temporary_name.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/utility/save_commit_host.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace host = commit_host;
namespace {

std::atomic<CommitFaultHook> gFaultHook{nullptr};
unsigned gStagingCounter = 0;

fs::file_type entryType(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return ec ? fs::file_type::not_found : st.type();
}

void removeQuietly(const fs::path& path, bool* incomplete = nullptr) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && incomplete != nullptr) *incomplete = true;
}

bool fail(CommitFailure* failure, const std::string& file, const host::HostFault& fault) {
    if (failure != nullptr) *failure = {file, fault.noSpace, fault.message};
    return false;
}

// A staging name beside the entry that this process has not given out before.
fs::path nextStagingName(const fs::path& entry) {
    const std::string base = pathToUtf8(entry.filename());
    const std::string pid = std::to_string(host::processId());
    const std::string serial = std::to_string(gStagingCounter++);
    return entry.parent_path() /
           pathFromUtf8(makeTemporaryName({base, pid, serial, TemporaryKind::Staging}));
}

// The same leftover as another kind: a staging folder's set-aside name, a set-aside folder's kept
// name. Empty for a name that is no leftover.
fs::path asTemporaryKind(const fs::path& leftover, TemporaryKind kind) {
    const std::string name = pathToUtf8(leftover.filename());
    TemporaryName parts;
    if (!parseTemporaryName(name, &parts)) return {};
    parts.kind = kind;
    return leftover.parent_path() / pathFromUtf8(makeTemporaryName(parts));
}

bool makeStaging(const fs::path& folder, fs::path* staging, host::HostFault* fault) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = nextStagingName(folder);
        if (host::makeFolder(candidate, fault)) {
            *staging = candidate;
            return true;
        }
        if (!fault->exists) return false;
    }
    return false;
}

// The old generation's entries into the staging folder, minus the names left out; sub-folders
// are rebuilt entry by entry. Links and other special entries stay behind.
bool carryEntries(const fs::path& from, const fs::path& to, const std::set<std::string>& skip,
                  host::HostFault* fault) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        const std::string utf8 = pathToUtf8(name);
        if (skip.count(utf8) != 0 || isTemporaryName(utf8)) continue;
        switch (entryType(it->path())) {
        case fs::file_type::regular:
            if (!host::carryFile(it->path(), to / name, fault)) return false;
            break;
        case fs::file_type::directory:
            if (!host::makeFolder(to / name, fault) ||
                !carryEntries(it->path(), to / name, {}, fault) ||
                !host::syncFolder(to / name, fault)) {
                return false;
            }
            break;
        default:
            logMessage(kLogWarning, "SAVE",
                       "%s is not a regular file or folder, left out of the save",
                       pathToUtf8(it->path()).c_str());
            break;
        }
    }
    if (ec) {
        fault->message = "Cannot list " + pathToUtf8(from) + ": " + ec.message();
        return false;
    }
    return true;
}

// Puts the complete staging folder in the folder's place and makes that durable. On success
// oldCopy names what to remove afterwards (the old generation), empty when there was none.
bool switchIn(const fs::path& staging, const fs::path& folder, bool replacing, fs::path* oldCopy,
              host::HostFault* fault) {
    const fs::path parent = folder.parent_path();
    host::HostFault ignored;
    if (!replacing) {
        if (!host::renameEntry(staging, folder, fault)) return false;
        if (!host::syncFolder(parent, fault)) {
            host::renameEntry(folder, staging, &ignored);
            return false;
        }
        oldCopy->clear();
        return true;
    }
    if (host::exchangeEntries(staging, folder, fault)) {
        if (!host::syncFolder(parent, fault)) {
            host::exchangeEntries(staging, folder, &ignored);
            return false;
        }
        *oldCopy = staging;
        return true;
    }
    if (!fault->unsupported) return false;
    // No exchange on this host: set the old folder aside, then move the new one in. A crash in
    // between leaves no folder but the set-aside copy, which the sweep at the next start puts
    // back before the game looks. The new folder holds an empty file of the set-aside's name, so
    // that once it is in place, what is left of the old one is known to be done with.
    const fs::path aside = asTemporaryKind(staging, TemporaryKind::SetAside);
    *fault = {};
    if (!host::writeNewFile(staging / aside.filename(), nullptr, 0, {}, fault) ||
        !host::syncFolder(staging, fault) || !host::renameEntry(folder, aside, fault)) {
        return false;
    }
    if (!host::renameEntry(staging, folder, fault)) {
        host::renameEntry(aside, folder, &ignored);
        return false;
    }
    if (!host::syncFolder(parent, fault)) {
        if (host::renameEntry(folder, staging, &ignored))
            host::renameEntry(aside, folder, &ignored);
        return false;
    }
    *oldCopy = aside;
    return true;
}

// Removes the old generation a switch set aside once the new one is in place, then the mark that
// says so (which stays while any of the old one is left).
void removeReplaced(const fs::path& aside, const fs::path& mark) {
    bool incomplete = false;
    removeQuietly(aside, &incomplete);
    if (!incomplete) removeQuietly(mark);
}

// An old save that a cut-short switch set aside is removed only when the new one that replaced
// it is in place (it holds the mark of the set-aside's name); otherwise it goes back under its
// name, or, when that name is taken by now, it stays hidden under a name no sweep touches, and
// the log says what became of it.
void rescueSetAside(const fs::path& parent, const fs::path& aside, const fs::path& base) {
    const fs::file_type baseType = entryType(base);
    const fs::path mark = base / aside.filename();
    if (baseType == fs::file_type::directory && entryType(mark) == fs::file_type::regular) {
        removeReplaced(aside, mark);
        return;
    }
    const std::string name = pathToUtf8(base.filename());
    const char* const what = "set aside by a save that was cut short";
    host::HostFault fault;
    const bool taken = baseType != fs::file_type::not_found;
    const fs::path kept = asTemporaryKind(aside, TemporaryKind::Kept);
    const fs::path& target = taken ? kept : base;
    if (!host::renameEntry(aside, target, &fault)) {
        logMessage(kLogWarning, "SAVE", "left %s, %s, as %s: %s", name.c_str(), what,
                   pathToUtf8(aside).c_str(), fault.message.c_str());
        return;
    }
    host::syncFolder(parent, &fault);
    if (taken) {
        logMessage(kLogWarning, "SAVE", "kept %s, %s, as %s: a folder of that name exists",
                   name.c_str(), what, pathToUtf8(kept).c_str());
    } else {
        logMessage(kLogWarning, "SAVE", "put back %s, %s", name.c_str(), what);
    }
}

} // namespace

namespace commit_host {
long injectedError(CommitStep step, const fs::path& path, long noSpace, long io, long unsupported) {
    const CommitFaultHook hook = gFaultHook.load();
    switch (hook == nullptr ? InjectedFault::None : hook(step, path)) {
    case InjectedFault::None:
        return 0;
    case InjectedFault::NoSpace:
        return noSpace;
    case InjectedFault::Io:
        return io;
    case InjectedFault::Unsupported:
        return unsupported;
    }
    return 0;
}
} // namespace commit_host

void setCommitFaultHookForTesting(CommitFaultHook hook) { gFaultHook.store(hook); }

void sweepSaveLeftovers(const fs::path& folder) {
    // Never through a link: what it leads to is not the stick's.
    if (entryType(folder) != fs::file_type::directory) return;
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = pathToUtf8(it->path().filename());
        TemporaryName parts;
        if (parseTemporaryName(name, &parts) && parts.kind != TemporaryKind::Kept)
            leftovers.push_back(it->path());
    }
    std::sort(leftovers.begin(), leftovers.end());
    for (const fs::path& leftover : leftovers) {
        const std::string name = pathToUtf8(leftover.filename());
        TemporaryName parts;
        parseTemporaryName(name, &parts); // it was a leftover when listed
        if (parts.kind == TemporaryKind::SetAside &&
            entryType(leftover) == fs::file_type::directory) {
            rescueSetAside(folder, leftover, folder / pathFromUtf8(parts.base));
            continue;
        }
        removeQuietly(leftover);
    }
}

bool commitSaveFolder(const fs::path& folder, const std::vector<SaveFileImage>& files,
                      const std::vector<std::string>& dropped, CommitFailure* failure) {
    const fs::path parent = folder.parent_path();
    sweepSaveLeftovers(parent);
    sweepSaveLeftovers(folder);
    host::HostFault fault;
    const fs::file_type type = entryType(folder);
    const bool replacing = type == fs::file_type::directory;
    if (!replacing && type != fs::file_type::not_found) {
        fault.message = pathToUtf8(folder) + " is not a folder";
        return fail(failure, {}, fault);
    }
    fs::path staging;
    if (!makeStaging(folder, &staging, &fault)) return fail(failure, {}, fault);

    // Later files of one name win; every name written or dropped stays out of the carried set.
    std::set<std::string> skip(dropped.begin(), dropped.end());
    std::vector<const SaveFileImage*> writes;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (skip.insert(it->name).second) writes.push_back(&*it);
    }
    bool ok = !replacing || carryEntries(folder, staging, skip, &fault);
    std::string failedFile;
    for (auto it = writes.rbegin(); ok && it != writes.rend(); ++it) {
        const SaveFileImage& file = **it;
        const fs::path name = pathFromUtf8(file.name);
        const fs::path old = folder / name;
        const fs::path modeOf =
            replacing && entryType(old) == fs::file_type::regular ? old : fs::path();
        if (!host::writeNewFile(staging / name, file.data, file.size, modeOf, &fault)) {
            failedFile = file.name;
            ok = false;
        }
    }
    fs::path oldCopy;
    ok = ok && host::syncFolder(staging, &fault) &&
         switchIn(staging, folder, replacing, &oldCopy, &fault);
    if (!ok) {
        removeQuietly(staging);
        return fail(failure, failedFile, fault);
    }
    if (!oldCopy.empty()) removeReplaced(oldCopy, folder / oldCopy.filename());
    return true;
}

bool removeSaveFolder(const fs::path& folder, bool* incomplete) {
    if (incomplete != nullptr) *incomplete = false;
    sweepSaveLeftovers(folder.parent_path());
    host::HostFault fault;
    fs::path hidden;
    for (int attempt = 0; hidden.empty() && attempt < 100; ++attempt) {
        const fs::path candidate = nextStagingName(folder);
        if (entryType(candidate) == fs::file_type::not_found) hidden = candidate;
    }
    if (hidden.empty() || !host::renameEntry(folder, hidden, &fault)) return false;
    if (!host::syncFolder(folder.parent_path(), &fault)) {
        host::HostFault ignored;
        host::renameEntry(hidden, folder, &ignored);
        return false;
    }
    removeQuietly(hidden, incomplete);
    return true;
}

} // namespace kt2rt::utility

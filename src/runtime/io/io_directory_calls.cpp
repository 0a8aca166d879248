// IoFileMgrForUser: file status, directory listings, the memory stick's file-system changes and
// the current directory.

#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/io/file_io.h"
#include "runtime/io/install_redirect.h"
#include "runtime/io/io_calls.h"
#include "runtime/io/io_path.h"
#include "runtime/io/memstick.h"

namespace kt2rt::io {
namespace {

// A directory record is 344 bytes: the status from offset 0, then 256 bytes for the name at 88.
constexpr u32 kDirentNameOffset = 88;
constexpr u32 kDirentNameSize = 256;

s32 errorCode(u32 code) { return static_cast<s32>(code); }

bool isMemstick(const IoPath& p) { return p.device == "MS0"; }

// A status address that fillStat refuses turns the success into kErrBadAddress.
s32 statResult(u32 statAddr, bool isDir, u64 size) {
    return fillStat(statAddr, isDir, size) ? 0 : errorCode(kErrBadAddress);
}

// Answers from the disc image or the host's files, depending on the device normalizePath yields.
// On the memory stick a real file or folder wins; the install redirects are asked only when the
// host has nothing readable at that path.
s32 getstat(const std::string& guestPath, u32 statAddr) {
    const IoPath p = normalizePath(guestPath);
    if (p.device == "DISC0") {
        // The disc's root is answered here, without a lookup by an empty name.
        if (p.path.empty()) return statResult(statAddr, true, 0);
        const IsoEntry* entry = discImage().find(p.path);
        if (!entry) return errorCode(kErrNotFound);
        return statResult(statAddr, entry->isDir, entry->size);
    }
    if (!isMemstick(p)) return errorCode(kErrUnsupportedDevice);
    const std::filesystem::path host = hostPath(p);
    if (host.empty()) return errorCode(kErrNotFound);
    switch (hostKind(host)) {
    case HostKind::Folder:
        return statResult(statAddr, true, 0);
    case HostKind::File: {
        u64 size = 0;
        if (!hostFileSize(host, &size)) return errorCode(kErrIo);
        return statResult(statAddr, false, size);
    }
    // These leave the switch for the redirect lookup below instead of failing at once.
    case HostKind::Missing:
    case HostKind::Unreadable:
        break;
    }
    const IsoEntry* entry = findRedirect(p);
    if (!entry) return errorCode(kErrNotFound);
    return statResult(statAddr, entry->isDir, entry->size);
}

// Starts a listing with the two dot entries. entries and sizes run in parallel, so every later
// push must add to both, or sceIoDread would pair names with the wrong sizes.
IoDirListing startListing() {
    IoDirListing listing;
    listing.entries = {{".", true}, {"..", true}};
    listing.sizes = {0, 0};
    return listing;
}

// Appends the direct children of a disc folder by scanning the ordered entry map from the first
// key not below the folder's prefix. For PSP_GAME the prefix is PSP_GAME/: the key PSP_GAME/USRDIR
// yields USRDIR, while PSP_GAME/USRDIR/A.BIN is passed over because a slash remains after the
// prefix. The root has an empty prefix, which every key matches, so the scan covers the whole map.
s32 listDisc(const IoPath& p, IoDirListing* listing) {
    if (!p.path.empty() && !discImage().find(p.path)) return errorCode(kErrNotFound);
    const std::string prefix = p.path.empty() ? "" : toUpper(p.path) + "/";
    const auto& entries = discImage().entries();
    for (auto it = entries.lower_bound(prefix);
         it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string rest = it->first.substr(prefix.size());
        if (rest.empty() || rest.find('/') != std::string::npos) continue;
        listing->entries.push_back({rest, it->second.isDir});
        listing->sizes.push_back(it->second.size);
    }
    return 0;
}

// Answers kErrNotFound alike for a missing path, a file and a folder that cannot be listed;
// listing is then left as it was.
s32 listMemstick(const IoPath& p, const std::string& guestPath, IoDirListing* listing) {
    const std::filesystem::path host = hostPath(p);
    std::vector<HostEntry> entries;
    if (host.empty() || hostKind(host) != HostKind::Folder || !listHostFolder(host, &entries)) {
        return errorCode(kErrNotFound);
    }
    for (const HostEntry& e : entries) {
        if (!e.sizeKnown) {
            logMessage(kLogWarning, "IO", "size of %s in %s unreadable, listed as 0",
                       e.name.c_str(), guestPath.c_str());
        }
        listing->entries.push_back({e.name, e.isDir});
        listing->sizes.push_back(e.isDir || !e.sizeKnown ? 0 : e.size);
    }
    return 0;
}

void sceIoGetstat(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    hleReturn(c, path ? getstat(*path, hleArg(c, 1)) : errorCode(kErrBadAddress));
}

// Takes the whole listing now, so sceIoDread hands out a snapshot and later changes to the folder
// do not show in it. addDirectory runs only when the listing succeeded.
void sceIoDopen(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    if (!path) return hleReturn(c, errorCode(kErrBadAddress));
    const std::string& guestPath = *path;
    const IoPath p = normalizePath(guestPath);
    IoDirListing listing = startListing();
    s32 result = errorCode(kErrUnsupportedDevice);
    if (p.device == "DISC0") result = listDisc(p, &listing);
    else if (isMemstick(p)) result = listMemstick(p, guestPath, &listing);
    hleReturn(c, result == 0 ? static_cast<s64>(addDirectory(std::move(listing))) : result);
}

// Hands out one entry per call: 1 with the record filled, 0 when none are left. The end is tested
// before the address, so a call past the last entry answers 0 whatever the record address.
void sceIoDread(PspContext* c) {
    IoDirListing* listing = findDirectory(hleArg(c, 0));
    if (!listing) {
        hleReturn(c, errorCode(kErrBadDescriptor));
        return;
    }
    if (listing->next >= listing->entries.size()) {
        hleReturn(c, 0);
        return;
    }
    const u32 dirent = hleArg(c, 1);
    if (clampGuestLength(dirent, kDirentNameOffset + kDirentNameSize) <
        kDirentNameOffset + kDirentNameSize) {
        hleReturn(c, errorCode(kErrBadAddress));
        return;
    }
    // Advances only after the address check, so a call refused for its address leaves the entry
    // for the next one.
    const size_t index = static_cast<size_t>(listing->next++);
    const IoDirEntry& entry = listing->entries[index];
    fillStat(dirent, entry.isDir, listing->sizes[index]);
    writeGuestString(dirent + kDirentNameOffset, entry.name, kDirentNameSize);
    hleReturn(c, 1);
}

void sceIoDclose(PspContext* c) {
    eraseDirectory(hleArg(c, 0));
    hleReturn(c, 0);
}

// The memory stick's own entries; never the folder itself.
std::filesystem::path memstickEntry(const IoPath& p) {
    // The empty path is what sceIoRemove and sceIoRename test to refuse the operation, so the
    // stick's root can be neither removed nor renamed.
    if (!isMemstick(p) || p.path.empty()) return {};
    return hostPath(p);
}

// Serves sceIoRmdir as well, through the table below. Another device, the root and a failed
// removal all answer kErrNotFound.
void sceIoRemove(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    if (!path) return hleReturn(c, errorCode(kErrBadAddress));
    const std::filesystem::path host = memstickEntry(normalizePath(*path));
    hleReturn(c, !host.empty() && removeHostEntry(host) ? 0 : errorCode(kErrNotFound));
}

void sceIoMkdir(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    if (!path) return hleReturn(c, errorCode(kErrBadAddress));
    const IoPath p = normalizePath(*path);
    if (!isMemstick(p)) {
        hleReturn(c, errorCode(kErrUnsupportedDevice));
        return;
    }
    const std::filesystem::path host = hostPath(p);
    if (host.empty()) {
        hleReturn(c, errorCode(kErrNotFound));
        return;
    }
    if (!mayCreateEntry(p)) {
        hleReturn(c, errorCode(kErrInvalid));
        return;
    }
    if (makeHostFolders(host)) {
        hleReturn(c, 0);
        return;
    }
    // Looks at the host only after the attempt failed, to tell a file in the way from other
    // trouble.
    hleReturn(c, errorCode(hostKind(host) == HostKind::File ? kErrExists : kErrIo));
}

void sceIoRename(PspContext* c) {
    const std::optional<std::string> fromPath = guestPathArg(hleArg(c, 0));
    const std::optional<std::string> toPath = guestPathArg(hleArg(c, 1));
    if (!fromPath || !toPath) return hleReturn(c, errorCode(kErrBadAddress));
    const IoPath from = normalizePath(*fromPath);
    IoPath to = normalizePath(*toPath);
    if (!isMemstick(from)) {
        hleReturn(c, errorCode(kErrUnsupportedDevice));
        return;
    }
    // The new name stays on the memory stick whatever device it names; a bare name lands under
    // the current directory's path there.
    to.device = "MS0";
    if (!mayCreateEntry(to)) {
        hleReturn(c, errorCode(kErrInvalid));
        return;
    }
    const std::filesystem::path source = memstickEntry(from);
    // Passes the device test in memstickEntry because to.device was set above.
    const std::filesystem::path target = memstickEntry(to);
    const bool moved = !source.empty() && !target.empty() && moveHostEntry(source, target);
    hleReturn(c, moved ? 0 : errorCode(kErrNotFound));
}

void sceIoChdir(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    if (!path) return hleReturn(c, errorCode(kErrBadAddress));
    changeCurrentDir(*path);
    hleReturn(c, 0);
}

const HleFunction kDirectoryRows[] = {
    {0xACE946E8, "sceIoGetstat", sceIoGetstat}, {0xB29DDF9C, "sceIoDopen", sceIoDopen},
    {0xE3EB004C, "sceIoDread", sceIoDread},     {0xEB092469, "sceIoDclose", sceIoDclose},
    {0xF27A9C51, "sceIoRemove", sceIoRemove},   {0x06A70004, "sceIoMkdir", sceIoMkdir},
    {0x1117C65F, "sceIoRmdir", sceIoRemove},    {0x779103A0, "sceIoRename", sceIoRename},
    {0x55F4717D, "sceIoChdir", sceIoChdir},
};
HleModule directoryModule{"IoFileMgrForUser", kDirectoryRows, std::size(kDirectoryRows), nullptr};
HleRegistration directoryRegistration{directoryModule};

} // namespace
} // namespace kt2rt::io

/*
 * Turns the game's open, read, write, seek and close calls into work on the disc image or on host
 * files. openFile picks the side from the normalized device, fills an IoFile and stores it in a
 * table under a fresh number; later calls look the entry up by that number and branch on its kind.
 * Reads and writes go straight to and from guest memory once guestRange has cut the length to what
 * the address can hold. An asynchronous result stays parked on its entry until waitAsync hands it
 * over. The tables carry no lock, so calls must not overlap between threads.
 */
#include "runtime/io/file_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/io/install_redirect.h"
#include "runtime/io/io_path.h"
#include "runtime/io/io_testing.h"
#include "runtime/io/memstick.h"
#include "runtime/kernel/callback.h"

namespace kt2rt::io {
namespace {

constexpr u32 kFirstDescriptor = 3;
constexpr u64 kSector = IsoImage::kSectorSize;

struct IoTables {
    // std::map keeps its nodes in place, so a pointer from findFile survives other entries being
    // added or erased, and dies only with its own entry.
    std::map<u32, IoFile> files;
    std::map<u32, IoDirListing> directories;
    // Files and directories draw from this one counter, so a number found in one map is never in
    // the other.
    u32 nextDescriptor = kFirstDescriptor;
    bool tooManyLogged = false; // since the last open that succeeded
};

IoTables& tables() {
    static IoTables t;
    return t;
}

u32 takeDescriptor() { return tables().nextDescriptor++; }

// The codes have the top bit set, so they turn negative here: 0x80010002 becomes -2147418110.
// Callers that return s64 widen the signed value and it stays negative, which is how an error is
// told from a byte count or a position.
s32 errorCode(u32 code) { return static_cast<s32>(code); }

// An open refused for want of a descriptor, the table's or the host's. Logged once until an open
// succeeds again: a game that retries every frame must not fill the log.
s32 tooManyFiles(const std::string& guestPath, bool hostOut) {
    if (!tables().tooManyLogged) {
        if (hostOut) {
            logMessage(kLogWarning, "IO", "open refused, the host has no file descriptor left: %s",
                       guestPath.c_str());
        } else {
            logMessage(kLogWarning, "IO", "open refused, the game keeps %zu files open: %s",
                       tables().files.size(), guestPath.c_str());
        }
        tables().tooManyLogged = true;
    }
    return errorCode(kErrTooManyFiles);
}

// Guest addresses need not be aligned, hence memcpy and not a store through a cast pointer.
void putU16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
void putU32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// The guest bytes a call may touch: length cut at the end of the address's memory region; false
// when a non-empty range starts outside guest memory.
bool guestRange(u32 address, u64 length, u32* usable) {
    // Capped, not cast: a sector count times the sector size can pass 32 bits, and a product of
    // 0x100000000 would wrap to 0 and look like an empty request.
    const u32 asked = static_cast<u32>(std::min<u64>(length, 0xFFFFFFFFu));
    *usable = clampGuestLength(address, asked);
    // An empty request passes with usable at 0 wherever it points. With 0x100 bytes left in the
    // region, a request for 0x400 passes too, with usable at 0x100.
    return asked == 0 || *usable != 0;
}

// Fills start and length and leaves kind at its default, kDiscFile, except for an empty path,
// which opens the whole disc and counts in sectors from then on.
s32 openDisc(const IoPath& p, const std::string& guestPath, u32 flags, IoFile* file) {
    IsoImage& disc = discImage();
    if (p.path.empty()) {
        file->kind = kWholeDisc;
        file->length = disc.imageSize() / kSector;
    } else {
        u64 lbn = 0, size = 0;
        if (parseLbnPath(p.path, &lbn, &size)) {
            // The range is the game's word: it must start inside the image and ends with it.
            const u64 sectors = disc.imageSize() / kSector;
            // On an image of 100 sectors, sector 100 with size 0 opens as an empty file, while
            // sector 100 with size 1 is refused. Passing this test also keeps the subtraction
            // below from going under zero.
            if (lbn > sectors || (lbn == sectors && size != 0)) {
                logMessage(kLogWarning, "IO", "open failed (not on disc): %s", guestPath.c_str());
                return errorCode(kErrNotFound);
            }
            file->start = lbn * kSector;
            file->length = std::min(size, disc.imageSize() - file->start);
        } else {
            const IsoEntry* entry = disc.find(p.path);
            if (!entry || entry->isDir) {
                logMessage(kLogWarning, "IO", "open failed (not on disc): %s", guestPath.c_str());
                return errorCode(kErrNotFound);
            }
            file->start = u64{entry->lba} * kSector;
            file->length = entry->size;
        }
    }
    if (flags & kOpenWrite) {
        logMessage(kLogWarning, "IO", "write-open of disc file %s", guestPath.c_str());
    }
    return 0;
}

// Exclusive wins over truncate, and counts only together with create. Flags 0x602 give
// CreateAlways, 0x202 OpenAlways, 0xE02 CreateNew and 0x402 TruncateExisting.
HostCreate createMode(u32 flags) {
    if (flags & kOpenCreate) {
        if (flags & kOpenExclusive) return HostCreate::CreateNew;
        if (flags & kOpenTruncate) return HostCreate::CreateAlways;
        return HostCreate::OpenAlways;
    }
    return (flags & kOpenTruncate) ? HostCreate::TruncateExisting : HostCreate::OpenExisting;
}

// Returns a descriptor when the open was served from an install redirect, 0 to go on with the
// host file, or an error code.
s32 openMemstick(const IoPath& p, const std::string& guestPath, u32 flags, IoFile* file) {
    const std::filesystem::path host = hostPath(p);
    if (host.empty() || p.path.empty()) {
        logMessage(kLogWarning, "IO", "host open refused: %s", guestPath.c_str());
        return errorCode(kErrNotFound);
    }
    // Tested before makeHostFolders runs, so a refused create leaves no new folders behind.
    if ((flags & kOpenCreate) && !mayCreateEntry(p)) {
        logMessage(kLogWarning, "IO", "create refused, the name is kept for temporaries: %s",
                   guestPath.c_str());
        return errorCode(kErrInvalid);
    }
    // Only a read-only open may fall back to the disc, and only when the host has no readable
    // file: a file present on the memory stick wins over the installed data.
    if ((flags & 3) == kOpenRead) {
        const HostKind kind = hostKind(host);
        if (kind == HostKind::Missing || kind == HostKind::Unreadable) {
            const IsoEntry* entry = findRedirect(p);
            if (entry && !entry->isDir) {
                file->kind = kDiscFile;
                file->start = u64{entry->lba} * kSector;
                file->length = entry->size;
                // The entry is moved into the table here, so the caller's IoFile is spent.
                // Descriptors start at 3, which leaves 0 free to mean that the host file was
                // opened and still has to be added.
                const u32 fd = addFile(std::move(*file));
                logMessage(kLogDebug, "IO", "open %s -> fd %u (installed data, served from disc)",
                           guestPath.c_str(), fd);
                return static_cast<s32>(fd);
            }
        }
    }
    const HostAccess access = (flags & 3) == kOpenRead    ? HostAccess::Read
                              : (flags & 3) == kOpenWrite ? HostAccess::Write
                                                          : HostAccess::ReadWrite;
    if (flags & kOpenCreate) makeHostFolders(host.parent_path());
    HostError error;
    if (!file->handle.open(host, access, createMode(flags), &error)) {
        logMessage(kLogDebug, "IO", "host open failed: %s (%lu)", guestPath.c_str(),
                   static_cast<unsigned long>(error.code));
        if (error.tooMany) return tooManyFiles(guestPath, true);
        return errorCode(error.exists ? kErrExists : kErrNotFound);
    }
    if (flags & kOpenAppend) file->handle.seek(0, 2);
    file->kind = kHostFile;
    return 0;
}

// Disc reads: the image must deliver every byte, or the read fails and the position stays.
s64 readDisc(u32 fd, IoFile& file, u32 guestAddr, u32 len) {
    const bool sectors = file.kind == kWholeDisc;
    const u64 unit = sectors ? kSector : 1;
    u32 usable = 0;
    // The product is formed in 64 bits, since len counts sectors on the whole disc.
    if (!guestRange(guestAddr, u64{len} * unit, &usable)) return errorCode(kErrBadAddress);
    const u64 available = file.length > file.position ? file.length - file.position : 0;
    // Whole units only. With 5 sectors left on the disc, 8 asked for and guest room for three and
    // a half, n is 3. At or past the end n is 0, the image is not touched and the read returns 0.
    const u64 n = std::min({available, u64{len}, u64{usable} / unit});
    const u64 before = file.position;
    // For the whole disc start is 0 and position counts sectors, so the product is a byte offset;
    // for a file unit is 1 and both are bytes already.
    if (n > 0 && !discImage().readAt((file.start + file.position) * unit, guestPointer(guestAddr),
                                     n * unit)) {
        logMessage(kLogWarning, "IO", "disc read failed: fd %u (%s) pos %llx len %llx", fd,
                   file.path.c_str(), static_cast<unsigned long long>(before),
                   static_cast<unsigned long long>(n));
        return errorCode(kErrIo);
    }
    if (!sectors) {
        logMessage(kLogDebug, "IO", "read fd %u (%s) pos %llx len %x -> %llx", fd,
                   file.path.c_str(), static_cast<unsigned long long>(before), len,
                   static_cast<unsigned long long>(n));
    }
    file.position += n;
    return static_cast<s64>(n);
}

} // namespace

IsoImage& discImage() {
    static IsoImage image;
    return image;
}

bool mountDisc(const std::filesystem::path& image, std::string* error) {
    return discImage().open(image, error);
}

s32 openFile(const std::string& guestPath, u32 flags) {
    // Checked before the path is looked at, so a refused open creates or truncates nothing on the
    // host.
    if (tables().files.size() >= kMaxOpenFiles) {
        return tooManyFiles(guestPath, false);
    }
    const IoPath p = normalizePath(guestPath);
    IoFile file;
    file.path = guestPath;
    if (p.device == "DISC0") {
        if (s32 r = openDisc(p, guestPath, flags, &file); r != 0) return r;
    } else if (p.device == "MS0" || p.device == "HOST0") {
        // A positive result is a descriptor openMemstick has already registered. Going on to
        // addFile would store the moved-from entry under a second number.
        if (s32 r = openMemstick(p, guestPath, flags, &file); r != 0) return r;
    } else {
        logMessage(kLogWarning, "IO", "open on unsupported device: %s", guestPath.c_str());
        return errorCode(kErrUnsupportedDevice);
    }
    const u32 fd = addFile(std::move(file));
    tables().tooManyLogged = false;
    logMessage(kLogDebug, "IO", "open %s -> fd %u", guestPath.c_str(), fd);
    return static_cast<s32>(fd);
}

s64 readFile(u32 fd, u32 guestAddr, u32 len) {
    IoFile* file = findFile(fd);
    if (!file) return errorCode(kErrBadDescriptor);
    if (file->kind != kHostFile) return readDisc(fd, *file, guestAddr, len);
    u32 usable = 0;
    if (!guestRange(guestAddr, len, &usable)) return errorCode(kErrBadAddress);
    if (usable == 0) return 0;
    const s64 n = file->handle.read(guestPointer(guestAddr), usable);
    return n < 0 ? errorCode(kErrIo) : n;
}

s64 writeFile(u32 fd, u32 guestAddr, u32 len) {
    u32 usable = 0;
    // Handled before the table lookup, because descriptors 1 and 2 never have an entry there.
    if (fd == 1 || fd == 2) {
        if (!guestRange(guestAddr, len, &usable)) return errorCode(kErrBadAddress);
        // Guest text need not end in a zero byte, so the length bounds the copy. Trailing line
        // ends are dropped from the logged text only; the game is still told len.
        std::string text(reinterpret_cast<const char*>(guestPointer(guestAddr)), usable);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        logMessage(kLogInfo, "STDOUT", "%s", text.c_str());
        return len;
    }
    IoFile* file = findFile(fd);
    if (!file) return errorCode(kErrBadDescriptor);
    if (file->kind != kHostFile) return errorCode(kErrInvalid);
    if (!guestRange(guestAddr, len, &usable)) return errorCode(kErrBadAddress);
    if (usable == 0) return 0;
    const s64 n = file->handle.write(guestPointer(guestAddr), usable);
    return n < 0 ? errorCode(kErrIo) : n;
}

// Disc offsets are in the entry's own unit. On a whole disc of 1000 sectors, offset -16 from the
// end gives sector 984. A target past the end is accepted and later reads there return 0; one
// below zero or overflowing s64 is refused and the position stays.
s64 seekFile(u32 fd, s64 offset, s32 whence) {
    IoFile* file = findFile(fd);
    if (!file) return errorCode(kErrBadDescriptor);
    if (file->kind == kHostFile) {
        const s64 at = file->handle.seek(offset, whence);
        return at < 0 ? errorCode(kErrInvalid) : at;
    }
    s64 base = 0;
    if (whence == 1) base = static_cast<s64>(file->position);
    else if (whence != 0) base = static_cast<s64>(file->length);
    s64 target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return errorCode(kErrInvalid);
    }
    file->position = static_cast<u64>(target);
    return target;
}

s32 closeFile(u32 fd) {
    IoFile* file = findFile(fd);
    if (!file) return errorCode(kErrBadDescriptor);
    // A write the host delayed and then failed shows only here: the game hears it as a failed
    // write.
    const bool closed = file->handle.close();
    // The entry goes even when the close failed, so the number is invalid afterwards in both
    // cases.
    eraseFile(fd);
    return closed ? 0 : errorCode(kErrIo);
}

s32 waitAsync(u32 fd, u32 resultAddr, bool callbacks) {
    IoFile* file = findFile(fd);
    if (!file) return errorCode(kErrBadDescriptor);
    if (!file->asyncPending) return errorCode(kErrNoAsyncResult);
    u32 usable = 0;
    // The result is 8 bytes and must fit whole. The test comes before the pending flag is cleared,
    // so after a bad address the game can still collect the result.
    if (resultAddr != 0 && (!guestRange(resultAddr, 8, &usable) || usable < 8)) {
        return errorCode(kErrBadAddress);
    }
    if (callbacks) {
        kernel::runCallbacks();
        file = findFile(fd); // a callback may have closed it
        if (!file) return errorCode(kErrBadDescriptor);
    }
    file->asyncPending = false;
    if (resultAddr != 0) std::memcpy(guestPointer(resultAddr), &file->asyncResult, 8);
    // For a parked close this wait is what frees the entry and its place under kMaxOpenFiles. The
    // result has to be copied out first, as file dangles after the erase.
    if (file->path == kClosingPath) eraseFile(fd);
    return 0;
}

bool fillStat(u32 guestAddr, bool isDir, u64 size) {
    constexpr u32 kStatSize = 88;
    u32 usable = 0;
    if (!guestRange(guestAddr, kStatSize, &usable) || usable < kStatSize) return false;
    u8* p = guestPointer(guestAddr);
    // Clears the whole record first, so the bytes from 64 to 87, which nothing below writes, reach
    // the game as zero.
    std::memset(p, 0, kStatSize);
    putU32(p + 0, isDir ? 0x116D : 0x21FF);
    putU32(p + 4, isDir ? 0x10 : 0x20);
    std::memcpy(p + 8, &size, 8);
    // Three dates of 16 bytes each: six 16-bit fields take 12 bytes, and the 32-bit fraction
    // follows at offset 12.
    for (u32 at : {16u, 32u, 48u}) {
        // Every date is 2010-09-01 12:00:00.000000.
        const u16 date[6] = {2010, 9, 1, 12, 0, 0};
        for (int i = 0; i < 6; ++i) putU16(p + at + 2 * i, date[i]);
        putU32(p + at + 12, 0);
    }
    return true;
}

IoFile* findFile(u32 fd) {
    auto it = tables().files.find(fd);
    return it == tables().files.end() ? nullptr : &it->second;
}

// Takes the entry by value, so the table becomes the owner of its host handle.
u32 addFile(IoFile file) {
    const u32 fd = takeDescriptor();
    tables().files.emplace(fd, std::move(file));
    return fd;
}

void eraseFile(u32 fd) { tables().files.erase(fd); }

IoDirListing* findDirectory(u32 fd) {
    auto it = tables().directories.find(fd);
    return it == tables().directories.end() ? nullptr : &it->second;
}

u32 addDirectory(IoDirListing listing) {
    const u32 fd = takeDescriptor();
    tables().directories.emplace(fd, std::move(listing));
    return fd;
}

void eraseDirectory(u32 fd) { tables().directories.erase(fd); }

void resetIoForTesting() {
    // Replacing the tables drops every open entry and sets the counter back to 3, so each test
    // sees the same descriptor numbers.
    tables() = IoTables{};
    clearInstallRedirectsForTesting();
    setCurrentDir(kInitialCurrentDir);
}

} // namespace kt2rt::io

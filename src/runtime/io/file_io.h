#pragma once
// The IO layer under the IoFileMgrForUser calls: the mounted disc image, the descriptor and
// directory tables, and opening, reading, writing and seeking on the disc (files, raw sector
// ranges, the whole disc in sectors) and on the memory stick.
//
// Descriptors come from one counter that starts at 3 and is never reused; 1 and 2 are the
// game's standard output and error, which go to the log on channel "STDOUT". Every operation
// completes inside its call; the asynchronous calls only park the result on the descriptor.
// Emulation thread only; disc reads take the image's own lock.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "psp_recomp.h"
#include "recompiler/iso_image.h"
#include "runtime/io/host_file.h"

namespace kt2rt::io {

// PSP open flags.
inline constexpr u32 kOpenRead = 0x1;
inline constexpr u32 kOpenWrite = 0x2;
inline constexpr u32 kOpenAppend = 0x100;
inline constexpr u32 kOpenCreate = 0x200;
inline constexpr u32 kOpenTruncate = 0x400;
inline constexpr u32 kOpenExclusive = 0x800;

// Error codes the game sees.
inline constexpr u32 kErrNotFound = 0x80010002;
inline constexpr u32 kErrIo = 0x80010005;
inline constexpr u32 kErrExists = 0x80010011;
inline constexpr u32 kErrInvalid = 0x80010016;
inline constexpr u32 kErrTooManyFiles = 0x80010018;
inline constexpr u32 kErrBadAddress = 0x800200D3;
inline constexpr u32 kErrUnsupportedDevice = 0x80020321;
inline constexpr u32 kErrBadDescriptor = 0x80020323;
inline constexpr u32 kErrNoAsyncResult = 0x8002032A;

// The path of a descriptor whose asynchronous close waits to be collected.
inline constexpr const char* kClosingPath = "<closing>";

enum IoFileKind : u32 { kDiscFile = 0, kWholeDisc = 1, kHostFile = 2 };

struct IoFile {
    u32 kind = kDiscFile;
    std::string path; // as the game gave it; "<closing>" after an asynchronous close
    u64 start = 0;    // disc file: byte offset in the image
    u64 length = 0;   // disc file: bytes; whole disc: sectors
    u64 position = 0; // disc file: bytes; whole disc: sectors
    HostFile handle;  // host file only
    bool asyncPending = false;
    s64 asyncResult = 0;
};

struct IoDirEntry {
    std::string name;
    bool isDir = false;
};

// One open directory: ".", ".." and the folder's entries, with a parallel list of sizes.
struct IoDirListing {
    std::vector<IoDirEntry> entries;
    std::vector<u64> sizes;
    u64 next = 0;
};

// The one mounted disc image, shared with boot.
IsoImage& discImage();
// Boot's mount: opens the user's image as the disc (dropping any earlier one).
bool mountDisc(const std::filesystem::path& image, std::string* error = nullptr);

// A descriptor (3 or more) or an error code.
s32 openFile(const std::string& guestPath, u32 flags);
// Bytes read (whole disc: sectors), or an error code.
s64 readFile(u32 fd, u32 guestAddr, u32 len);
// Bytes written, or an error code.
s64 writeFile(u32 fd, u32 guestAddr, u32 len);
// whence 0 from the start, 1 from the position, anything else from the end; the new position
// or an error code.
s64 seekFile(u32 fd, s64 offset, s32 whence);
// Closes the host file and forgets the descriptor with any waiting result; 0 or an error code.
s32 closeFile(u32 fd);
// Hands a parked asynchronous result to the game (as an s64 at resultAddr when non-zero).
s32 waitAsync(u32 fd, u32 resultAddr, bool callbacks);

// The 88-byte PSP stat record at guestAddr; false (nothing written) outside guest memory.
bool fillStat(u32 guestAddr, bool isDir, u64 size);

// The most entries the descriptor table holds at once: open files of the disc and the memory
// stick, asynchronous failures and closes not yet collected. An open past it fails with
// kErrTooManyFiles. A game keeps far fewer open on the console; here each memory-stick file
// holds a host descriptor, and this keeps the game well below the host's limit (1,024 is usual),
// so the log, saves, settings and the crash report always find one.
inline constexpr size_t kMaxOpenFiles = 128;

// The tables. Pointers stay valid until their entry is erased.
IoFile* findFile(u32 fd);
u32 addFile(IoFile file);
void eraseFile(u32 fd);
IoDirListing* findDirectory(u32 fd);
u32 addDirectory(IoDirListing listing);
void eraseDirectory(u32 fd);

} // namespace kt2rt::io

// IoFileMgrForUser: opening, reading, writing, seeking and closing, with the asynchronous
// variants. Every operation completes inside its call; an asynchronous row parks the result on
// the descriptor until sceIoWaitAsync or sceIoPollAsync collects it.

#include <cstring>
#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/io/file_io.h"
#include "runtime/io/io_calls.h"

namespace kt2rt::io {

std::optional<std::string> guestPathArg(u32 address) { return readGuestString(address, 1024); }

bool writeGuestWords(u32 address, std::initializer_list<u32> words) {
    const u32 bytes = static_cast<u32>(words.size() * 4);
    if (clampGuestLength(address, bytes) < bytes) return false;
    u8* p = guestPointer(address);
    for (u32 w : words) {
        std::memcpy(p, &w, 4);
        p += 4;
    }
    return true;
}

namespace {

s64 offsetArg(const PspContext* c) { return static_cast<s64>(hleArg64(c, 2)); }

void park(IoFile* file, s64 result) {
    file->asyncResult = result;
    file->asyncPending = true;
}

void sceIoOpen(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(hleArg(c, 0));
    hleReturn(c, path ? openFile(*path, hleArg(c, 1)) : static_cast<s32>(kErrBadAddress));
}

void sceIoClose(PspContext* c) { hleReturn(c, closeFile(hleArg(c, 0))); }

void sceIoRead(PspContext* c) { hleReturn(c, readFile(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2))); }

void sceIoWrite(PspContext* c) {
    hleReturn(c, writeFile(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2)));
}

void sceIoLseek(PspContext* c) {
    const s64 at = seekFile(hleArg(c, 0), offsetArg(c), hleSignedArg(c, 4));
    hleReturn64(c, static_cast<u64>(at));
}

void sceIoLseek32(PspContext* c) {
    hleReturn(c, seekFile(hleArg(c, 0), hleSignedArg(c, 1), hleSignedArg(c, 2)));
}

void sceIoOpenAsync(PspContext* c) {
    const std::optional<std::string> guestPath = guestPathArg(hleArg(c, 0));
    const std::string path = guestPath.value_or("");
    const s32 fd = guestPath ? openFile(path, hleArg(c, 1)) : static_cast<s32>(kErrBadAddress);
    if (fd >= 0) {
        park(findFile(static_cast<u32>(fd)), fd);
        hleReturn(c, fd);
        return;
    }
    // With no descriptor left there is none to carry the error: the call answers it.
    if (fd == static_cast<s32>(kErrTooManyFiles)) {
        hleReturn(c, fd);
        return;
    }
    // The game learns the error from its wait, so the failure still takes a descriptor.
    IoFile failed;
    failed.path = path;
    park(&failed, fd);
    hleReturn(c, addFile(std::move(failed)));
}

// The three asynchronous transfers: run the operation, park its result.
template <s64 (*operation)(const PspContext*)>
void asyncCall(PspContext* c) {
    if (!findFile(hleArg(c, 0))) {
        hleReturn(c, static_cast<s32>(kErrBadDescriptor));
        return;
    }
    const s64 result = operation(c);
    park(findFile(hleArg(c, 0)), result);
    hleReturn(c, 0);
}

s64 readOperation(const PspContext* c) {
    return readFile(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2));
}

s64 writeOperation(const PspContext* c) {
    return writeFile(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2));
}

s64 seekOperation(const PspContext* c) {
    return seekFile(hleArg(c, 0), offsetArg(c), hleSignedArg(c, 4));
}

void sceIoCloseAsync(PspContext* c) {
    IoFile* file = findFile(hleArg(c, 0));
    if (!file) {
        hleReturn(c, static_cast<s32>(kErrBadDescriptor));
        return;
    }
    // The entry stays, empty, until the wait collects the result (a failed delayed write, as at
    // sceIoClose).
    const bool closed = file->handle.close();
    IoFile closing;
    closing.path = kClosingPath;
    park(&closing, closed ? 0 : static_cast<s32>(kErrIo));
    *file = std::move(closing);
    hleReturn(c, 0);
}

void sceIoWaitAsync(PspContext* c) { hleReturn(c, waitAsync(hleArg(c, 0), hleArg(c, 1), false)); }

void sceIoWaitAsyncCB(PspContext* c) { hleReturn(c, waitAsync(hleArg(c, 0), hleArg(c, 1), true)); }

void sceIoIoctl(PspContext* c) {
    logMessage(kLogDebug, "IO", "ioctl fd=%u cmd=%08x", hleArg(c, 0), hleArg(c, 1));
    hleReturn(c, 0);
}

const HleFunction kFileRows[] = {
    {0x109F50BC, "sceIoOpen", sceIoOpen},
    {0x810C4BC3, "sceIoClose", sceIoClose},
    {0x6A638D83, "sceIoRead", sceIoRead},
    {0x42EC03AC, "sceIoWrite", sceIoWrite},
    {0x27EB27B8, "sceIoLseek", sceIoLseek},
    {0x68963324, "sceIoLseek32", sceIoLseek32},
    {0x89AA9906, "sceIoOpenAsync", sceIoOpenAsync},
    {0xA0B5A7C2, "sceIoReadAsync", asyncCall<readOperation>},
    {0x0FACAB19, "sceIoWriteAsync", asyncCall<writeOperation>},
    {0x71B19E77, "sceIoLseekAsync", asyncCall<seekOperation>},
    {0xFF5940B6, "sceIoCloseAsync", sceIoCloseAsync},
    {0xE23EEC33, "sceIoWaitAsync", sceIoWaitAsync},
    {0x35DBD746, "sceIoWaitAsyncCB", sceIoWaitAsyncCB},
    // Every operation has finished when its call returns: polling is waiting.
    {0x3251EA56, "sceIoPollAsync", sceIoWaitAsync},
    {0xB293727F, "sceIoChangeAsyncPriority", hleReturnZero},
    {0x63632449, "sceIoIoctl", sceIoIoctl},
    {0xB8A740F4, "sceIoChstat", hleReturnZero},
};
HleModule fileModule{"IoFileMgrForUser", kFileRows, std::size(kFileRows), nullptr};
HleRegistration fileRegistration{fileModule};

} // namespace
} // namespace kt2rt::io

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

s64 offsetArg(const PspContext* c) { return static_cast<s64>(u64{c->r[6]} | u64{c->r[7]} << 32); }

void park(IoFile* file, s64 result) {
    file->asyncResult = result;
    file->asyncPending = true;
}

void sceIoOpen(PspContext* c) {
    const std::optional<std::string> path = guestPathArg(c->r[4]);
    setResult(c, path ? openFile(*path, c->r[5]) : static_cast<s32>(kErrBadAddress));
}

void sceIoClose(PspContext* c) { setResult(c, closeFile(c->r[4])); }

void sceIoRead(PspContext* c) { setResult(c, readFile(c->r[4], c->r[5], c->r[6])); }

void sceIoWrite(PspContext* c) { setResult(c, writeFile(c->r[4], c->r[5], c->r[6])); }

void sceIoLseek(PspContext* c) {
    const s64 at = seekFile(c->r[4], offsetArg(c), static_cast<s32>(c->r[8]));
    c->r[2] = static_cast<u32>(at);
    c->r[3] = static_cast<u32>(static_cast<u64>(at) >> 32);
}

void sceIoLseek32(PspContext* c) {
    setResult(c, seekFile(c->r[4], static_cast<s32>(c->r[5]), static_cast<s32>(c->r[6])));
}

void sceIoOpenAsync(PspContext* c) {
    const std::optional<std::string> guestPath = guestPathArg(c->r[4]);
    const std::string path = guestPath.value_or("");
    const s32 fd = guestPath ? openFile(path, c->r[5]) : static_cast<s32>(kErrBadAddress);
    if (fd >= 0) {
        park(findFile(static_cast<u32>(fd)), fd);
        setResult(c, fd);
        return;
    }
    // The game learns the error from its wait, so the failure still takes a descriptor.
    IoFile failed;
    failed.path = path;
    park(&failed, fd);
    setResult(c, addFile(std::move(failed)));
}

// The three asynchronous transfers: run the operation, park its result.
template <s64 (*operation)(const PspContext*)>
void asyncCall(PspContext* c) {
    if (!findFile(c->r[4])) {
        setResult(c, static_cast<s32>(kErrBadDescriptor));
        return;
    }
    const s64 result = operation(c);
    park(findFile(c->r[4]), result);
    setResult(c, 0);
}

s64 readOperation(const PspContext* c) { return readFile(c->r[4], c->r[5], c->r[6]); }
s64 writeOperation(const PspContext* c) { return writeFile(c->r[4], c->r[5], c->r[6]); }
s64 seekOperation(const PspContext* c) {
    return seekFile(c->r[4], offsetArg(c), static_cast<s32>(c->r[8]));
}

void sceIoCloseAsync(PspContext* c) {
    IoFile* file = findFile(c->r[4]);
    if (!file) {
        setResult(c, static_cast<s32>(kErrBadDescriptor));
        return;
    }
    // The entry stays, empty, until the wait collects the result (a failed delayed write, as at
    // sceIoClose).
    const bool closed = file->handle.close();
    IoFile closing;
    closing.path = kClosingPath;
    park(&closing, closed ? 0 : static_cast<s32>(kErrIo));
    *file = std::move(closing);
    setResult(c, 0);
}

void sceIoWaitAsync(PspContext* c) { setResult(c, waitAsync(c->r[4], c->r[5], false)); }

void sceIoWaitAsyncCB(PspContext* c) { setResult(c, waitAsync(c->r[4], c->r[5], true)); }

void sceIoIoctl(PspContext* c) {
    logMessage(kLogDebug, "IO", "ioctl fd=%u cmd=%08x", c->r[4], c->r[5]);
    setResult(c, 0);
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

// The parts of the whole-file replace that are the same on every system.
#include "files/atomic_file.h"

#include <atomic>
#include <string>
#include <system_error>

#include "files/atomic_file_platform.h"
#include "files/temporary_name.h"

namespace {

// Atomic, so a hook can be set on one thread while another is writing. Null, the starting value,
// means no hook.
std::atomic<AtomicWriteHook> gHook{nullptr};
std::atomic<AtomicFaultHook> gFaultHook{nullptr};
// Shared by all threads of the process. The post-increment hands each caller its own serial until
// the counter wraps.
std::atomic<unsigned> gTemporaryCounter{0};

} // namespace

// If the link cannot be resolved, for example because its destination does not exist, canonical
// reports an error and the given path itself is used.
std::filesystem::path atomicReplacedFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

std::filesystem::path atomicTemporaryName(const std::filesystem::path& target,
                                          unsigned long processId) {
    const std::string pid = std::to_string(processId);
    const std::string serial = std::to_string(gTemporaryCounter++);
    std::filesystem::path temporary = target;
    // The += joins text without a separator, so the name stays in the target's folder:
    // kt3recomp.ini with pid 812 and serial 0 becomes kt3recomp.ini.tmp-812-0.
    temporary += makeTemporaryName({"", pid, serial, TemporaryKind::Staging});
    return temporary;
}

bool atomicHookLetsReplace(const std::filesystem::path& temporary) {
    AtomicWriteHook hook = gHook.load();
    return hook == nullptr || hook(temporary);
}

void setAtomicWriteHookForTesting(AtomicWriteHook hook) { gHook.store(hook); }

long atomicInjectedError(AtomicStep step, const std::filesystem::path& path, long noSpace,
                         long io) {
    const AtomicFaultHook hook = gFaultHook.load();
    const AtomicFault fault = hook == nullptr ? AtomicFault::None : hook(step, path);
    return fault == AtomicFault::NoSpace ? noSpace : fault == AtomicFault::Io ? io : 0;
}

void setAtomicFaultHookForTesting(AtomicFaultHook hook) { gFaultHook.store(hook); }

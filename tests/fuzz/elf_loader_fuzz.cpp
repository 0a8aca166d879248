// extractElf and loadPspModule on arbitrary bytes, then the reads a caller makes of the result.
//
// A segment's memory is its file bytes and then zeros up to its memsz: up to all of guest RAM,
// asked for by a few header bytes. Fresh memory costs the sanitizers about a millisecond per
// 64 KiB (a 32 MiB segment some 370 ms), so the zero tails took nearly all the time. Before
// loading, each PT_LOAD's tail is cut to kTailBytes in this copy: the loader runs the same code
// on a shorter run of zeros. Headers that ask for more than guest RAM in all are left alone, for
// the loader to refuse.
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTailBytes = 256;

uint32_t get32(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void shortenZeroTails(std::vector<uint8_t>& elf) {
    if (elf.size() < 52) return;
    const uint32_t phOffset = get32(elf, 28);
    const uint32_t phEntrySize = elf[42] | elf[43] << 8;
    const uint32_t phCount = elf[44] | elf[45] << 8;
    if (phEntrySize < 28) return;
    std::vector<uint64_t> loads;
    uint64_t total = 0;
    for (uint32_t i = 0; i < phCount; ++i) {
        const uint64_t at = uint64_t(phOffset) + uint64_t(i) * phEntrySize;
        if (at + phEntrySize > elf.size()) break;
        if (get32(elf, at) != 1) continue;
        total += get32(elf, at + 20);
        loads.push_back(at);
    }
    if (total > kPspModuleMaxBytes) return;
    for (uint64_t at : loads) {
        const uint32_t fileSize = get32(elf, at + 16), memSize = get32(elf, at + 20);
        if (memSize > fileSize && memSize - fileSize > kTailBytes)
            put32(elf, at + 20, fileSize + kTailBytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<std::uint8_t> elf;
    if (extractElf(bytes, elf) != ExeStatus::NotEncrypted) return 0;
    shortenZeroTails(elf);
    PspModule module;
    std::string error;
    if (!loadPspModule(elf, 0x08804000, module, &error)) return 0;
    for (const PspImportLibrary& lib : module.imports) {
        for (const PspNidAddress& f : lib.functions) module.read32(f.address);
    }
    for (const PspRelocation& r : module.relocations) module.readString(r.value);
    module.read32(module.moduleStart);
    return 0;
}

// extractElf and loadPspModule on arbitrary bytes, then the reads a caller makes of the result.
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<std::uint8_t> elf;
    if (extractElf(bytes, elf) != ExeStatus::NotEncrypted) return 0;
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

// A module of hand-built words at one address, for the tests of the passes over guest code: its
// functions start at the given word indexes, the last one ends at an import stub.
#pragma once

#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"
#include "support/mips_words.h"

#include <cstdint>
#include <vector>

namespace kt3test {

struct WordModule {
    PspModule module;
    kt2l::ModuleAnalysis analysis;

    // 0x200 bytes from base; the stub (library "sceLib", NID 0x11111111) at stub.
    WordModule(std::uint32_t base, const std::vector<std::uint32_t>& words,
               const std::vector<std::uint32_t>& starts, std::uint32_t stub) {
        PspSegment s;
        s.vaddr = base;
        s.fileSize = s.memSize = 0x200;
        s.flags = 5;
        s.data = mips::wordBytes(words);
        s.data.resize(0x200);
        module.segments.push_back(s);
        module.textStart = analysis.textStart = base;
        module.textEnd = analysis.textEnd = stub;
        for (size_t i = 0; i < starts.size(); ++i) {
            const std::uint32_t end = i + 1 < starts.size() ? base + starts[i + 1] * 4 : stub;
            analysis.functions.push_back({base + starts[i] * 4, end, {}, {}});
        }
        analysis.stubs[stub] = {stub, 0x11111111, "sceLib", 0};
    }
};

} // namespace kt3test

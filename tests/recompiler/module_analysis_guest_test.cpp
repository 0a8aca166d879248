// The analysis on guest programs built by clang and ld.lld (tests/recompiler/guest), checked
// against the symbols of the linker's output: function starts, the compiler's jump tables,
// import stubs, and the hand-written corner cases.
#include "recompiler/module_analysis.h"

#include "recompiler/psp_module.h"
#include "support/elf_symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using u32 = std::uint32_t;

constexpr u32 kLoad = 0x08804000;
constexpr uint8_t kFunc = 2;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Guest {
    PspModule module;
    ElfSymbols symbols; // of the link, at address 0
    kt2l::ModuleAnalysis analysis;

    // `file` is the program's file name without the guest folder, e.g. "analysis_c.prx".
    Guest(const std::string& name, const std::string& file) {
        const std::string dir = KT3_GUEST_DIR "/";
        std::string error;
        EXPECT_TRUE(loadPspModule(readBytes(dir + file), kLoad, module, &error)) << error;
        EXPECT_TRUE(readElfSymbols(readBytes(dir + name + ".linked.elf"), symbols, &error))
            << error;
        EXPECT_TRUE(kt2l::analyzeModule(module, analysis, &error)) << error;
    }
    explicit Guest(const std::string& name) : Guest(name, name + ".prx") {}

    u32 at(const std::string& symbol) const { return kLoad + symbols.address(symbol); }
    // Loaded addresses of the function symbols in .text, ascending.
    std::vector<u32> functionSymbols() const {
        const ElfSectionRange* text = symbols.section(".text");
        std::vector<u32> out;
        for (const ElfSymbol& s : symbols.symbols) {
            if (s.type == kFunc && text && s.value >= text->addr &&
                s.value < text->addr + text->size) {
                out.push_back(kLoad + s.value);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<u32> starts() const {
        std::vector<u32> out;
        for (const auto& f : analysis.functions) out.push_back(f.start);
        return out;
    }
};

TEST(ModuleAnalysisGuest, CompiledFunctionsStartAtTheirSymbols) {
    Guest g("analysis_c");
    // Every function is called, exported or pointed to, except one that nothing references.
    std::vector<u32> expected = g.functionSymbols();
    const u32 unreferenced = g.at("unreferenced");
    expected.erase(std::remove(expected.begin(), expected.end(), unreferenced), expected.end());
    EXPECT_EQ(g.starts(), expected);
    const kt2l::FunctionInfo* holder = g.analysis.functionAt(unreferenced);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->start, g.at("exported_sum")); // the function before it

    EXPECT_EQ(g.analysis.functions.back().end, g.module.textEnd);
    EXPECT_EQ(g.analysis.unresolvedJumps, 0u);
    EXPECT_EQ(g.analysis.crossFunctionBranches, 0u);
    EXPECT_TRUE(g.analysis.warnings.empty());
    for (const auto& f : g.analysis.functions)
        EXPECT_TRUE(f.entries.empty()) << std::hex << f.start;
}

// The compiler's tables are the $JTI labels that -Wa,-L keeps; each runs to the next symbol.
TEST(ModuleAnalysisGuest, JumpTablesAreTheCompilersOwn) {
    Guest g("analysis_c");
    const ElfSectionRange* rodata = g.symbols.section(".rodata");
    ASSERT_NE(rodata, nullptr);
    std::vector<u32> rodataSymbols = {rodata->addr + rodata->size};
    for (const ElfSymbol& s : g.symbols.symbols) {
        if (s.value >= rodata->addr && s.value < rodata->addr + rodata->size && s.type != 3) {
            rodataSymbols.push_back(s.value);
        }
    }
    std::sort(rodataSymbols.begin(), rodataSymbols.end());

    size_t tables = 0;
    for (const ElfSymbol& s : g.symbols.symbols) {
        if (s.name.rfind("$JTI", 0) != 0) continue;
        SCOPED_TRACE(s.name);
        ++tables;
        const u32 next = *std::upper_bound(rodataSymbols.begin(), rodataSymbols.end(), s.value);
        const u32 count = (next - s.value) / 4;
        const u32 base = kLoad + s.value;
        auto it = std::find_if(g.analysis.jumpTables.begin(), g.analysis.jumpTables.end(),
                               [&](const auto& entry) { return entry.second.base == base; });
        ASSERT_NE(it, g.analysis.jumpTables.end());
        const kt2l::JumpTable& table = it->second;
        std::vector<u32> words;
        for (u32 i = 0; i < count; ++i) words.push_back(g.module.read32(base + 4 * i));
        EXPECT_EQ(table.targets, words);
        // The bound is the compiler's own: the SLTIU before the jump allows exactly these.
        bool bounded = false;
        for (u32 pc = table.jr - 96; pc < table.jr; pc += 4) {
            u32 w = g.module.read32(pc);
            if (w >> 26 == 11) bounded = (w & 0xFFFF) == count;
        }
        EXPECT_TRUE(bounded);
        const kt2l::FunctionInfo* f = g.analysis.functionAt(table.jr);
        ASSERT_NE(f, nullptr);
        for (u32 t : table.targets) EXPECT_TRUE(f->labels.count(t)) << std::hex << t;
    }
    EXPECT_EQ(tables, 2u);
    EXPECT_EQ(g.analysis.jumpTables.size(), tables);
}

TEST(ModuleAnalysisGuest, ImportStubsAreNumberedInTableOrder) {
    Guest g("analysis_c");
    struct Stub {
        const char* name;
        const char* library;
        u32 nid;
    } stubs[] = {
        {"sceIoOpen", "IoFileMgrForUser", 0x109F50BC},
        {"sceIoRead", "IoFileMgrForUser", 0x6A638D83},
        {"sceIoClose", "IoFileMgrForUser", 0x810C4BC3},
        {"sceKernelExitGame", "LoadExecForUser", 0x05572A5F},
    };
    ASSERT_EQ(g.analysis.stubs.size(), 4u);
    u32 index = 0;
    for (const Stub& s : stubs) {
        SCOPED_TRACE(s.name);
        auto it = g.analysis.stubs.find(g.at(s.name));
        ASSERT_NE(it, g.analysis.stubs.end());
        EXPECT_EQ(it->second.library, s.library);
        EXPECT_EQ(it->second.nid, s.nid);
        EXPECT_EQ(it->second.index, index++);
    }
}

// Without section headers the code range is the whole executable segment, stubs included.
TEST(ModuleAnalysisGuest, StubsInsideTheCodeRangeStayOutOfTheFunctions) {
    Guest g("analysis_c", "analysis_c.nosections.prx");
    const u32 firstStub = g.analysis.stubs.begin()->first;
    ASSERT_GT(g.module.textEnd, firstStub) << "the stubs are not in the code range";
    for (const auto& [address, stub] : g.analysis.stubs) {
        EXPECT_EQ(g.analysis.functionAt(address), nullptr) << stub.nid;
        EXPECT_EQ(g.analysis.functionAt(address + 4), nullptr) << stub.nid;
    }
    const kt2l::FunctionInfo* last = g.analysis.functionAt(firstStub - 4);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->end, firstStub);
    // What the compiler wrote before the stubs is found as with section headers.
    Guest withSections("analysis_c");
    std::vector<u32> before;
    for (u32 s : g.starts()) {
        if (s < firstStub) before.push_back(s);
    }
    EXPECT_EQ(before, withSections.starts());
    // and so are the jump tables, though their data now lies in the code range too
    ASSERT_EQ(g.analysis.jumpTables.size(), withSections.analysis.jumpTables.size());
    for (const auto& [jr, table] : withSections.analysis.jumpTables) {
        ASSERT_EQ(g.analysis.jumpTables.count(jr), 1u);
        EXPECT_EQ(g.analysis.jumpTables.at(jr).targets, table.targets);
    }
}

TEST(ModuleAnalysisGuest, HandWrittenCornerCases) {
    Guest g("analysis_asm");
    const kt2l::ModuleAnalysis& a = g.analysis;
    // A LUI into code is no table base: the one unresolved jump.
    EXPECT_EQ(a.unresolvedJumps, 1u);
    EXPECT_EQ(a.jumpTables.count(g.at("lui_into_code") + 8), 0u);
    // An SLTIU too far back: all six relocated entries, not the four it allows.
    ASSERT_EQ(a.jumpTables.count(g.at("far_jr")), 1u);
    const kt2l::JumpTable& far = a.jumpTables.at(g.at("far_jr"));
    EXPECT_EQ(far.base, g.at("far_table"));
    std::vector<u32> cases;
    for (u32 i = 0; i < 6; ++i) cases.push_back(g.at("far_jr") + 8 + 8 * i);
    EXPECT_EQ(far.targets, cases);
    // A branch into a function only pointed to from data merges it into the one before.
    EXPECT_FALSE(a.isFunctionStart(g.at("weak_fn")));
    ASSERT_NE(a.functionAt(g.at("weak_mid")), nullptr);
    EXPECT_EQ(a.functionAt(g.at("weak_mid"))->start, g.at("jumps_into_weak"));
    EXPECT_TRUE(a.functionAt(g.at("weak_mid"))->labels.count(g.at("weak_mid")));
    // A branch into an exported function makes an entry and a label of it.
    ASSERT_TRUE(a.isFunctionStart(g.at("exported_fn")));
    const kt2l::FunctionInfo* exported = a.functionAt(g.at("exported_fn"));
    EXPECT_EQ(exported->entries, std::vector<u32>{g.at("exported_mid")});
    EXPECT_TRUE(exported->labels.count(g.at("exported_mid")));
    EXPECT_EQ(a.crossFunctionBranches, 1u);
}

TEST(ModuleAnalysisGuest, PassLimit) {
    struct Case {
        const char* program;
        u32 weakStarts;
        bool converged; // else the result of pass 15, which still dropped w1
    } cases[] = {
        {"analysis_passes15", 15, true},
        {"analysis_passes16", 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Guest g(c.program);
        const kt2l::ModuleAnalysis& a = g.analysis;
        std::vector<u32> expected = {g.at("module_start"), g.at("chain_start")};
        if (!c.converged) expected.push_back(g.at("w1"));
        expected.push_back(g.at("chain_end"));
        EXPECT_EQ(g.starts(), expected);
        std::vector<u32> entries;
        for (u32 i = 1; c.converged && i <= c.weakStarts; ++i) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'w');
            entries.push_back(g.at(name));
        }
        EXPECT_EQ(a.functionAt(g.at("chain_start"))->entries, entries);
        EXPECT_EQ(a.crossFunctionBranches, c.converged ? 15u : 16u);
        size_t labels = 0;
        for (const auto& f : a.functions) labels += f.labels.size();
        EXPECT_EQ(labels, c.converged ? 16u : 0u); // the entries and the first branch's target
    }
}

// A program shaped like the usual PSP SDK's output (tests/guest/sdk).
TEST(ModuleAnalysisGuest, SdkStartUpCodeOutsideTextIsAnalysed) {
    Guest g("sdk_start");
    const ElfSectionRange* init = g.symbols.section(".init");
    const ElfSectionRange* text = g.symbols.section(".text");
    const ElfSectionRange* fini = g.symbols.section(".fini");
    ASSERT_TRUE(init && text && fini);
    ASSERT_LT(init->addr + init->size, text->addr) << "no gap between .init and .text";
    ASSERT_EQ(text->addr + text->size, fini->addr);
    // .init apart, .text and .fini as one range; the stubs after them are no code range.
    ASSERT_EQ(g.module.codeRanges.size(), 2u);
    EXPECT_EQ(g.module.codeRanges[0].start, kLoad + init->addr);
    EXPECT_EQ(g.module.codeRanges[0].end, kLoad + init->addr + init->size);
    EXPECT_EQ(g.module.codeRanges[1].start, kLoad + text->addr);
    EXPECT_EQ(g.module.codeRanges[1].end, kLoad + fini->addr + fini->size);
    for (const char* name : {"_init", "_fini", "__do_global_ctors_aux", "__do_global_dtors_aux"}) {
        EXPECT_TRUE(g.analysis.isFunctionStart(g.at(name))) << name;
    }
    // Nothing between the ranges belongs to a function.
    EXPECT_EQ(g.analysis.functionAt(kLoad + init->addr + init->size), nullptr);
    EXPECT_EQ(g.analysis.functionAt(kLoad + text->addr - 4), nullptr);
    EXPECT_EQ(g.analysis.functionAt(g.at("_init"))->end, kLoad + init->addr + init->size);
    EXPECT_EQ(g.analysis.instructionCount, (init->size + text->size + fini->size) / 4);
}

TEST(ModuleAnalysisGuest, SdkPointerJumpsAreNoSwitchesAndASwitchInALoopIsOne) {
    Guest g("sdk_start");
    const kt2l::ModuleAnalysis& a = g.analysis;
    // jr $t9 after lui/lw of a pointer and after lui/addiu of a function: tail calls.
    EXPECT_EQ(a.jumpTables.count(g.at("mbtowc_through_locale") + 8), 0u);
    EXPECT_EQ(a.jumpTables.count(g.at("wctomb_direct") + 20), 0u);
    for (const char* name : {"ascii_mbtowc", "ascii_wctomb", "ascii_mblen"}) {
        EXPECT_TRUE(a.isFunctionStart(g.at(name))) << name;
    }
    // The switch in sum_codes, whose table base is set up before the j into the loop.
    ASSERT_EQ(a.jumpTables.size(), 1u);
    const kt2l::JumpTable& table = a.jumpTables.begin()->second;
    const kt2l::FunctionInfo* f = a.functionAt(table.jr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->start, g.at("sum_codes"));
    EXPECT_EQ(table.targets.size(), 4u);
    for (u32 t : table.targets) EXPECT_TRUE(f->labels.count(t)) << std::hex << t;
    EXPECT_EQ(a.unresolvedJumps, 2u); // the two tail calls through pointers
    EXPECT_TRUE(a.warnings.empty());
}

TEST(ModuleAnalysisGuest, SdkCallsIntoLabelsMakeEntries) {
    Guest g("sdk_start");
    const kt2l::ModuleAnalysis& a = g.analysis;
    // offset_entry is named only by a pointer (and reached by jalr); a branch across it keeps it
    // inside scale_or_offset.
    ASSERT_TRUE(a.isFunctionStart(g.at("scale_or_offset")));
    EXPECT_EQ(a.functionAt(g.at("scale_or_offset"))->entries,
              std::vector<u32>{g.at("offset_entry")});
    // bal to a routine inside its own function.
    ASSERT_TRUE(a.isFunctionStart(g.at("sum_with_helper")));
    EXPECT_EQ(a.functionAt(g.at("sum_with_helper"))->entries,
              std::vector<u32>{g.at("increment_routine")});
}

} // namespace

// The analysis on modules built word by word, for the cases a compiler does not write on
// purpose. Compiled guest programs are in module_analysis_guest_test.cpp.
#include "recompiler/module_analysis.h"

#include "recompiler/psp_module.h"
#include "support/mips_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

using u32 = std::uint32_t;
using namespace mips;
using kt2l::InsnKind;

constexpr u32 kCode = 0x08804000;
constexpr u32 kData = 0x08900000;

// A module with one executable segment at kCode holding `words` and the whole segment as code.
struct TestModule {
    PspModule m;

    explicit TestModule(const std::vector<u32>& words) {
        PspSegment s;
        s.vaddr = kCode;
        s.fileSize = s.memSize = u32(words.size() * 4);
        s.flags = 5;
        for (u32 w : words) {
            for (int i = 0; i < 4; ++i) s.data.push_back(uint8_t(w >> (8 * i)));
        }
        m.segments.push_back(s);
        PspSegment d;
        d.vaddr = kData;
        d.fileSize = d.memSize = 0x1000;
        d.data.resize(0x1000);
        m.segments.push_back(d);
        m.textStart = kCode;
        m.textEnd = kCode + s.memSize;
        m.entry = m.moduleStart = kCode;
    }
    static u32 at(u32 index) { return kCode + index * 4; }
    // A relocated code pointer in data (a function pointer or a table entry).
    void dataPointer(u32 where, u32 value) { m.relocations.push_back({where, value, true}); }
    void hi16(u32 index, u32 value) { m.relocations.push_back({at(index), value, false}); }
    void exportFunction(u32 address) {
        if (m.exports.empty()) m.exports.emplace_back();
        m.exports[0].functions.push_back({0x12345678, address});
    }
    kt2l::ModuleAnalysis analyse() const {
        kt2l::ModuleAnalysis a;
        std::string error;
        EXPECT_TRUE(kt2l::analyzeModule(m, a, &error)) << error;
        return a;
    }
};

std::vector<u32> starts(const kt2l::ModuleAnalysis& a) {
    std::vector<u32> out;
    for (const auto& f : a.functions) out.push_back(f.start);
    return out;
}

TEST(InstructionKind, ClassifiesEveryControlTransfer) {
    struct Case {
        u32 word;
        InsnKind kind;
    } cases[] = {
        {0, InsnKind::Other},
        {beq(1, 2, 0), InsnKind::Branch},
        {bne(1, 2, 0), InsnKind::Branch},
        {iType(6, 1, 0, 0), InsnKind::Branch},       // blez
        {iType(7, 1, 0, 0), InsnKind::Branch},       // bgtz
        {iType(1, 1, 0, 0), InsnKind::Branch},       // bltz
        {iType(1, 1, 1, 0), InsnKind::Branch},       // bgez
        {iType(1, 1, 2, 0), InsnKind::BranchLikely}, // bltzl
        {iType(1, 1, 3, 0), InsnKind::BranchLikely}, // bgezl
        {iType(1, 1, 16, 0), InsnKind::BranchLink},  // bltzal
        {iType(1, 1, 17, 0), InsnKind::BranchLink},  // bgezal
        {iType(1, 1, 18, 0), InsnKind::BranchLinkLikely},
        {iType(1, 1, 19, 0), InsnKind::BranchLinkLikely},
        {iType(1, 1, 4, 0), InsnKind::Other},
        {iType(20, 1, 2, 0), InsnKind::BranchLikely}, // beql
        {iType(23, 1, 0, 0), InsnKind::BranchLikely}, // bgtzl
        {iType(17, 8, 0, 0), InsnKind::Branch},       // bc1f
        {iType(17, 8, 1, 0), InsnKind::Branch},       // bc1t
        {iType(17, 8, 2, 0), InsnKind::BranchLikely}, // bc1fl
        {iType(17, 8, 3, 0), InsnKind::BranchLikely}, // bc1tl
        {iType(18, 8, 1, 0), InsnKind::Branch},       // bvt
        {iType(18, 8, 3, 0), InsnKind::BranchLikely}, // bvtl
        {iType(17, 16, 0, 0), InsnKind::Other},       // add.s
        {j(kCode), InsnKind::Jump},
        {jal(kCode), InsnKind::JumpLink},
        {jr(31), InsnKind::JumpRegister},
        {jr(2), InsnKind::JumpRegister},
        {rType(0, 25, 0, 31, 0, 9), InsnKind::JumpLinkRegister},
        {rType(0, 0, 0, 0, 0, 13), InsnKind::Break},
        {rType(0, 0, 0, 0, 0, 12), InsnKind::Other}, // syscall
        // 0x60000000 and above never transfer control, whatever the low bits say
        {0x60000008, InsnKind::Other},
        {0x7C000009, InsnKind::Other},
        {0xE000000D, InsnKind::Other},
        {0xFFFFFFFF, InsnKind::Other},
        {0x5FFFFFFF, InsnKind::BranchLikely}, // bgtzl, the last word below
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt2l::instructionKind(c.word), c.kind) << std::hex << "word 0x" << c.word;
    }
}

TEST(InstructionKind, JumpTargetKeepsTheRegionOfTheDelaySlot) {
    EXPECT_EQ(kt2l::jumpTarget(0x08804000, 0x0A201040), 0x08804100u);
    EXPECT_EQ(kt2l::jumpTarget(0x0FFFFFFC, 0x08000001), 0x10000004u);
    EXPECT_EQ(kt2l::jumpTarget(0xFFFFFFFC, 0x0BFFFFFF), 0x0FFFFFFCu);
}

// The two instructions before a table jump, then the jump: sltiu at bound, lui with its pair.
std::vector<u32> switchCode(u32 bound, u32 caseCount) {
    // clang-format off
    std::vector<u32> w = {
        sltiu(1, 4, bound), // 0
        beq(1, 0, 0),       // 1 (the default case is not needed here)
        nop(),              // 2
        lui(1, kData >> 16),// 3 paired with the table base
        addu(1, 1, 4),      // 4
        lw(1, 1, 0),        // 5
        jr(1),              // 6
        nop(),              // 7
    };
    // clang-format on
    for (u32 i = 0; i < caseCount; ++i) {
        w.push_back(jr(31));
        w.push_back(nop());
    }
    return w;
}

TEST(ModuleAnalysis, SwitchTablesAreReadFromDataRelocations) {
    struct Case {
        const char* name;
        u32 bound;    // the SLTIU immediate; 0 = no SLTIU in reach
        u32 entries;  // relocated table words
        u32 farSltiu; // words of padding between the SLTIU and the LUI
        bool luiIntoCode;
        size_t expectedTargets;
        std::uint64_t unresolved;
        size_t functions; // pointers that no table reads are weak starts
    } cases[] = {
        {"bounded by sltiu", 3, 5, 0, false, 3, 0, 3},
        {"sltiu out of reach reads until the chain ends", 3, 5, 22, false, 5, 0, 1},
        {"lui into code is no table base", 3, 5, 0, true, 0, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> w = switchCode(c.bound, 5);
        w.insert(w.begin() + 1, c.farSltiu, nop());
        const u32 lui = 3 + c.farSltiu, jrAt = 6 + c.farSltiu, body = 8 + c.farSltiu;
        TestModule t(w);
        t.hi16(lui, c.luiIntoCode ? TestModule::at(body) : kData);
        for (u32 i = 0; i < c.entries; ++i)
            t.dataPointer(kData + 4 * i, TestModule::at(body + 2 * i));
        // the chain ends at a pointer that leaves the code
        t.dataPointer(kData + 4 * c.entries, kData);
        kt2l::ModuleAnalysis a = t.analyse();
        EXPECT_EQ(a.unresolvedJumps, c.unresolved);
        EXPECT_EQ(a.functions.size(), c.functions);
        if (c.expectedTargets == 0) {
            EXPECT_TRUE(a.jumpTables.empty());
            continue;
        }
        ASSERT_EQ(a.jumpTables.count(TestModule::at(jrAt)), 1u);
        const kt2l::JumpTable& table = a.jumpTables.at(TestModule::at(jrAt));
        EXPECT_EQ(table.base, kData);
        ASSERT_EQ(table.targets.size(), c.expectedTargets);
        for (u32 i = 0; i < c.expectedTargets; ++i)
            EXPECT_EQ(table.targets[i], TestModule::at(body + 2 * i));
        // Table targets are relocated pointers too, but they stay labels of the switch.
        EXPECT_EQ(a.functions[0].start, kCode);
        for (u32 target : table.targets) EXPECT_TRUE(a.functions[0].labels.count(target));
        EXPECT_EQ(a.jumpTableTargets.size(), c.expectedTargets);
        EXPECT_TRUE(a.warnings.empty());
    }
}

// Without a .text section the read-only data lies in the code range; a table there still shows
// by its relocated words.
TEST(ModuleAnalysis, TableInsideTheCodeRangeIsFoundByItsRelocatedWords) {
    std::vector<u32> w = switchCode(3, 3);
    const u32 table = u32(w.size());
    w.resize(w.size() + 3, 0);
    TestModule t(w);
    t.hi16(3, TestModule::at(table));
    for (u32 i = 0; i < 3; ++i) t.dataPointer(TestModule::at(table + i), TestModule::at(8 + 2 * i));
    kt2l::ModuleAnalysis a = t.analyse();
    EXPECT_EQ(a.unresolvedJumps, 0u);
    ASSERT_EQ(a.jumpTables.count(TestModule::at(6)), 1u);
    EXPECT_EQ(a.jumpTables.at(TestModule::at(6)).targets,
              (std::vector<u32>{TestModule::at(8), TestModule::at(10), TestModule::at(12)}));
}

TEST(ModuleAnalysis, JumpThroughRaIsNeverATable) {
    std::vector<u32> w = {lui(1, kData >> 16), addu(1, 1, 4), jr(31), nop(), nop()};
    TestModule t(w);
    t.hi16(0, kData);
    t.dataPointer(kData, TestModule::at(4));
    kt2l::ModuleAnalysis a = t.analyse();
    EXPECT_TRUE(a.jumpTables.empty());
    EXPECT_EQ(a.unresolvedJumps, 0u);
}

// Cases at words 8, 10 and 12; a JAL makes 12 a strong start, so case 12 lies outside the switch.
// Only the leading targets inside the function stay, in table order; the others inside it become
// entries, which the indirect jump then finds.
TEST(ModuleAnalysis, TableRunningPastItsFunctionIsCutWithAWarning) {
    struct Case {
        std::vector<u32> order; // word index of each table entry
        bool splitAt12;
        std::vector<u32> kept;
        const char* warning;
    } cases[] = {
        {{8, 10, 12}, true, {8, 10}, "jump table at 08900000 (jr 08804018) truncated 3 -> 2"},
        {{8, 12, 10}, true, {8}, "jump table at 08900000 (jr 08804018) truncated 3 -> 1"},
        {{12, 8, 10}, true, {}, "jump table at 08900000 (jr 08804018) truncated 3 -> 0"},
        {{8, 10, 12}, false, {8, 10, 12}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept.size());
        std::vector<u32> w = switchCode(3, 3);
        w.push_back(c.splitAt12 ? jal(TestModule::at(12)) : nop());
        w.push_back(nop());
        TestModule t(w);
        t.hi16(3, kData);
        for (u32 i = 0; i < 3; ++i) t.dataPointer(kData + 4 * i, TestModule::at(c.order[i]));
        kt2l::ModuleAnalysis a = t.analyse();
        std::vector<u32> kept;
        for (u32 i : c.kept) kept.push_back(TestModule::at(i));
        ASSERT_EQ(a.jumpTables.count(TestModule::at(6)), 1u);
        EXPECT_EQ(a.jumpTables.at(TestModule::at(6)).targets, kept);
        EXPECT_EQ(a.jumpTableTargets.size(), 3u); // as first found
        std::vector<u32> cut;
        for (u32 i : {8u, 10u}) {
            if (std::find(kept.begin(), kept.end(), TestModule::at(i)) == kept.end())
                cut.push_back(TestModule::at(i));
        }
        EXPECT_EQ(a.functions[0].entries, cut);
        std::set<u32> labels(kept.begin(), kept.end());
        labels.insert(cut.begin(), cut.end());
        labels.insert(TestModule::at(2)); // the default branch of switchCode
        EXPECT_EQ(a.functions[0].labels, labels);
        std::vector<std::string> warnings;
        if (c.warning) warnings.push_back(c.warning);
        EXPECT_EQ(a.warnings, warnings);
    }
}

// Branches between functions: which starts survive, which become entries.
TEST(ModuleAnalysis, BranchesIntoFunctionsDropWeakStartsAndMakeEntriesOfStrongOnes) {
    // 0: beq zero, zero, +target   1: nop   2..5: a second function   6..7: a third
    struct Case {
        const char* name;
        bool secondIsStrong; // exported, else only a relocated pointer
        u32 target;          // word index the branch at 0 leads to
        std::vector<u32> starts;
        std::vector<u32> entries; // of the second function
        std::set<u32> firstLabels;
        std::vector<u32> firstEntries;
        std::uint64_t crossBranches;
    } cases[] = {
        // The pointer to the dropped start may still be called: it becomes an entry.
        {"weak start merges into the function before it", false, 4, {0, 6}, {}, {2, 4}, {2}, 0},
        {"strong start gets an entry and a label", true, 4, {0, 2, 6}, {4}, {}, {}, 1},
        {"a branch to a start is a call of nothing", false, 2, {0, 2, 6}, {}, {}, {}, 0},
        {"a branch inside its own function is a label", false, 1, {0, 2, 6}, {}, {1}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> w(8, nop());
        w[0] = beq(0, 0, c.target - 1);
        w[3] = jr(31);
        w[7] = jr(31);
        TestModule t(w);
        if (c.secondIsStrong) {
            t.exportFunction(TestModule::at(2));
        } else {
            t.dataPointer(kData, TestModule::at(2));
        }
        t.exportFunction(TestModule::at(6));
        kt2l::ModuleAnalysis a = t.analyse();
        std::vector<u32> expected;
        for (u32 i : c.starts) expected.push_back(TestModule::at(i));
        EXPECT_EQ(starts(a), expected);
        std::set<u32> labels;
        for (u32 i : c.firstLabels) labels.insert(TestModule::at(i));
        EXPECT_EQ(a.functions[0].labels, labels);
        std::vector<u32> firstEntries;
        for (u32 i : c.firstEntries) firstEntries.push_back(TestModule::at(i));
        EXPECT_EQ(a.functions[0].entries, firstEntries);
        if (a.functions.size() == 3) {
            std::vector<u32> entries;
            for (u32 i : c.entries) entries.push_back(TestModule::at(i));
            EXPECT_EQ(a.functions[1].entries, entries);
            for (u32 e : entries) EXPECT_TRUE(a.functions[1].labels.count(e));
        }
        EXPECT_EQ(a.crossFunctionBranches, c.crossBranches);
        EXPECT_EQ(a.functions.back().end, t.m.textEnd);
    }
}

// A call by BAL-like branches lands on a function entry wherever it leads; a BAL to the word after
// its delay slot only reads the pc.
TEST(ModuleAnalysis, BranchLinkTargetsAreEntries) {
    struct Case {
        const char* name;
        u32 target;               // of the bal at 0
        bool weakSecond;          // the function at 6 has only a relocated pointer
        std::vector<u32> entries; // of the function holding the target
    } cases[] = {
        {"inside its own function", 3, false, {3}},
        {"the word after the delay slot", 2, false, {}},
        {"inside a function with a weak start, which stays", 7, true, {7}},
        {"a function start", 6, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> w = {
            regimm(0, 17, c.target - 1), nop(), nop(), nop(), jr(31), nop(), jr(31), nop()};
        TestModule t(w);
        if (c.weakSecond) {
            t.dataPointer(kData, TestModule::at(6));
        } else {
            t.exportFunction(TestModule::at(6));
        }
        kt2l::ModuleAnalysis a = t.analyse();
        EXPECT_EQ(starts(a), (std::vector<u32>{TestModule::at(0), TestModule::at(6)}));
        std::vector<u32> entries;
        for (u32 i : c.entries) entries.push_back(TestModule::at(i));
        EXPECT_EQ(a.functionAt(TestModule::at(c.target))->entries, entries);
        for (u32 e : entries) EXPECT_TRUE(a.functionAt(e)->labels.count(e));
    }
}

// Weak starts w1..wn of two words each that fall one per pass: a branch in the first function
// leads into wn's middle, and the exported function at the end branches to every wi, which lies
// in the middle of the function before it once wi has been dropped.
TEST(ModuleAnalysis, PassLimit) {
    struct Case {
        u32 weakStarts;
        size_t functions;
        std::uint64_t crossBranches;
        size_t entriesOfFirst;
        // clang-format off
    } cases[] = {
        {15, 2, 15, 15},  // the last drop happens in pass 14; pass 15 makes entries
        {16, 3, 16, 0},   // pass 15 still drops w1: that pass's result, without entries
        {20, 7, 16, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weakStarts);
        const u32 n = c.weakStarts;
        const u32 x = 2 + 2 * n; // the exported function
        std::vector<u32> w(x + 2 * n + 2, nop());
        w[0] = beq(0, 0, 2 * n); // to the second word of wn
        for (u32 i = 1; i <= n; ++i) {
            const u32 from = x + 2 * (i - 1);
            w[from] = beq(0, 0, 2 * i - from - 1);
        }
        TestModule t(w);
        for (u32 i = 1; i <= n; ++i) t.dataPointer(kData + 4 * i, TestModule::at(2 * i));
        t.exportFunction(TestModule::at(x));
        kt2l::ModuleAnalysis a = t.analyse();
        EXPECT_EQ(a.functions.size(), c.functions);
        EXPECT_EQ(a.crossFunctionBranches, c.crossBranches);
        EXPECT_EQ(a.functions[0].entries.size(), c.entriesOfFirst);
        for (size_t i = 1; i < a.functions.size(); ++i) EXPECT_TRUE(a.functions[i].entries.empty());
        if (c.entriesOfFirst == 0) {
            // the cross-function targets of the last pass get no labels
            for (const auto& f : a.functions) {
                EXPECT_TRUE(f.labels.empty()) << std::hex << f.start;
            }
        }
        EXPECT_EQ(a.functions.back().start, TestModule::at(x));
    }
}

TEST(ModuleAnalysis, ImportStubsInsideTheCodeRangeBelongToNoFunction) {
    // No .text section: the code range takes the stubs at words 4-7 and the code after them.
    std::vector<u32> w = {jal(TestModule::at(4)),
                          nop(),
                          j(TestModule::at(6)),
                          nop(),
                          jr(31),
                          nop(),
                          jr(31),
                          nop(),
                          jr(31),
                          nop()};
    TestModule t(w);
    PspImportLibrary io;
    io.name = "IoFileMgrForUser";
    io.functions = {{0x109F50BC, TestModule::at(4)}};
    PspImportLibrary kernel;
    kernel.name = "ThreadManForUser";
    kernel.functions = {{0xAAAAAAAA, TestModule::at(6)}, {0x278C0DF5, TestModule::at(6)}};
    t.m.imports = {io, kernel};
    t.dataPointer(kData, TestModule::at(6)); // a pointer to an import is no function either
    kt2l::ModuleAnalysis a = t.analyse();

    ASSERT_EQ(a.functions.size(), 2u);
    EXPECT_EQ(a.functions[0].start, kCode);
    EXPECT_EQ(a.functions[0].end, TestModule::at(4));
    EXPECT_EQ(a.functions[1].start, TestModule::at(8));
    EXPECT_EQ(a.functions[1].end, t.m.textEnd);
    EXPECT_EQ(a.functionAt(TestModule::at(5)), nullptr);
    EXPECT_FALSE(a.isFunctionStart(TestModule::at(4)));
    EXPECT_EQ(a.crossFunctionBranches, 0u); // the J to a stub is a tail call

    ASSERT_EQ(a.stubs.size(), 2u);
    const kt2l::ImportStub& first = a.stubs.at(TestModule::at(4));
    EXPECT_EQ(first.library, "IoFileMgrForUser");
    EXPECT_EQ(first.nid, 0x109F50BCu);
    EXPECT_EQ(first.index, 0u);
    // Of two imports at one stub the later one stays, with its own number.
    const kt2l::ImportStub& second = a.stubs.at(TestModule::at(6));
    EXPECT_EQ(second.nid, 0x278C0DF5u);
    EXPECT_EQ(second.index, 2u);
}

TEST(ModuleAnalysis, FunctionLookupAtTheEdges) {
    std::vector<u32> w = {nop(), jr(31), nop(), nop(), jr(31), nop()};
    TestModule t(w);
    t.exportFunction(TestModule::at(3));
    kt2l::ModuleAnalysis a = t.analyse();
    EXPECT_EQ(a.instructionCount, 6u);
    EXPECT_EQ(a.functionAt(kCode - 4), nullptr);
    EXPECT_EQ(a.functionAt(t.m.textEnd), nullptr);
    ASSERT_NE(a.functionAt(TestModule::at(2)), nullptr);
    EXPECT_EQ(a.functionAt(TestModule::at(2))->start, kCode);
    EXPECT_EQ(a.functionAt(TestModule::at(5))->start, TestModule::at(3));
    EXPECT_TRUE(a.isFunctionStart(TestModule::at(3)));
    EXPECT_FALSE(a.isFunctionStart(TestModule::at(4)));
}

TEST(ModuleAnalysis, ModulesWithoutUsableCodeAreRefused) {
    struct Case {
        const char* name;
        u32 textStart, textEnd;
        const char* error;
    } cases[] = {
        {"no code (as the loader leaves it)", 0xFFFFFFFF, 0, "module has no code"},
        {"empty range", kCode, kCode, "module has no code"},
        {"misaligned", kCode + 2, kCode + 16, "code is not word-aligned"},
        {"beyond the segments", kCode, 0x09800000, "code lies outside the module's segments"},
        {"before the segments", 0x08000000, kCode + 8, "code lies outside the module's segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModule t(std::vector<u32>(8, nop()));
        t.m.textStart = c.textStart;
        t.m.textEnd = c.textEnd;
        kt2l::ModuleAnalysis a;
        a.warnings.push_back("left over");
        std::string error;
        EXPECT_FALSE(kt2l::analyzeModule(t.m, a, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(a.functions.empty());
        EXPECT_TRUE(a.warnings.empty());
    }
}

// Damaged or hostile modules: random words full of branches and jumps, relocations and stubs
// pointing anywhere (unaligned, past the end, into the middle of the code), an unaligned end.
// Whatever comes in, the plan keeps its shape.
TEST(ModuleAnalysis, AnyInputGivesAWellFormedPlan) {
    std::mt19937 rng(5);
    auto any = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const u32 n = any(1, 300);
        std::vector<u32> w(n);
        const u32 kinds[] = {0x10000000, 0x04000000, 0x08000000, 0x0C000000, 0x00000008,
                             0x3C000000, 0x2C000000, 0x45000000, 0x50000000, 0x00000000};
        for (u32& word : w) word = kinds[any(0, 9)] | any(0, 0x03FFFFFF);
        // near addresses: in the code, around it, and wild
        auto address = [&]() {
            switch (any(0, 3)) {
            case 0:
                return kCode + any(0, n * 4 + 8);
            case 1:
                return TestModule::at(any(0, n));
            case 2:
                return kData + 4 * any(0, 16);
            default:
                return any(0, 0xFFFFFFFF);
            }
        };
        for (u32& word : w) {
            if (any(0, 3) == 0) word = (word & 0xFC000000) | ((address() >> 2) & 0x03FFFFFF);
        }
        TestModule t(w);
        if (any(0, 1)) t.m.textEnd -= any(0, 3) % (n * 4);
        for (u32 i = any(0, 40); i > 0; --i) {
            t.m.relocations.push_back(
                {any(0, 1) ? TestModule::at(any(0, n)) : address(), address(), any(0, 1) == 1});
        }
        PspImportLibrary lib;
        lib.name = "Lib";
        for (u32 i = any(0, 6); i > 0; --i)
            lib.functions.push_back({i, any(0, 1) ? address() : 0xFFFFFFFC});
        t.m.imports.push_back(lib);
        for (u32 i = any(0, 4); i > 0; --i) t.exportFunction(address());
        t.m.entry = address();

        kt2l::ModuleAnalysis a;
        std::string error;
        ASSERT_TRUE(kt2l::analyzeModule(t.m, a, &error)) << error;
        auto stubWord = [&](u32 x) {
            for (const auto& [s, stub] : a.stubs) {
                if (x >= (s & ~3u) && std::uint64_t(x) < std::uint64_t(s) + 8)
                    return true; // the words it touches
            }
            return false;
        };
        u32 expected = kCode;
        for (const auto& f : a.functions) {
            while (expected < f.start && stubWord(expected)) expected += 4;
            EXPECT_EQ(f.start, expected) << "functions and stubs leave no gap";
            EXPECT_LT(f.start, f.end);
            EXPECT_LE(f.end, t.m.textEnd);
            EXPECT_FALSE(stubWord(f.start));
            for (u32 l : f.labels) EXPECT_TRUE(l >= f.start && l < f.end);
            for (u32 e : f.entries) EXPECT_TRUE(f.labels.count(e));
            expected = f.end;
        }
        while (expected < t.m.textEnd && stubWord(expected)) expected += 4;
        EXPECT_GE(expected, t.m.textEnd) << "the plan covers the code";
        for (const auto& [jr, table] : a.jumpTables) {
            const kt2l::FunctionInfo* f = a.functionAt(jr);
            ASSERT_NE(f, nullptr);
            for (u32 target : table.targets) EXPECT_TRUE(f->labels.count(target));
        }
    }
}

} // namespace

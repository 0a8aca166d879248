// Where the functions of a loaded module start and end, which addresses inside them are jumped
// to, which indirect jumps are switch tables and which addresses are import stubs: the plan that
// the emitter turns into one C function per guest function.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct PspModule;

namespace kt2l {

enum class InsnKind : int {
    Other = 0,
    Branch = 1,
    BranchLikely = 2,
    BranchLink = 3,
    BranchLinkLikely = 4,
    Jump = 5,
    JumpLink = 6,
    JumpRegister = 7,
    JumpLinkRegister = 8,
    Break = 9,
};

// The control-transfer class of a word; every word of 0x60000000 and above is Other.
InsnKind instructionKind(std::uint32_t word);

// Target of a J or JAL at pc: the region of pc + 4 with the word's 26-bit index.
std::uint32_t jumpTarget(std::uint32_t pc, std::uint32_t word);

struct FunctionInfo {
    std::uint32_t start = 0;
    std::uint32_t end = 0;              // exclusive
    std::set<std::uint32_t> labels;     // addresses inside that are jumped to
    // Addresses inside that other functions branch to, or that are called or named as code
    // (and so may be reached through the function table), ascending.
    std::vector<std::uint32_t> entries;
};

struct JumpTable {
    std::uint32_t jr = 0;   // address of the indirect jump
    std::uint32_t base = 0; // address of the table in data
    std::vector<std::uint32_t> targets; // in table order; may repeat
};

struct ImportStub {
    std::uint32_t stub = 0;
    std::uint32_t nid = 0;
    std::string library;
    std::uint32_t index = 0; // over all function imports of the module, from 0
};

struct ModuleAnalysis {
    std::uint32_t textStart = 0;
    std::uint32_t textEnd = 0;
    // Ascending and consecutive over the code range, except that import stubs lying inside it
    // and the gaps between the module's code ranges belong to no function.
    std::vector<FunctionInfo> functions;
    std::map<std::uint32_t, ImportStub> stubs;
    std::map<std::uint32_t, JumpTable> jumpTables; // by address of the indirect jump
    std::set<std::uint32_t> jumpTableTargets;      // every target as first found, before cutting
    std::uint64_t instructionCount = 0;
    std::uint64_t unresolvedJumps = 0;
    std::uint64_t crossFunctionBranches = 0;
    std::vector<std::string> warnings;

    // The function holding address, or null.
    const FunctionInfo* functionAt(std::uint32_t address) const;
    bool isFunctionStart(std::uint32_t address) const;
};

// Fills analysis from module. Refuses (false, with a short text in error) a module whose code
// range is empty or not word-aligned.
bool analyzeModule(const PspModule& module, ModuleAnalysis& analysis, std::string* error = nullptr);

} // namespace kt2l

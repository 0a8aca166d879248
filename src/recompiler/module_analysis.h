// Where the functions of a loaded module start and end, which addresses inside them are jumped
// to, which indirect jumps are switch tables and which addresses are import stubs: the plan that
// the emitter turns into one C function per guest function.
#pragma once

#include "recompiler/int_types.h"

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
InsnKind instructionKind(u32 word);

// Target of a J or JAL at pc: the region of pc + 4 with the word's 26-bit index.
u32 jumpTarget(u32 pc, u32 word);

struct FunctionInfo {
    u32 start = 0;
    u32 end = 0;          // exclusive
    std::set<u32> labels; // addresses inside that are jumped to
    // Addresses inside that other functions branch to, or that are called or named as code
    // (and so may be reached through the function table), ascending.
    std::vector<u32> entries;
};

struct JumpTable {
    u32 jr = 0;               // address of the indirect jump
    u32 base = 0;             // address of the table in data
    std::vector<u32> targets; // in table order; may repeat
};

struct ImportStub {
    u32 stub = 0;
    u32 nid = 0;
    std::string library;
    u32 index = 0; // over all function imports of the module, from 0
};

struct ModuleAnalysis {
    u32 textStart = 0;
    u32 textEnd = 0;
    // Ascending and consecutive over the code range, except that import stubs lying inside it
    // and the gaps between the module's code ranges belong to no function.
    std::vector<FunctionInfo> functions;
    std::map<u32, ImportStub> stubs;
    std::map<u32, JumpTable> jumpTables; // by address of the indirect jump
    std::set<u32> jumpTableTargets;      // every target as first found, before cutting
    u64 instructionCount = 0;
    u64 unresolvedJumps = 0;
    u64 crossFunctionBranches = 0;
    std::vector<std::string> warnings;

    // The function holding address, or null.
    const FunctionInfo* functionAt(u32 address) const;
    bool isFunctionStart(u32 address) const;
};

// Fills analysis from module. Refuses (false, with a short text in error) a module whose code
// range is empty or not word-aligned.
bool analyzeModule(const PspModule& module, ModuleAnalysis& analysis, std::string* error = nullptr);

} // namespace kt2l

// Function and jump-table analysis.
//
// Every guest function becomes one C function, and C cannot jump into the middle of another
// function, so the analysis must find starts such that no function is entered in its middle by a
// branch. It starts from what the module says for certain (entry points, exports, JAL targets:
// the "strong" starts) plus every relocated pointer into code (weak: it may be a function
// pointer or just a label). Then it cuts the code into functions at those starts and looks at
// every branch. A branch into the middle of a function with a weak start means that start was a
// label, not a function: it is dropped and the code merges into the function before it. This
// repeats (at most 16 passes) until nothing is dropped; branches into the middle of a function
// with a strong start become that function's entries.
//
// Switch statements: a JR through a register other than ra that is loaded from an indexed table
// (lw from an addu of the index and a LUI whose HI16/LO16 pair addresses data: not code, unless a
// relocated data word lies there), all within 24 words before it, reads a table of relocated code
// pointers there, bounded by an SLTIU when one is found. A JR through a pointer loaded with a lone
// LUI/LW or LUI/ADDIU is no switch but a tail call through a function pointer. The scan goes on
// past a J: a switch in a loop often has its table base set up before the J into the loop.
//
// Import stubs inside the code range (a module without a .text section takes its whole
// executable segment as code) belong to no function: the writer defines each stub itself. The
// code range may have gaps (.init, .text and .fini apart): they belong to no function either.
//
// Whatever is named as code (relocated pointers, LUI pairs, BAL targets) may be called or jumped
// to through the function table at run time, so an address of those that does not end up as a
// function start becomes an entry of the function holding it, unless a switch reaches it.
//
// Words are read once into an array; relocations are sorted by address, so every lookup is a
// binary search and a pass costs O(branches x log functions).
#include "recompiler/module_analysis.h"

#include "recompiler/psp_module.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kt2l {
namespace {

constexpr int kPasses = 16;
constexpr u32 kTableScanWords = 24;
constexpr u32 kUnboundedTableLimit = 4096;

constexpr InsnKind kByOpcode[24] = {
    InsnKind::Other,        InsnKind::Other,        InsnKind::Jump,         InsnKind::JumpLink,
    InsnKind::Branch,       InsnKind::Branch,       InsnKind::Branch,       InsnKind::Branch,
    InsnKind::Other,        InsnKind::Other,        InsnKind::Other,        InsnKind::Other,
    InsnKind::Other,        InsnKind::Other,        InsnKind::Other,        InsnKind::Other,
    InsnKind::Other,        InsnKind::Other,        InsnKind::Other,        InsnKind::Other,
    InsnKind::BranchLikely, InsnKind::BranchLikely, InsnKind::BranchLikely, InsnKind::BranchLikely,
};

// REGIMM by rt: 0-3 conditional, 16-19 and link.
constexpr InsnKind kRegimm[32] = {
    InsnKind::Branch,
    InsnKind::Branch,
    InsnKind::BranchLikely,
    InsnKind::BranchLikely,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::BranchLink,
    InsnKind::BranchLink,
    InsnKind::BranchLinkLikely,
    InsnKind::BranchLinkLikely,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
    InsnKind::Other,
};

u32 opcodeOf(u32 w) { return w >> 26; }
u32 rsOf(u32 w) { return (w >> 21) & 31; }
u32 rtOf(u32 w) { return (w >> 16) & 31; }
u32 rdOf(u32 w) { return (w >> 11) & 31; }
u32 branchTarget(u32 pc, u32 w) {
    return pc + 4 + static_cast<u32>(static_cast<s16>(w & 0xFFFF)) * 4;
}

// Relocation records by address; of several records for one address the last one counts.
class AddressMap {
public:
    void add(u32 address, u32 value) { entries_.emplace_back(address, value); }
    void seal() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<u32, u32>> unique;
        unique.reserve(entries_.size());
        for (const auto& e : entries_) {
            if (!unique.empty() && unique.back().first == e.first) {
                unique.back().second = e.second;
            } else {
                unique.push_back(e);
            }
        }
        entries_ = std::move(unique);
    }
    // Index of the entry at address, or size() when there is none.
    size_t find(u32 address) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), address,
                                   [](const auto& e, u32 a) { return e.first < a; });
        if (it == entries_.end() || it->first != address) return entries_.size();
        return static_cast<size_t>(it - entries_.begin());
    }
    size_t size() const { return entries_.size(); }
    const std::pair<u32, u32>& operator[](size_t i) const { return entries_[i]; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<u32, u32>> entries_;
};

// A branch-like reference: the word at pc leads to target.
struct Ref {
    u32 pc;
    u32 target;
};

// (index of a function, address) pairs gathered during a pass.
using Marks = std::vector<std::pair<size_t, u32>>;

class Analyzer {
public:
    Analyzer(const PspModule& module, ModuleAnalysis& out) : module_(module), out_(out) {}

    bool run(std::string* error);

private:
    bool checkRange(std::string* error) const;
    void readRanges();
    void readStubs();
    void readWords();
    void readRelocations();
    void findJumpTables();
    void collectStarts();
    bool runPasses(); // true when a pass dropped nothing
    void buildFunctions();
    void cutJumpTables();
    void classify(size_t from, u32 target, Marks& labels, Marks& cross);
    void finish(Marks& labels, Marks* cross);
    void addNamedEntries();

    bool isCode(u32 a) const {
        return a >= start_ && a < end_ && (a & 3) == 0 && codeWord_[slot(a)];
    }
    // A LUI that addresses code loads a code pointer, not a table; but without a .text section
    // the code range also holds the read-only data, where a table shows by its relocated words.
    bool isTableBase(u32 a) const { return !isCode(a) || data_.find(a) != data_.size(); }
    size_t slot(u32 a) const { return (a - start_) / 4; }
    // A code address that can start a function.
    bool startable(u32 a) const { return isCode(a) && !stubWord_[slot(a)]; }
    // Index of the function holding a, or npos.
    size_t functionIndex(u32 a) const;

    static constexpr size_t npos = static_cast<size_t>(-1);

    const PspModule& module_;
    ModuleAnalysis& out_;
    u32 start_ = 0;
    u32 end_ = 0;
    std::vector<u32> words_;     // the code range, [start_, end_) rounded up to whole words
    std::vector<bool> codeWord_; // per word: inside one of the code ranges
    std::vector<bool> stubWord_; // per word: part of an import stub
    std::vector<bool> strong_;   // per word: a strong start
    std::vector<std::pair<u32, u32>> ranges_;     // the code ranges, ascending
    std::vector<std::pair<u32, u32>> stubRanges_; // merged [begin, end) of the stubs in code
    std::vector<std::pair<u32, u32>> holes_;      // stubs and gaps between ranges, merged
    AddressMap code_;
    AddressMap data_;
    std::map<u32, JumpTable> foundTables_;
    std::vector<u32> candidates_; // ascending
    std::vector<Ref> refs_;       // every branch and J target, by ascending pc
    std::vector<u32> calls_;      // every BAL-like call target
};

bool Analyzer::checkRange(std::string* error) const {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (module_.textStart >= module_.textEnd) return fail("module has no code");
    if (module_.textStart & 3) return fail("code is not word-aligned");
    // The range comes from headers; it must be backed by the module's own memory, so that a
    // damaged header cannot make the analysis walk gigabytes of nothing.
    u64 mapped = 0;
    bool startMapped = false;
    bool endMapped = false;
    for (const PspSegment& s : module_.segments) {
        u64 lo = s.vaddr;
        u64 hi = lo + s.memSize;
        mapped += s.memSize;
        startMapped |= module_.textStart >= lo && module_.textStart < hi;
        endMapped |= module_.textEnd > lo && module_.textEnd <= hi;
    }
    if (!startMapped || !endMapped || u64(module_.textEnd - module_.textStart) > mapped) {
        return fail("code lies outside the module's segments");
    }
    return true;
}

bool Analyzer::run(std::string* error) {
    out_ = ModuleAnalysis{};
    if (!checkRange(error)) return false;
    start_ = out_.textStart = module_.textStart;
    end_ = out_.textEnd = module_.textEnd;
    readRanges();
    readStubs();
    readRelocations();
    readWords();
    findJumpTables();
    collectStarts();
    // A result cut off by the pass limit is still dropping starts: it gets no entries at all.
    if (runPasses()) addNamedEntries();
    return true;
}

void Analyzer::readRanges() {
    for (const PspCodeRange& r : module_.codeRanges) {
        u32 lo = std::max(r.start, start_);
        u32 hi = std::min(r.end, end_);
        if (lo >= hi) continue;
        if (!ranges_.empty() && lo <= ranges_.back().second) {
            ranges_.back().second = std::max(ranges_.back().second, hi);
        } else {
            ranges_.emplace_back(lo, hi);
        }
    }
    if (ranges_.empty()) ranges_.emplace_back(start_, end_);
    u64 words = 0;
    for (const auto& [lo, hi] : ranges_) words += (u64(hi) - lo) / 4;
    out_.instructionCount = words;
}

void Analyzer::readStubs() {
    u32 index = 0;
    for (const PspImportLibrary& lib : module_.imports) {
        for (const PspNidAddress& f : lib.functions) {
            out_.stubs[f.address] = ImportStub{f.address, f.nid, lib.name, index++};
        }
    }
    // Stubs are two words each; those inside the code range are cut out of it.
    for (const auto& [address, stub] : out_.stubs) {
        u64 lo = std::max<u64>(address & ~3u, start_);
        u64 hi = std::min<u64>((u64(address) + 8 + 3) & ~u64(3), end_);
        if (lo >= hi) continue;
        if (!stubRanges_.empty() && lo <= stubRanges_.back().second) {
            stubRanges_.back().second = std::max<u32>(stubRanges_.back().second, u32(hi));
        } else {
            stubRanges_.emplace_back(u32(lo), u32(hi));
        }
    }
}

void Analyzer::readWords() {
    size_t count = (u64(end_) - start_ + 3) / 4;
    words_.resize(count);
    for (size_t i = 0; i < count; ++i) words_[i] = module_.read32(start_ + u32(i) * 4);
    codeWord_.assign(count, false);
    stubWord_.assign(count, false);
    strong_.assign(count, false);
    for (const auto& [lo, hi] : ranges_) {
        for (u64 a = lo & ~3u; a < hi; a += 4) codeWord_[slot(u32(a))] = true;
    }
    for (const auto& [lo, hi] : stubRanges_) {
        for (u64 a = lo; a < hi; a += 4) stubWord_[slot(u32(a))] = true;
    }
    // Functions stop at every stub block and at every gap between code ranges.
    std::vector<std::pair<u32, u32>> holes = stubRanges_;
    for (size_t i = 0; i + 1 < ranges_.size(); ++i)
        holes.emplace_back(ranges_[i].second, ranges_[i + 1].first);
    std::sort(holes.begin(), holes.end());
    for (const auto& h : holes) {
        if (!holes_.empty() && h.first <= holes_.back().second) {
            holes_.back().second = std::max(holes_.back().second, h.second);
        } else {
            holes_.push_back(h);
        }
    }
}

void Analyzer::readRelocations() {
    for (const PspRelocation& r : module_.relocations) {
        (r.isData ? data_ : code_).add(r.address, r.value);
    }
    code_.seal();
    data_.seal();
}

void Analyzer::findJumpTables() {
    for (size_t i = 0; i < words_.size(); ++i) {
        const u32 w = words_[i];
        if (instructionKind(w) != InsnKind::JumpRegister || rsOf(w) == 31 || stubWord_[i] ||
            !codeWord_[i])
            continue;
        const u32 pc = start_ + u32(i) * 4;
        // Backwards: the lw that loads the jump register, the addu that forms its address, and
        // the lui of the table base that goes into that addu.
        enum { kLoad, kIndex, kBase, kDone } step = kLoad;
        u32 reg = rsOf(w); // the register the step looks for
        u32 other = 0;     // the addu's second operand
        u32 base = 0;
        u32 bound = 0;
        for (size_t back = 1; back <= kTableScanWords && back <= i && codeWord_[i - back]; ++back) {
            const u32 at = pc - u32(back) * 4;
            const u32 prev = words_[i - back];
            const u32 op = opcodeOf(prev);
            if (step == kLoad && op == 35 && rtOf(prev) == reg) {
                reg = rsOf(prev);
                step = kIndex;
            } else if (step == kIndex && op == 0 && ((prev & 63) == 0x21 || (prev & 63) == 0x20) &&
                       rdOf(prev) == reg) {
                reg = rsOf(prev);
                other = rtOf(prev);
                step = kBase;
            } else if (step == kBase && op == 15 && (rtOf(prev) == reg || rtOf(prev) == other)) {
                size_t hit = code_.find(at);
                if (hit != code_.size() && isTableBase(code_[hit].second)) {
                    base = code_[hit].second;
                    step = kDone;
                }
            } else if (op == 11 && bound == 0) {
                bound = prev & 0xFFFF;
            }
            if (instructionKind(prev) == InsnKind::JumpRegister) break;
            if (step == kDone && bound != 0) break;
        }
        if (base == 0) {
            ++out_.unresolvedJumps;
            continue;
        }
        const u32 limit = bound != 0 ? bound : kUnboundedTableLimit;
        JumpTable table{pc, base, {}};
        // Table words are consecutive addresses, so the entries are consecutive in the map.
        size_t at = data_.find(base);
        for (u32 n = 0; n < limit && at < data_.size(); ++n, ++at) {
            const auto& [address, value] = data_[at];
            if (address != base + n * 4 || !isCode(value)) break;
            table.targets.push_back(value);
        }
        if (table.targets.empty()) {
            ++out_.unresolvedJumps;
            continue;
        }
        out_.jumpTableTargets.insert(table.targets.begin(), table.targets.end());
        foundTables_[pc] = std::move(table);
    }
}

void Analyzer::collectStarts() {
    auto strong = [&](u32 a) {
        if (startable(a)) strong_[slot(a)] = true;
    };
    strong(module_.entry);
    strong(module_.moduleStart);
    for (const PspExportLibrary& lib : module_.exports) {
        for (const PspNidAddress& f : lib.functions) strong(f.address);
    }
    strong(start_);
    // Code resumes after a stub block or a gap: nothing before can reach across it.
    for (const auto& hole : holes_) strong(hole.second);
    for (size_t i = 0; i < words_.size(); ++i) {
        if (stubWord_[i] || !codeWord_[i]) continue;
        const u32 pc = start_ + u32(i) * 4;
        const u32 w = words_[i];
        switch (instructionKind(w)) {
        case InsnKind::JumpLink:
            strong(jumpTarget(pc, w));
            break;
        case InsnKind::Jump:
            refs_.push_back({pc, jumpTarget(pc, w)});
            break;
        case InsnKind::Branch:
        case InsnKind::BranchLikely:
            refs_.push_back({pc, branchTarget(pc, w)});
            break;
        case InsnKind::BranchLink:
        case InsnKind::BranchLinkLikely:
            // A bal to the word after its delay slot reads the pc; it calls nothing.
            if (branchTarget(pc, w) != pc + 8) calls_.push_back(branchTarget(pc, w));
            break;
        default:
            break;
        }
    }
    for (size_t i = 0; i < strong_.size(); ++i) {
        if (strong_[i]) candidates_.push_back(start_ + u32(i) * 4);
    }
    auto weak = [&](u32 a) {
        if (startable(a) && !out_.jumpTableTargets.count(a)) candidates_.push_back(a);
    };
    for (const auto& e : data_) weak(e.second);
    // A LUI pair that names code loads a function's address, never a switch case.
    for (const auto& e : code_) {
        if (startable(e.second)) candidates_.push_back(e.second);
    }
    std::sort(candidates_.begin(), candidates_.end());
    candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
}

void Analyzer::buildFunctions() {
    out_.functions.clear();
    out_.functions.reserve(candidates_.size());
    size_t gap = 0;
    for (size_t i = 0; i < candidates_.size(); ++i) {
        const u32 s = candidates_[i];
        u32 e = i + 1 < candidates_.size() ? candidates_[i + 1] : end_;
        while (gap < holes_.size() && holes_[gap].first <= s) ++gap;
        if (gap < holes_.size()) e = std::min(e, holes_[gap].first);
        FunctionInfo f;
        f.start = s;
        f.end = e;
        out_.functions.push_back(std::move(f));
    }
}

size_t Analyzer::functionIndex(u32 a) const {
    const FunctionInfo* f = out_.functionAt(a);
    return f ? static_cast<size_t>(f - out_.functions.data()) : npos;
}

void Analyzer::cutJumpTables() {
    out_.jumpTables = foundTables_;
    for (auto& [jr, table] : out_.jumpTables) {
        size_t fi = functionIndex(jr);
        size_t keep = 0;
        if (fi != npos) {
            const FunctionInfo& f = out_.functions[fi];
            while (keep < table.targets.size() && table.targets[keep] >= f.start &&
                   table.targets[keep] < f.end)
                ++keep;
        }
        if (keep < table.targets.size()) {
            char text[128];
            std::snprintf(text, sizeof text, "jump table at %08x (jr %08x) truncated %zu -> %zu",
                          table.base, jr, table.targets.size(), keep);
            out_.warnings.emplace_back(text);
            table.targets.resize(keep);
        }
    }
}

void Analyzer::classify(size_t from, u32 target, Marks& labels, Marks& cross) {
    const FunctionInfo& f = out_.functions[from];
    if (target >= f.start && target < f.end) {
        labels.emplace_back(from, target);
        return;
    }
    // A jump to an import stub is a tail call into the import, like one to a function start.
    if (out_.stubs.count(target)) return;
    size_t g = functionIndex(target);
    if (g != npos && out_.functions[g].start == target) return;
    if (g != npos) cross.emplace_back(g, target);
    ++out_.crossFunctionBranches;
}

void Analyzer::finish(Marks& labels, Marks* cross) {
    auto& fs = out_.functions;
    if (cross) {
        std::sort(cross->begin(), cross->end());
        cross->erase(std::unique(cross->begin(), cross->end()), cross->end());
        for (const auto& [g, target] : *cross) {
            fs[g].entries.push_back(target);
            labels.emplace_back(g, target);
        }
    }
    std::sort(labels.begin(), labels.end());
    for (const auto& [fi, target] : labels) fs[fi].labels.insert(fs[fi].labels.end(), target);
}

void Analyzer::addNamedEntries() {
    std::set<u32> switchCases;
    for (const auto& [jr, table] : out_.jumpTables)
        switchCases.insert(table.targets.begin(), table.targets.end());
    std::vector<u32> named = calls_;
    for (const auto& e : data_) named.push_back(e.second);
    for (const auto& e : code_) named.push_back(e.second);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (u32 a : named) {
        if (!startable(a) || switchCases.count(a)) continue;
        size_t g = functionIndex(a);
        if (g == npos || out_.functions[g].start == a) continue;
        FunctionInfo& f = out_.functions[g];
        if (std::find(f.entries.begin(), f.entries.end(), a) == f.entries.end()) {
            f.entries.insert(std::upper_bound(f.entries.begin(), f.entries.end(), a), a);
        }
        f.labels.insert(a);
    }
}

bool Analyzer::runPasses() {
    Marks labels;
    Marks cross;
    for (int pass = 0; pass < kPasses; ++pass) {
        out_.warnings.clear();
        out_.crossFunctionBranches = 0;
        labels.clear();
        cross.clear();
        buildFunctions();
        cutJumpTables();

        size_t fi = 0;
        for (const Ref& r : refs_) {
            while (fi < out_.functions.size() && out_.functions[fi].end <= r.pc) ++fi;
            if (fi == out_.functions.size()) break;
            classify(fi, r.target, labels, cross);
        }
        for (const auto& [jr, table] : out_.jumpTables) {
            size_t from = functionIndex(jr);
            if (from == npos) continue;
            for (u32 target : table.targets) classify(from, target, labels, cross);
        }

        // Weak starts that something branches into the middle of were labels after all.
        std::vector<bool> drop(out_.functions.size(), false);
        bool dropped = false;
        for (const auto& [g, target] : cross) {
            if (!strong_[slot(out_.functions[g].start)]) dropped = drop[g] = true;
        }
        if (!dropped) {
            finish(labels, &cross);
            return true;
        }
        if (pass == kPasses - 1) {
            finish(labels, nullptr);
            return false;
        }
        std::vector<u32> kept;
        kept.reserve(candidates_.size());
        for (size_t i = 0; i < candidates_.size(); ++i) {
            if (!drop[i]) kept.push_back(candidates_[i]);
        }
        candidates_ = std::move(kept);
    }
    return false;
}

} // namespace

InsnKind instructionKind(u32 w) {
    if (w >= 0x60000000u) return InsnKind::Other;
    const u32 op = opcodeOf(w);
    switch (op) {
    case 0:
        switch (w & 63) {
        case 8:
            return InsnKind::JumpRegister;
        case 9:
            return InsnKind::JumpLinkRegister;
        case 13:
            return InsnKind::Break;
        default:
            return InsnKind::Other;
        }
    case 1:
        return kRegimm[(w >> 16) & 31];
    case 17:
    case 18:
        if (rsOf(w) != 8) return InsnKind::Other;
        return (w & 0x20000) ? InsnKind::BranchLikely : InsnKind::Branch;
    default:
        return kByOpcode[op];
    }
}

u32 jumpTarget(u32 pc, u32 word) { return ((pc + 4) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFFu); }

const FunctionInfo* ModuleAnalysis::functionAt(u32 address) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](u32 a, const FunctionInfo& f) { return a < f.start; });
    if (it == functions.begin()) return nullptr;
    --it;
    return address < it->end ? &*it : nullptr;
}

bool ModuleAnalysis::isFunctionStart(u32 address) const {
    const FunctionInfo* f = functionAt(address);
    return f && f->start == address;
}

bool analyzeModule(const PspModule& module, ModuleAnalysis& analysis, std::string* error) {
    return Analyzer(module, analysis).run(error);
}

} // namespace kt2l

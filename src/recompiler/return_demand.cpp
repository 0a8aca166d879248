#include "recompiler/return_demand.h"

#include "recompiler/call_summary.h"
#include "recompiler/emitter.h"
#include "recompiler/instruction_fields.h"
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace kt2l {
namespace {

constexpr u32 bit(u32 r) { return u32(1) << r; }
// Register sets of general registers, bit n for register n.
constexpr u32 kAll = u32(kGeneralRegisters);
// Always written back: v0 (the result), gp, sp and ra.
constexpr u32 kKept = bit(2) | bit(28) | bit(29) | bit(31);
// What a library call reads: its arguments a0-t3 (the handlers take at most these; the trace
// shows a0-a3), besides the kept ones.
constexpr u32 kLibraryReads = 0x0FF0u | kKept;

// What one statement reads and overwrites of the general registers; a runtime call reads them all.
struct Flow {
    u32 reads = 0, kills = 0;
    u32 through(u32 after) const { return reads | (after & ~kills); }
};

// The general registers the VFPU interpreter reads for word w: the base of a load or store, the
// register of a move to or from the CPU.
u32 vfpuReads(u32 w) {
    switch (w >> 26) {
    case 50:
    case 53:
    case 54:
    case 58:
    case 61:
    case 62:
        return bit(rsOf(w)) & kAll;
    case 18:
        return bit(rtOf(w)) & kAll;
    default:
        return 0;
    }
}

Flow flowOf(u32 w, const Emitter::Statement& s) {
    Flow f{u32(s.use.reads) & kAll, u32(s.use.kills) & kAll};
    if (s.text.find("psp_vfpu(") != std::string::npos) f.reads |= vfpuReads(w);
    else if (s.callsRuntime) f.reads = kAll;
    return f;
}

// Where a call or a tail call from a function goes, as the emitter's callText resolves it.
struct Target {
    enum Kind : u8 { Library, Function, Table } kind = Table;
    std::size_t body = 0; // a Function: the body it enters
    u32 kills = 0;        // a Function: what it overwrites before it returns (a direct form's)
};

// One word of a function, decoded once.
struct Step {
    u32 word = 0;
    InsnKind kind = InsnKind::Other;
    bool slot = false;    // a delay slot, written with its branch
    bool reached = false; // some path from the function's start or an entry runs it
    Flow flow;            // the statement, or for a branch its delay slot's
    u32 target = 0;       // a branch's or jump's target
    Target out;           // where it goes when that lies outside the function
};

struct Body {
    std::size_t module = 0;
    const FunctionInfo* f = nullptr;
    std::vector<u32> entries;
    bool hooked = false;
    std::vector<u32> live;            // the registers live at each word, as last solved
    std::vector<Step> steps;          // per word
    Target end;                       // what falling off the end calls
    std::vector<std::size_t> callers; // bodies that call it or leave to it, each once
    u32 demand = kKept;               // read after it returns
    u32 exposed = 0;                  // read on entry (at its start or an entry)
};

class Analyser {
public:
    Analyser(const std::vector<DemandModule>& modules, const std::set<u32>* hooks)
        : modules_(modules) {
        for (std::size_t m = 0; m < modules.size(); ++m) {
            for (const PspExportLibrary& lib : modules[m].module->exports) {
                if (lib.name.empty()) continue;
                for (const PspNidAddress& e : lib.functions) exported_.insert({lib.name, e.nid});
            }
            for (const FunctionInfo& f : modules[m].analysis->functions) {
                Body b;
                b.module = m;
                b.f = &f;
                b.entries = functionEntries(f);
                b.hooked = hooks && hooks->count(f.start);
                const std::size_t index = bodies_.size();
                byAddress_.emplace(f.start, index);
                for (u32 e : b.entries) byAddress_.emplace(e, index);
                bodies_.push_back(std::move(b));
            }
        }
        for (std::size_t i = 0; i < bodies_.size(); ++i) prepare(i);
    }

    std::map<u32, u64> run() {
        std::vector<std::size_t> work;
        std::vector<bool> queued(bodies_.size(), true);
        for (std::size_t i = bodies_.size(); i-- > 0;) work.push_back(i);
        auto push = [&](std::size_t i) {
            if (!queued[i]) {
                queued[i] = true;
                work.push_back(i);
            }
        };
        // A change of what every function reads (the table's sets) sends all of them round again,
        // once the others have settled.
        bool everyone = false;
        while (!work.empty() || everyone) {
            if (work.empty()) {
                everyone = false;
                for (std::size_t k = bodies_.size(); k-- > 0;) push(k);
            }
            const std::size_t i = work.back();
            work.pop_back();
            queued[i] = false;
            Body& b = bodies_[i];
            u32 table = 0;
            const u32 exposed = solve(b, table);
            if ((exposed & ~b.exposed) != 0) {
                b.exposed |= exposed;
                for (std::size_t caller : b.callers) push(caller);
                everyone |= (b.exposed & ~anyExposed_) != 0;
                anyExposed_ |= b.exposed;
            }
            for (const auto& [callee, after] : demands_) {
                if ((after & ~bodies_[callee].demand) == 0) continue;
                bodies_[callee].demand |= after;
                push(callee);
            }
            if ((table & ~afterTable_) != 0) {
                afterTable_ |= table;
                everyone = true;
            }
        }
        std::map<u32, u64> out;
        for (const Body& b : bodies_) out.emplace(b.f->start, u64(b.demand | afterTable_));
        return out;
    }

private:
    const ModuleAnalysis& analysisOf(const Body& b) const { return *modules_[b.module].analysis; }
    const PspModule& moduleOf(const Body& b) const { return *modules_[b.module].module; }

    // Where a call from b to t goes, as the emitter's callText resolves it: an import stub, a
    // function start or entry of the same module, or else a lookup in the function table.
    Target resolve(const Body& b, u32 t) const {
        const ModuleAnalysis& analysis = analysisOf(b);
        Target out;
        if (auto stub = analysis.stubs.find(t); stub != analysis.stubs.end()) {
            if (!exported_.count({stub->second.library, stub->second.nid}))
                out.kind = Target::Library;
            return out;
        }
        auto it = byAddress_.find(t);
        if (it == byAddress_.end() || bodies_[it->second].module != b.module) return out;
        out.kind = Target::Function;
        out.body = it->second;
        // A direct form overwrites what it returns and what every path of it writes.
        if (t == bodies_[it->second].f->start && modules_[b.module].calls) {
            if (const CallSummary* s = modules_[b.module].calls->find(t))
                out.kills = u32(s->overwrites | s->returns) & kAll;
        }
        return out;
    }

    void prepare(std::size_t index) {
        Body& b = bodies_[index];
        const FunctionInfo& f = *b.f;
        const PspModule& module = moduleOf(b);
        b.steps.resize((f.end - f.start) / 4);
        for (u32 pc = f.start; pc < f.end;) {
            const bool branch = hasDelaySlot(instructionKind(module.read32(pc)));
            if (branch && pc + 4 < f.end) b.steps[(pc + 4 - f.start) / 4].slot = true;
            pc += branch ? 8 : 4;
        }
        auto calls = [&](const Target& t) {
            if (t.kind == Target::Function) addCaller(t.body, index);
        };
        for (u32 pc = f.start; pc < f.end; pc += 4) {
            Step& step = b.steps[(pc - f.start) / 4];
            const u32 w = step.word = module.read32(pc);
            const InsnKind kind = step.kind = instructionKind(w);
            if (!hasDelaySlot(kind)) {
                step.flow = flowOf(w, Emitter::statement(pc, w));
                continue;
            }
            // The slot, which the emitter writes even past the function's end.
            const u32 s = module.read32(pc + 4);
            step.flow = hasDelaySlot(instructionKind(s)) ? Flow{kAll, 0}
                                                         : flowOf(s, Emitter::statement(pc + 4, s));
            if (kind == InsnKind::JumpRegister || kind == InsnKind::JumpLinkRegister) continue;
            const u32 t = step.target = kind == InsnKind::Jump || kind == InsnKind::JumpLink
                                            ? jumpTarget(pc, w)
                                            : branchTarget(pc, w);
            // A call goes to its target wherever it lies; a branch inside the function is a goto.
            const bool link = kind == InsnKind::JumpLink || kind == InsnKind::BranchLink ||
                              kind == InsnKind::BranchLinkLikely;
            if (!link && t >= f.start && t < f.end) continue;
            step.out = resolve(b, t);
            calls(step.out);
        }
        b.end = resolve(b, f.end);
        calls(b.end);
        reach(b);
    }

    // The words that some path from the start or an entry runs, in the control flow the emitter
    // writes: code behind a return or a jump that nothing branches to reads nothing and demands
    // nothing.
    void reach(Body& b) {
        const FunctionInfo& f = *b.f;
        std::vector<u32> work = {f.start};
        work.insert(work.end(), b.entries.begin(), b.entries.end());
        auto go = [&](u32 a) {
            if (a >= f.start && a < f.end && (a & 3) == 0 && !b.steps[(a - f.start) / 4].reached)
                work.push_back(a);
        };
        while (!work.empty()) {
            const u32 pc = work.back();
            work.pop_back();
            Step& step = b.steps[(pc - f.start) / 4];
            if (step.reached) continue;
            step.reached = true;
            if (step.slot || !hasDelaySlot(step.kind)) {
                go(pc + 4);
                continue;
            }
            switch (step.kind) {
            case InsnKind::Branch:
                go(step.target);
                if (!alwaysTaken(step.word)) go(pc + 8);
                break;
            case InsnKind::BranchLikely:
                go(step.target);
                go(pc + 8);
                break;
            case InsnKind::Jump:
                go(step.target);
                break;
            case InsnKind::JumpRegister:
                if (auto jt = analysisOf(b).jumpTables.find(pc);
                    jt != analysisOf(b).jumpTables.end()) {
                    for (u32 t : jt->second.targets) go(t);
                }
                break;
            default:
                go(pc + 8);
                break; // the calls return
            }
        }
    }

    void addCaller(std::size_t callee, std::size_t caller) {
        std::vector<std::size_t>& callers = bodies_[callee].callers;
        if (callers.empty() || callers.back() != caller) callers.push_back(caller);
    }

    // What is read before a call to t that returns to code reading after; the demand it makes is
    // recorded (on the callee, or on every function for a call through the table).
    u32 call(const Target& t, u32 after, u32& table) {
        switch (t.kind) {
        case Target::Library:
            return kLibraryReads | after;
        case Target::Function:
            demands_.emplace_back(t.body, after);
            return bodies_[t.body].exposed | (after & ~t.kills);
        default:
            table |= after;
            return anyExposed_ | after;
        }
    }

    // One backward sweep over the body, recording the demands of its calls; true when a value
    // changed.
    bool sweep(const Body& b, std::vector<u32>& live, u32& table) {
        const FunctionInfo& f = *b.f;
        const u32 returned = b.demand | afterTable_;
        // Falling off the end (or past a slot beyond it) goes on in whatever follows: a tail call.
        auto fall = [&](u32 a) {
            return a < f.end ? live[(a - f.start) / 4] : call(b.end, returned, table);
        };
        // A branch or jump: a goto inside the function, else a tail call.
        auto to = [&](const Step& step) {
            const u32 t = step.target;
            return t >= f.start && t < f.end ? live[(t - f.start) / 4]
                                             : call(step.out, returned, table);
        };
        bool changed = false;
        for (std::size_t k = b.steps.size(); k-- > 0;) {
            const Step& step = b.steps[k];
            const u32 pc = f.start + u32(k) * 4;
            const u32 w = step.word;
            const Flow& flow = step.flow;
            u32 v = 0;
            if (!step.reached) {
                continue;
            } else if (step.slot) {
                // Code that jumps into a delay slot runs it and goes on after the branch.
                v = b.steps[k - 1].flow.through(fall(pc + 4));
            } else if (!hasDelaySlot(step.kind)) {
                v = flow.through(fall(pc + 4));
            } else {
                // Only where the unit goes on after it: past a return or a jump nothing follows.
                const bool goesOn = step.kind != InsnKind::Jump &&
                                    step.kind != InsnKind::JumpRegister &&
                                    !(step.kind == InsnKind::Branch && alwaysTaken(w));
                const u32 next = goesOn ? fall(pc + 8) : 0;
                const u32 cond = u32(conditionReads(w));
                const bool toNext = step.target == pc + 8; // a bal that only reads the pc
                switch (step.kind) {
                case InsnKind::Branch:
                    v = cond | flow.through(to(step) | (alwaysTaken(w) ? 0 : next));
                    break;
                case InsnKind::BranchLikely:
                    v = cond | flow.through(to(step)) | next;
                    break;
                case InsnKind::BranchLink:
                    v = toNext ? flow.through(next)
                               : cond | flow.through(call(step.out, next, table) | next);
                    break;
                case InsnKind::BranchLinkLikely:
                    v = cond | next | flow.through(toNext ? next : call(step.out, next, table));
                    break;
                case InsnKind::Jump:
                    v = flow.through(to(step));
                    break;
                case InsnKind::JumpLink:
                    v = flow.through(call(step.out, next, table));
                    break;
                case InsnKind::JumpRegister: {
                    if (rsOf(w) == 31) {
                        v = flow.through(returned);
                        break;
                    }
                    // The cases of a jump table, and for any other value a tail call through the
                    // table.
                    u32 out = anyExposed_ | returned;
                    table |= returned;
                    const auto& tables = analysisOf(b).jumpTables;
                    if (auto jt = tables.find(pc); jt != tables.end()) {
                        for (u32 t : jt->second.targets) {
                            if (t >= f.start && t < f.end) out |= live[(t - f.start) / 4];
                        }
                    }
                    v = (bit(rsOf(w)) & kAll) | flow.through(out);
                    break;
                }
                case InsnKind::JumpLinkRegister:
                    table |= next;
                    v = (bit(rsOf(w)) & kAll) |
                        (flow.through(anyExposed_ | next) & ~(bit(rdOf(w)) & kAll));
                    break;
                default:
                    break;
                }
            }
            if (v != live[k]) {
                live[k] = v;
                changed = true;
            }
        }
        return changed;
    }

    // The body's registers live on entry (at its start or an entry), with the demands it makes
    // (those of the last sweep, which changed nothing). Everything it reads only grows, so the
    // sweeps go on from the values of its last solve.
    u32 solve(Body& b, u32& table) {
        std::vector<u32>& live = b.live;
        if (live.size() != b.steps.size()) live.assign(b.steps.size(), 0);
        do {
            demands_.clear();
            table = 0;
        } while (sweep(b, live, table));
        if (live.empty()) return kAll;
        // The hook reads its arguments as a library call does.
        u32 exposed = live[0] | (b.hooked ? kLibraryReads : 0);
        for (u32 e : b.entries) exposed |= live[(e - b.f->start) / 4];
        return exposed;
    }

    const std::vector<DemandModule>& modules_;
    std::vector<Body> bodies_;
    std::unordered_map<u32, std::size_t> byAddress_;
    std::set<std::pair<std::string, u32>> exported_;
    std::vector<std::pair<std::size_t, u32>> demands_; // made by the body being solved
    // Read on entry by some function or stub: what a call through the table reads.
    u32 anyExposed_ = kLibraryReads;
    u32 afterTable_ = 0; // read after some call through the table returns: every function's demand
};

} // namespace

std::map<u32, u64> returnDemands(const std::vector<DemandModule>& modules,
                                 const std::set<u32>* hooks) {
    return Analyser(modules, hooks).run();
}

} // namespace kt2l

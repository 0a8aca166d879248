#include "recompiler/call_summary.h"

#include "recompiler/emitter.h"
#include "recompiler/instruction_fields.h"
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"
#include "recompiler/register_cache.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kt2l {
namespace {

constexpr u64 bit(u32 r) { return u64(1) << r; }

// What a general register holds, as far as the walk knows: its value at the function's entry,
// the entry stack pointer plus an offset, or something else.
struct Value {
    enum Kind : u8 { Unknown, Entry, Stack } kind = Unknown;
    s32 n = 0; // the register (Entry) or the offset (Stack)
    bool operator==(const Value& o) const { return kind == o.kind && n == o.n; }
    bool operator!=(const Value& o) const { return !(*this == o); }
};

struct State {
    std::array<Value, 32> regs;
    std::vector<std::pair<s32, Value>>
        slots; // words of the frame by offset from the entry sp, ascending

    bool operator==(const State& o) const { return regs == o.regs && slots == o.slots; }

    void killSlots(s32 low, s32 high) { // every slot that overlaps [low, high)
        slots.erase(
            std::remove_if(slots.begin(), slots.end(),
                           [&](const auto& s) { return s.first < high && s.first + 4 > low; }),
            slots.end());
    }
    void killSlotsBelow(s32 offset) {
        slots.erase(std::remove_if(slots.begin(), slots.end(),
                                   [&](const auto& s) { return s.first < offset; }),
                    slots.end());
    }
    const Value* slot(s32 offset) const {
        for (const auto& s : slots) {
            if (s.first == offset) return &s.second;
        }
        return nullptr;
    }
    void setSlot(s32 offset, Value v) {
        killSlots(offset, offset + 4);
        if (v.kind == Value::Unknown) return;
        slots.insert(
            std::upper_bound(slots.begin(), slots.end(), std::make_pair(offset, Value{}),
                             [](const auto& a, const auto& b) { return a.first < b.first; }),
            {offset, v});
    }
    // What both states agree on; true when this one changed.
    bool meet(const State& o) {
        bool changed = false;
        for (std::size_t r = 0; r < regs.size(); ++r) {
            if (regs[r] != o.regs[r] && regs[r].kind != Value::Unknown) {
                regs[r] = Value{};
                changed = true;
            }
        }
        const std::size_t before = slots.size();
        slots.erase(std::remove_if(slots.begin(), slots.end(),
                                   [&](const auto& s) {
                                       const Value* v = o.slot(s.first);
                                       return v == nullptr || *v != s.second;
                                   }),
                    slots.end());
        return changed || slots.size() != before;
    }
};

// One function as the syntactic pass sees it.
struct Info {
    const FunctionInfo* f = nullptr;
    bool candidate = false;
    u64 uses = 0;   // read or written by its own statements
    u64 writes = 0; // written by them
    std::vector<u32> callees;
    std::vector<std::size_t> callers;
    u64 preservedGprs = kGeneralRegisters;
    u64 contextReads = 0; // HI and LO (bit 0) when some path reads them before it writes them
};

class Summariser {
public:
    Summariser(const PspModule& module, const ModuleAnalysis& analysis, const std::set<u32>* hooks)
        : module_(module), analysis_(analysis) {
        infos_.resize(analysis.functions.size());
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            infos_[i].f = &analysis.functions[i];
            byStart_.emplace(analysis.functions[i].start, i);
        }
        for (Info& info : infos_) scan(info, hooks);
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            for (u32 callee : infos_[i].callees) infos_[byStart_.at(callee)].callers.push_back(i);
        }
    }

    std::map<u32, CallSummary> run() {
        // Preserved registers: the largest sets the walks agree with, from "everything" down.
        untilStable([&](Info& info) {
            u64 preserved = 0;
            const bool clean = walk(info, preserved);
            if (clean && preserved == info.preservedGprs) return false;
            info.candidate = clean;
            info.preservedGprs = preserved;
            return true;
        });

        // Writes over the calls, until nothing grows.
        std::vector<CallSummary> s(infos_.size());
        for (std::size_t i = 0; i < infos_.size(); ++i) s[i].writes = infos_[i].writes;
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 0; i < infos_.size(); ++i) {
                if (!infos_[i].candidate) continue;
                for (u32 callee : infos_[i].callees) {
                    const u64 writes = s[i].writes | s[byStart_.at(callee)].writes;
                    changed |= writes != s[i].writes;
                    s[i].writes = writes;
                }
            }
        }
        // v0 goes back as the C result: the caller has it in a host register at once.
        for (std::size_t i = 0; i < infos_.size(); ++i)
            s[i].returns = s[i].writes & ~infos_[i].preservedGprs & bit(2);
        // What every path writes before it returns (a call writes what its callee overwrites),
        // from nothing upwards; then the arguments: what a path reads before it writes it (a call
        // reads its callee's arguments), and what it preserves but changes on the way (read to be
        // put back), from nothing upwards too. A return reads what it hands back.
        untilStable([&](Info& info) {
            const std::size_t i = std::size_t(&info - infos_.data());
            u64 exposed = 0, overwrites = 0;
            exposure(info, s, exposed, overwrites);
            if (overwrites == s[i].overwrites) return false;
            s[i].overwrites = overwrites;
            return true;
        });
        for (std::size_t i = 0; i < infos_.size(); ++i)
            s[i].params = infos_[i].preservedGprs & s[i].writes & kGeneralRegisters;
        untilStable([&](Info& info) {
            const std::size_t i = std::size_t(&info - infos_.data());
            u64 exposed = 0, overwrites = 0;
            exposure(info, s, exposed, overwrites);
            const u64 params = (s[i].params | exposed) & ~u64(1); // HI and LO stay in the context
            const u64 contextReads = info.contextReads | (exposed & 1);
            if (params == s[i].params && contextReads == info.contextReads) return false;
            s[i].params = params;
            info.contextReads = contextReads;
            return true;
        });
        // Prologue stores whose register the body does not read otherwise are made by the callers;
        // a call reads the same registers either way, so the sets above stand.
        std::vector<std::vector<MovedStore>> moved(infos_.size());
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            if (!infos_[i].candidate) continue;
            std::vector<MovedStore> stores = prologueStores(infos_[i]);
            if (stores.empty()) continue;
            u64 exposed = 0, overwrites = 0;
            exposure(infos_[i], s, exposed, overwrites, &stores);
            for (const MovedStore& m : stores) {
                if (!(exposed & bit(m.reg))) moved[i].push_back(m);
            }
        }
        std::map<u32, CallSummary> out;
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            if (!infos_[i].candidate) continue;
            CallSummary c = s[i];
            c.moved = std::move(moved[i]);
            for (const MovedStore& m : c.moved) c.params &= ~bit(m.reg);
            // HI and LO read first come from the context: callers must write them back even where
            // every path overwrites them later.
            c.overwrites &= ~infos_[i].contextReads;
            // FPU registers are preserved only where nothing writes them.
            c.preserved = (infos_[i].preservedGprs & kGeneralRegisters) |
                          (~c.writes & ~kGeneralRegisters & ~u64(1));
            out.emplace(infos_[i].f->start, c);
        }
        return out;
    }

private:
    // Runs update on every candidate, and again on the callers of each one it changes, until
    // nothing changes.
    template <typename Update>
    void untilStable(Update update) {
        std::vector<std::size_t> work;
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            if (infos_[i].candidate) work.push_back(i);
        }
        std::vector<bool> queued(infos_.size(), true);
        while (!work.empty()) {
            const std::size_t i = work.back();
            work.pop_back();
            queued[i] = false;
            if (!infos_[i].candidate || !update(infos_[i])) continue;
            for (std::size_t caller : infos_[i].callers) {
                if (infos_[caller].candidate && !queued[caller]) {
                    queued[caller] = true;
                    work.push_back(caller);
                }
            }
        }
    }

    bool inside(const Info& info, u32 a) const { return a >= info.f->start && a < info.f->end; }

    // The stores of the prologue: addiu sp, sp, -n first, then sw of registers other than sp into
    // distinct words, up to the first other word; none when a branch leads into them.
    std::vector<MovedStore> prologueStores(const Info& info) const {
        const FunctionInfo& f = *info.f;
        std::vector<MovedStore> out;
        const u32 frame = module_.read32(f.start);
        if ((frame >> 26) != 9 || rsOf(frame) != 29 || rtOf(frame) != 29 || simmOf(frame) >= 0)
            return out;
        u32 pc = f.start + 4;
        for (; pc < f.end; pc += 4) {
            const u32 w = module_.read32(pc);
            if ((w >> 26) != 43 || rsOf(w) != 29 || rtOf(w) == 0 || rtOf(w) == 29) break;
            const u32 offset = static_cast<u32>(simmOf(frame) + simmOf(w));
            for (const MovedStore& m : out) {
                if (m.offset == offset) return {};
            }
            out.push_back({pc, rtOf(w), offset});
        }
        const u32 prologueEnd = pc;
        for (pc = f.start; pc < f.end && !out.empty(); pc += 4) {
            const u32 w = module_.read32(pc);
            const InsnKind kind = instructionKind(w);
            u32 t = 0;
            if (kind == InsnKind::Branch || kind == InsnKind::BranchLikely) t = branchTarget(pc, w);
            else if (kind == InsnKind::Jump) t = jumpTarget(pc, w);
            else continue;
            if (t >= f.start && t < prologueEnd) out.clear();
        }
        return out;
    }

    void addUses(Info& info, const Emitter::Statement& x) {
        info.uses |= x.use.reads | x.use.writes;
        info.writes |= x.use.writes;
    }

    // Whether the function can have a direct form at all, and the registers its statements use.
    void scan(Info& info, const std::set<u32>* hooks) {
        const FunctionInfo& f = *info.f;
        bool ok = functionEntries(f).empty() && !(hooks && hooks->count(f.start));
        for (u32 pc = f.start; pc >= f.start && pc < f.end;) {
            const u32 w = module_.read32(pc);
            const InsnKind kind = instructionKind(w);
            if (!hasDelaySlot(kind)) {
                const Emitter::Statement x = Emitter::statement(pc, w);
                if (x.callsRuntime) ok = false;
                addUses(info, x);
                pc += 4;
                continue;
            }
            const u32 slot = pc + 4;
            const u32 s = module_.read32(slot);
            if (hasDelaySlot(instructionKind(s)) || f.labels.count(slot)) ok = false;
            const Emitter::Statement d = Emitter::statement(slot, s);
            if (d.callsRuntime) ok = false;
            addUses(info, d);
            info.uses |= conditionReads(w);
            switch (kind) {
            case InsnKind::Branch:
            case InsnKind::BranchLikely:
                if (!inside(info, branchTarget(pc, w))) ok = false;
                break;
            case InsnKind::Jump:
                if (!inside(info, jumpTarget(pc, w))) ok = false;
                break;
            case InsnKind::JumpLink: {
                const u32 t = jumpTarget(pc, w);
                if (!analysis_.isFunctionStart(t) || analysis_.stubs.count(t)) {
                    ok = false;
                } else if (std::find(info.callees.begin(), info.callees.end(), t) ==
                           info.callees.end()) {
                    info.callees.push_back(t);
                }
                info.uses |= bit(31);
                info.writes |= bit(31);
                break;
            }
            case InsnKind::JumpRegister: // jr ra is a C return, which does not read ra
                if (rsOf(w) != 31) ok = false;
                break;
            default:
                ok = false;
                break; // calls through links or registers
            }
            pc += 8;
        }
        info.candidate = ok;
    }

    // The instruction's effect on what the walk knows; false for a store outside the frame.
    bool step(u32 pc, u32 w, State& st) const {
        const u32 op = w >> 26;
        const u32 rs = rsOf(w), rt = rtOf(w), rd = rdOf(w);
        auto set = [&](u32 r, Value v) {
            if (r != 0) st.regs[r] = v;
        };
        switch (op) {
        case 40:
        case 41:
        case 42:
        case 43:
        case 46:
        case 56:
        case 57: { // stores
            const Value base = st.regs[rs];
            if (rs == 0 || base.kind != Value::Stack) return false;
            const s64 a = s64(base.n) + simmOf(w);
            s64 low = a, high = a + 4;
            if (op == 40) high = a + 1;
            if (op == 41) high = a + 2;
            if (op == 42 || op == 46) {
                low = a & ~s64(3);
                high = low + 4;
            }
            if (high > 0 || low < -0x40000000)
                return false; // only below the stack pointer at entry
            st.killSlots(s32(low), s32(high));
            if (op == 43 && (a & 3) == 0) st.setSlot(s32(a), rt == 0 ? Value{} : st.regs[rt]);
            if (op == 56) set(rt, Value{});
            return true;
        }
        case 35: { // LW
            const Value base = st.regs[rs];
            Value v;
            if (rs != 0 && base.kind == Value::Stack) {
                if (const Value* saved = st.slot(s32(s64(base.n) + simmOf(w)))) v = *saved;
            }
            set(rt, v);
            return true;
        }
        case 8:
        case 9: { // ADDI, ADDIU
            const Value src = rs == 0 ? Value{} : st.regs[rs];
            Value v;
            if (src.kind == Value::Stack && src.n > -0x40000000 && src.n < 0x40000000)
                v = {Value::Stack, src.n + simmOf(w)};
            else if (simmOf(w) == 0) v = src;
            set(rt, v);
            return true;
        }
        case 0:
            if ((w & 63) == 33 || (w & 63) == 37) { // ADDU, OR: a move when one operand is zero
                Value v;
                if (rt == 0) v = rs == 0 ? Value{} : st.regs[rs];
                else if (rs == 0) v = st.regs[rt];
                set(rd, v);
                return true;
            }
            break;
        default:
            break;
        }
        const u64 writes = Emitter::statement(pc, w).use.writes;
        for (u32 r = 1; r < 32; ++r) {
            if (writes & bit(r)) st.regs[r] = Value{};
        }
        return true;
    }

    // Walks every path of the function over states of type S, in the control flow the emitter
    // writes, until they settle. The visitor: meet(into, from) keeps what both agree on and
    // tells whether into changed; step(pc, word, s) is an ordinary statement (a delay slot too);
    // branch(word, s) the reading of a condition; link(s) and call(target, s) a call before and
    // after its slot; ret(s) a return. false (from step or call, or a path that leaves the
    // function) when it is not clean.
    template <typename S, typename Visitor>
    bool walkPaths(const Info& info, const S& entry, Visitor& v) const {
        const FunctionInfo& f = *info.f;
        const std::size_t count = (f.end - f.start) / 4;
        std::vector<S> states(count);
        std::vector<bool> seen(count, false), queued(count, false);
        std::vector<u32> work;
        bool ok = true;
        auto arrive = [&](u32 pc, const S& st) {
            if (!inside(info, pc) || (pc & 3) != 0) {
                ok = false; // falls off the end (the tail call) or leaves the function
                return;
            }
            const std::size_t k = (pc - f.start) / 4;
            const bool changed =
                seen[k] ? v.meet(states[k], st) : (states[k] = st, seen[k] = true, true);
            if (changed && !queued[k]) {
                queued[k] = true;
                work.push_back(pc);
            }
        };
        arrive(f.start, entry);
        while (ok && !work.empty()) {
            const u32 pc = work.back();
            work.pop_back();
            queued[(pc - f.start) / 4] = false;
            S st = states[(pc - f.start) / 4];
            const u32 w = module_.read32(pc);
            const InsnKind kind = instructionKind(w);
            if (!hasDelaySlot(kind)) {
                if (!v.step(pc, w, st)) return false;
                arrive(pc + 4, st);
                continue;
            }
            const u32 slot = pc + 4;
            const u32 s = module_.read32(slot);
            switch (kind) {
            case InsnKind::Branch:
                v.branch(w, st);
                if (!v.step(slot, s, st)) return false;
                arrive(branchTarget(pc, w), st);
                if (!alwaysTaken(w)) arrive(pc + 8, st);
                break;
            case InsnKind::BranchLikely: {
                v.branch(w, st);
                S taken = st;
                if (!v.step(slot, s, taken)) return false;
                arrive(branchTarget(pc, w), taken);
                arrive(pc + 8, st);
                break;
            }
            case InsnKind::Jump:
                if (!v.step(slot, s, st)) return false;
                arrive(jumpTarget(pc, w), st);
                break;
            case InsnKind::JumpLink:
                v.link(st);
                if (!v.step(slot, s, st) || !v.call(jumpTarget(pc, w), st)) return false;
                arrive(pc + 8, st);
                break;
            case InsnKind::JumpRegister: // jr ra: the scan let no other through
                if (!v.step(slot, s, st)) return false;
                v.ret(st);
                break;
            default:
                return false;
            }
        }
        return ok;
    }

    // The registers some path of a clean function reads before writing them (a call reads its
    // callee's arguments and writes what it overwrites), and those that every path writes before
    // it returns.
    // skipped (may be null): prologue stores whose stored register is not counted as read.
    void exposure(const Info& info, const std::vector<CallSummary>& s, u64& exposed,
                  u64& overwrites, const std::vector<MovedStore>* skipped = nullptr) const {
        struct Visitor {
            const Summariser& self;
            const std::vector<CallSummary>& s;
            u64& exposed;
            u64& overwrites;
            bool meet(u64& into, u64 from) const {
                const u64 before = into;
                into &= from;
                return into != before;
            }
            bool step(u32 pc, u32 w, u64& written) const {
                const RegisterUse use = Emitter::statement(pc, w).use;
                u64 reads = use.reads;
                if (skipped) {
                    for (const MovedStore& m : *skipped) {
                        if (m.pc == pc) reads &= bit(29);
                    }
                }
                exposed |= reads & ~written;
                written |= use.kills;
                return true;
            }
            void branch(u32 w, u64& written) const { exposed |= conditionReads(w) & ~written; }
            void link(u64& written) const { written |= bit(31); }
            bool call(u32 target, u64& written) const {
                const std::size_t k = self.byStart_.at(target);
                const CallSummary& callee = s[k];
                exposed |= (callee.params | self.infos_[k].contextReads) & ~written;
                written |= callee.overwrites | callee.returns;
                return true;
            }
            void ret(u64 written) const {
                exposed |= returns & ~written;
                overwrites &= written;
            }
            u64 returns;
            const std::vector<MovedStore>* skipped;
        } v{*this, s, exposed, overwrites, s[std::size_t(&info - infos_.data())].returns, skipped};
        overwrites = ~u64(0);
        walkPaths(info, u64(0), v);
        if (overwrites == ~u64(0)) overwrites = 0; // it never returns
    }

    // Walks every path of the function; false when it is not clean. preserved: the general
    // registers every return gives back with their entry values.
    bool walk(const Info& info, u64& preserved) const {
        struct Visitor {
            const Summariser& self;
            const State& entry;
            u64& preserved;
            bool meet(State& into, const State& from) const { return into.meet(from); }
            bool step(u32 pc, u32 w, State& st) const { return self.step(pc, w, st); }
            void branch(u32, State&) const {}
            void link(State& st) const { st.regs[31] = Value{}; }
            bool call(u32 target, State& st) const {
                auto callee = self.byStart_.find(target);
                if (callee == self.byStart_.end() || !self.infos_[callee->second].candidate)
                    return false;
                const u64 kept = self.infos_[callee->second].preservedGprs;
                // The callee stores only below the stack pointer it was called with.
                if (st.regs[29].kind == Value::Stack) st.killSlotsBelow(st.regs[29].n);
                else st.slots.clear();
                for (u32 r = 1; r < 32; ++r) {
                    if (!(kept & bit(r))) st.regs[r] = Value{};
                }
                return true;
            }
            void ret(const State& st) const {
                u64 back = 0;
                for (u32 r = 1; r < 32; ++r) {
                    if (st.regs[r] == entry.regs[r]) back |= bit(r);
                }
                preserved &= back;
            }
        };
        State entry;
        for (u32 r = 1; r < 32; ++r) entry.regs[r] = {Value::Entry, s32(r)};
        entry.regs[29] = {Value::Stack, 0};
        preserved = kGeneralRegisters;
        Visitor v{*this, entry, preserved};
        return walkPaths(info, entry, v);
    }

    const PspModule& module_;
    const ModuleAnalysis& analysis_;
    std::vector<Info> infos_;
    std::unordered_map<u32, std::size_t> byStart_;
};

} // namespace

CallSummaries::CallSummaries(const PspModule& module, const ModuleAnalysis& analysis,
                             const std::set<u32>* hooks)
    : summaries_(Summariser(module, analysis, hooks).run()) {}

const CallSummary* CallSummaries::find(u32 start) const {
    auto it = summaries_.find(start);
    return it == summaries_.end() ? nullptr : &it->second;
}

void CallSummaries::readAfterReturn(const std::map<u32, u64>& demands) {
    for (auto& [start, s] : summaries_) {
        auto it = demands.find(start);
        if (it == demands.end()) continue;
        s.unread = s.writes & ~s.preserved & ~s.returns & kGeneralRegisters & ~it->second;
    }
}

const char* directResultType(const CallSummary& s) { return s.returns ? "u32" : "void"; }

std::string CallSummaries::prototypes() const {
    std::string out;
    for (const auto& [start, s] : summaries_) {
        out += formatText("%s p_%08x(PspContext* c", directResultType(s), start);
        for (u32 r = 1; r < 64; ++r) {
            if (s.params & bit(r)) out += r < 32 ? ", u32" : ", float";
        }
        out += ");\n";
    }
    return out;
}

} // namespace kt2l

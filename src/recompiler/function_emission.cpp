// Control flow and function frames: every guest function of the analysis becomes one C function.
//
// A branch's condition (b_) and a jump register (t_) are read before the delay slot runs; the
// link register is written before the slot (the slot sees the new ra, as on the guest CPU) but
// after b_ or t_ are read; a likely branch runs its slot only when taken. Code that jumps into a
// delay slot gets a second copy of the slot behind a label, and the path through the branch
// skips it with a goto.
//
// C cannot enter a function in its middle, so a function that other functions branch into is
// written as a static body taking the entry address, which a switch at its top turns into a
// goto; each entry, and the start, gets a small f_ function that calls the body.
#include "recompiler/emitter.h"

#include "recompiler/disassembler.h"
#include "recompiler/instruction_fields.h"
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"

#include <algorithm>

namespace kt2l {
namespace {

u32 opcodeOf(u32 w) { return w >> 26; }

// "u32 p_<start>(PspContext* c, u32 r4, float f12)": the head of a direct form.
std::string directHead(u32 start, const CallSummary& s) {
    std::string out = formatText("%s p_%08x(PspContext* c", directResultType(s), start);
    for (u32 r = 1; r < 64; ++r) {
        if ((s.params >> r) & 1) out += formatText(r < 32 ? ", u32 r%u" : ", float f%u", r % 32);
    }
    return out + ")";
}

// The direct form's arguments: ", c->r[4], c->f[12]".
std::string arguments(const CallSummary& s, Operands& o) {
    std::string out;
    for (u32 r = 1; r < 64; ++r) {
        if ((s.params >> r) & 1) out += ", " + (r < 32 ? o.reg(r) : o.fpr(r % 32));
    }
    return out;
}

// The prologue stores that a direct form's callers make for it: "SW(c->r[29] + 0xfffffffcu,
// c->r[31]); ". The address is the one the prologue computes from the entry sp.
std::string movedStores(const CallSummary& s, Operands& o) {
    std::string out;
    for (const MovedStore& m : s.moved) out += o.memory("SW", 29, m.offset, o.reg(m.reg)) + "; ";
    return out;
}

// f_ for a function with a direct form: the context's registers in, and the registers the direct
// form preserves in its caller's locals put back into the context (it may have passed other
// values through the context on the way).
std::string contextEntry(u32 start, const CallSummary& s) {
    const u64 restored = s.preserved & s.writes & kGeneralRegisters;
    std::string saves, restores;
    for (u32 r = 1; r < 32; ++r) {
        if (!((restored >> r) & 1)) continue;
        saves += formatText(" u32 s%u = c->r[%u];", r, r);
        restores += formatText(" c->r[%u] = s%u;", r, r);
    }
    Operands context;
    std::string stores = movedStores(s, context);
    if (!stores.empty()) stores = " " + stores.substr(0, stores.size() - 1);
    return formatText("void f_%08x(PspContext* c) {", start) + saves + stores +
           (s.returns ? " c->r[2] =" : "") + formatText(" p_%08x(c", start) +
           arguments(s, context) + ");" + restores + " }\n";
}
bool isConditional(InsnKind k) { return k >= InsnKind::Branch && k <= InsnKind::BranchLinkLikely; }

// The in-function target of a branch or J word, when it has one.
bool directTarget(u32 pc, u32 w, InsnKind kind, u32& target) {
    if (isConditional(kind)) {
        target = branchTarget(pc, w);
        return true;
    }
    if (kind == InsnKind::Jump) {
        target = jumpTarget(pc, w);
        return true;
    }
    return false;
}

} // namespace

std::vector<u32> functionEntries(const FunctionInfo& f) {
    std::vector<u32> out;
    for (u32 e : f.entries) {
        if (e > f.start && e < f.end && (e & 3) == 0) out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::map<u32, u32> importNumbers(const ModuleAnalysis& analysis) {
    std::vector<std::pair<u32, u32>> byIndex;
    for (const auto& [address, stub] : analysis.stubs) byIndex.emplace_back(stub.index, address);
    std::sort(byIndex.begin(), byIndex.end());
    std::map<u32, u32> out;
    for (size_t i = 0; i < byIndex.size(); ++i) out[byIndex[i].second] = static_cast<u32>(i);
    return out;
}

Emitter::Emitter(const PspModule& module, const ModuleAnalysis& analysis, bool annotate,
                 u32 importBase, const std::set<u32>* hooks, bool registersInLocals,
                 const CallSummaries* calls)
    : module_(module), analysis_(analysis), annotate_(annotate), importBase_(importBase),
      hooks_(hooks), importIndex_(importNumbers(analysis)), registersInLocals_(registersInLocals),
      calls_(registersInLocals ? calls : nullptr) {
    for (const FunctionInfo& f : analysis.functions) {
        for (u32 e : functionEntries(f)) entries_.insert(e);
    }
}

u32 Emitter::importIndex(u32 stub) const { return importBase_ + importIndex_.at(stub); }

bool Emitter::inCurrent(u32 a) const {
    return current_ && a >= current_->start && a < current_->end;
}

std::string Emitter::condition(u32, u32 w, Operands& o) const {
    const InsnKind kind = instructionKind(w);
    if (!isConditional(kind)) return "0";
    const u32 rs = rsOf(w);
    const u32 rt = rtOf(w);
    switch (opcodeOf(w)) {
    case 4:
    case 20:
        return rs == rt ? std::string("1") : o.reg(rs) + " == " + o.reg(rt);
    case 5:
    case 21:
        return rs == rt ? std::string("0") : o.reg(rs) + " != " + o.reg(rt);
    case 6:
    case 22:
        return o.signedReg(rs) + " <= 0";
    case 7:
    case 23:
        return o.signedReg(rs) + " > 0";
    case 1:
        return o.signedReg(rs) + ((rt & 0xD) != 0 ? " >= 0" : " < 0");
    case 17:
        return (w & 0x10000) ? "FCOND(c)" : "!FCOND(c)";
    case 18:
        return formatText((w & 0x10000) ? "VCC(c, %u)" : "!VCC(c, %u)", (w >> 18) & 7);
    default:
        return "0";
    }
}

std::string Emitter::callText(u32 t) const {
    if (analysis_.stubs.count(t)) return formatText("psp_hle_call(c, %u);", importIndex(t));
    if (analysis_.isFunctionStart(t) || entries_.count(t)) return formatText("f_%08x(c);", t);
    return formatText("psp_call_indirect(c, 0x%08xu);", t);
}

std::string Emitter::tailCallText(u32 t) const {
    if (inCurrent(t)) return formatText("goto L_%08x;", t);
    return "{ " + callText(t) + " return; }";
}

std::string Emitter::branchText(u32 t) {
    if (!inCurrent(t)) return tailCallText(t);
    labels_.insert(t);
    return formatText("goto L_%08x;", t);
}

void Emitter::writeLabel(u32 a) { out_ += formatText("L_%08x:;\n", a); }

int Emitter::node(Kind kind) { return caching_ ? cache_.add(kind) : -1; }

int Emitter::begin(u32 pc, Kind kind) {
    const int n = node(kind);
    if (n >= 0) cache_.place(pc, n);
    return n;
}

void Emitter::arrive(u32 pc) {
    if (!caching_) return;
    // Code that falls through alone to pc has a place of its own in the text, before pc's label.
    if (falling_.size() == 1) {
        out_ += RegisterCache::edgeMarker(cache_.edgeTo(falling_[0], pc, true), true);
    } else {
        for (int from : falling_) cache_.edgeTo(from, pc);
    }
    falling_.clear();
}

void Emitter::edge(int from, int to) {
    if (caching_) cache_.edge(from, to);
}

std::string Emitter::gotoText(int from, u32 t) {
    if (!caching_) return formatText("goto L_%08x;", t);
    return RegisterCache::edgeMarker(cache_.edgeTo(from, t, true)) + formatText("goto L_%08x;", t);
}

void Emitter::fallThrough(int from) {
    if (caching_) falling_.push_back(from);
}

template <typename Make>
std::string Emitter::local(int n, Make make) {
    Operands o(caching_);
    std::string text = make(o);
    if (caching_) cache_.use(n, o.use);
    return text;
}

std::string Emitter::link(int n, u32 r, u32 address) {
    return local(n, [&](Operands& o) { return o.assign(r, formatText("0x%08xu", address)); });
}

std::string Emitter::condition(int n, u32 pc, u32 w) {
    return local(n, [&](Operands& o) { return condition(pc, w, o); });
}

Emitter::Kind Emitter::statementKind(const Statement& s) {
    // Every runtime entry point a statement calls may read or write any register.
    return s.callsRuntime ? Kind::Observe : Kind::Plain;
}

std::string Emitter::statementText(int n, const Statement& s) {
    if (!caching_) return s.text;
    if (s.callsRuntime) return observed(n, s.text);
    cache_.use(n, s.use);
    return s.text;
}

std::string Emitter::observed(int n, const std::string& call) {
    if (!caching_) return call;
    return RegisterCache::writeBackMarker(n) + call + " " + RegisterCache::loadMarker(n);
}

std::string Emitter::directCall(int n, u32 t) {
    const CallSummary* s = caching_ && calls_ ? calls_->find(t) : nullptr;
    if (!s) return {};
    // The callee's prologue stores of registers it does not take go first, with this caller's values.
    Operands o(true);
    const std::string stores = movedStores(*s, o);
    const std::string callee = formatText("p_%08x(c", t) + arguments(*s, o) + ")";
    const std::string call = stores + (s->returns ? o.assign(2, callee) : callee + ";");
    // What it may change and does not overwrite first is written back, so that a path that
    // leaves it alone returns it as it was; what it preserves stays in the locals, and what it
    // returns is assigned from the result.
    // HI and LO (bit 0) pass through the context, unless it overwrites them first.
    // What no reader takes after it returns need not be there either.
    const u64 changed = s->writes & ~s->preserved & ~s->returns;
    cache_.call(n, ((changed & ~s->params) | 1) & ~s->overwrites & ~s->unread, changed,
                s->preserved & s->writes);
    cache_.use(n, o.use);
    return RegisterCache::writeBackMarker(n) + call + " " + RegisterCache::loadMarker(n);
}

std::string Emitter::branchFrom(int from, u32 t) {
    if (inCurrent(t)) {
        if (!caching_) return branchText(t);
        labels_.insert(t);
        return "{ " + gotoText(from, t) + " }";
    }
    if (!caching_) return tailCallText(t);
    const int exit = node(Kind::Exit);
    edge(from, exit);
    return "{ " + RegisterCache::writeBackMarker(exit) + callText(t) + " return; }";
}

// A control transfer being written: the word at pc, its delay slot's statement, where it goes,
// and its nodes (at: the transfer, slotNode: the slot after it).
struct Emitter::Transfer {
    u32 pc, w;
    InsnKind kind;
    Statement slot;
    u32 target;
    int at = -1, slotNode = -1;
};

u32 Emitter::emitInstruction(u32 pc) {
    const u32 w = module_.read32(pc);
    arrive(pc);
    if (labels_.count(pc)) writeLabel(pc);
    if (annotate_) out_ += formatText("  /* %08x: ", pc) + disassemble(pc, w) + " */\n";
    const InsnKind kind = instructionKind(w);
    if (!hasDelaySlot(kind)) {
        emitStatement(pc, w);
        return pc + 4;
    }

    // The guest CPU runs the slot even where it lies past the function's end.
    const u32 slot = pc + 4;
    const u32 s = module_.read32(slot);
    Transfer x{
        pc, w, kind,
        hasDelaySlot(instructionKind(s))
            ? Statement{formatText("psp_unhandled(c, 0x%08xu, 0x%08xu); /* branch in delay slot */",
                                   slot, s),
                        {},
                        true}
            : statement(slot, s, caching_),
        kind == InsnKind::Jump || kind == InsnKind::JumpLink ? jumpTarget(pc, w)
                                                             : branchTarget(pc, w)};
    x.at = begin(pc);
    switch (kind) {
    case InsnKind::Branch:
    case InsnKind::BranchLikely:
        emitBranch(x);
        break;
    case InsnKind::BranchLink:
    case InsnKind::BranchLinkLikely:
        emitBranchLink(x);
        break;
    case InsnKind::Jump:
    case InsnKind::JumpLink:
        emitJump(x);
        break;
    case InsnKind::JumpRegister:
    case InsnKind::JumpLinkRegister:
        emitJumpRegister(x);
        break;
    default:
        break;
    }
    if (current_ && labels_.count(slot)) emitSlotCopy(x);
    return pc + 8;
}

void Emitter::emitStatement(u32 pc, u32 w) {
    // A prologue store that the direct form's callers make is not made again.
    const bool moved = caching_ && direct_ &&
                       std::any_of(direct_->moved.begin(), direct_->moved.end(),
                                   [&](const MovedStore& m) { return m.pc == pc; });
    const Statement x = moved ? Statement() : statement(pc, w, caching_);
    const int n = begin(pc, statementKind(x));
    fallThrough(n);
    if (!x.text.empty()) {
        out_ += "  ";
        out_ += statementText(n, x);
        out_ += '\n';
    }
}

std::string Emitter::slotAfter(Transfer& x, int before) {
    x.slotNode = node(statementKind(x.slot));
    edge(before, x.slotNode);
    return statementText(x.slotNode, x.slot);
}

std::string Emitter::callAfterSlot(Transfer& x, const std::string& call) {
    const int n = node(Kind::Observe);
    edge(x.slotNode, n);
    fallThrough(n);
    if (x.kind == InsnKind::JumpLink) {
        const std::string direct = directCall(n, x.target);
        if (!direct.empty()) return direct;
    }
    return observed(n, call);
}

void Emitter::emitBranch(Transfer& x) {
    if (x.kind == InsnKind::BranchLikely) {
        const std::string cond = condition(x.at, x.pc, x.w);
        const std::string slotText = slotAfter(x, x.at);
        out_ +=
            "  if (" + cond + ") { " + slotText + " " + branchFrom(x.slotNode, x.target) + " }\n";
        fallThrough(x.at);
    } else if (alwaysTaken(x.w)) {
        const std::string slotText = slotAfter(x, x.at);
        out_ += "  " + slotText + " " + branchFrom(x.slotNode, x.target) + "\n";
    } else {
        const std::string cond = condition(x.at, x.pc, x.w);
        const std::string slotText = slotAfter(x, x.at);
        out_ += "  { int b_ = " + cond + "; " + slotText + " if (b_) " +
                branchFrom(x.slotNode, x.target) + " }\n";
        fallThrough(x.slotNode);
    }
}

void Emitter::emitBranchLink(Transfer& x) {
    const bool likely = x.kind == InsnKind::BranchLinkLikely;
    if (x.target == x.pc + 8) {
        const std::string linkText = link(x.at, 31, x.pc + 8);
        if (!likely) { // a bal to the word after its slot only reads the pc
            out_ += "  " + linkText + " " + slotAfter(x, x.at) + "\n";
            fallThrough(x.slotNode);
            return;
        }
        // The link is written before the condition is read.
        const int test = node(Kind::Plain);
        edge(x.at, test);
        const std::string cond = condition(test, x.pc, x.w);
        const std::string slotText = slotAfter(x, test);
        out_ += "  { " + linkText + " if (" + cond + ") { " + slotText + " } }\n";
        fallThrough(test);
        fallThrough(x.slotNode);
        return;
    }
    const std::string cond = condition(x.at, x.pc, x.w);
    const std::string linkText = link(x.at, 31, x.pc + 8);
    const std::string slotText = slotAfter(x, x.at);
    if (likely) {
        fallThrough(x.at);
        out_ += "  { int b_ = " + cond + "; " + linkText + " if (b_) { " + slotText + " " +
                callAfterSlot(x, callText(x.target)) + " } }\n";
        return;
    }
    fallThrough(x.slotNode);
    const std::string call = callAfterSlot(x, callText(x.target));
    out_ += "  { int b_ = " + cond + "; " + linkText + " " + slotText + " if (b_) " +
            (caching_ ? "{ " + call + " }" : call) + " }\n";
}

void Emitter::emitJump(Transfer& x) {
    if (x.kind == InsnKind::Jump) {
        const std::string slotText = slotAfter(x, x.at);
        out_ += "  " + slotText + " " + branchFrom(x.slotNode, x.target) + "\n";
        return;
    }
    const std::string linkText = link(x.at, 31, x.pc + 8);
    const std::string slotText = slotAfter(x, x.at);
    out_ += "  " + linkText + " " + slotText + " " + callAfterSlot(x, callText(x.target)) + "\n";
}

void Emitter::emitJumpRegister(Transfer& x) {
    const u32 rs = rsOf(x.w);
    if (x.kind == InsnKind::JumpRegister && rs == 31) {
        emitReturn(x);
        return;
    }
    const std::string target = local(x.at, [&](Operands& o) { return o.reg(rs); });
    if (x.kind == InsnKind::JumpLinkRegister) {
        const u32 rd = rdOf(x.w);
        const std::string k = rd ? link(x.at, rd, x.pc + 8) : std::string();
        const std::string slotText = slotAfter(x, x.at);
        out_ += "  { u32 t_ = " + target + "; " + k + " " + slotText + " " +
                callAfterSlot(x, "psp_call_indirect(c, t_);") + " }\n";
        return;
    }
    const std::string slotText = slotAfter(x, x.at);
    out_ += "  { u32 t_ = " + target + "; " + slotText + "\n";
    if (auto table = analysis_.jumpTables.find(x.pc); table != analysis_.jumpTables.end()) {
        std::set<u32> written;
        std::string cases;
        for (u32 to : table->second.targets) {
            // A target outside the function (the analysis cuts those) is left to the lookup.
            if (!inCurrent(to) || !written.insert(to).second) continue;
            labels_.insert(to);
            cases += formatText("      case 0x%08xu: ", to) + gotoText(x.slotNode, to) + "\n";
        }
        if (!cases.empty()) out_ += "    switch (t_) {\n" + cases + "    }\n";
    }
    const int exit = node(Kind::Exit);
    edge(x.slotNode, exit);
    out_ += "    " + (caching_ ? RegisterCache::writeBackMarker(exit) : std::string()) +
            "psp_jump_indirect(c, t_); return; }\n";
}

void Emitter::emitReturn(Transfer& x) {
    const std::string slotText = slotAfter(x, x.at);
    const int exit = node(Kind::Exit);
    edge(x.slotNode, exit);
    // The direct form returns what it preserves in its caller's locals, and v0 as its result;
    // what no reader takes after it returns stays unwritten.
    std::string ret = "return;";
    if (caching_ && direct_) {
        cache_.exitKeeps(exit, direct_->preserved | direct_->returns | direct_->unread);
        if (direct_->returns)
            ret = local(exit, [](Operands& o) { return "return " + o.reg(2) + ";"; });
    }
    out_ += "  " + slotText + " " +
            (caching_ ? RegisterCache::writeBackMarker(exit) : std::string()) + ret + "\n";
}

void Emitter::emitSlotCopy(const Transfer& x) {
    // Code that jumps into the slot runs it and goes on after it; the path that came through
    // the instruction above skips this second copy.
    const u32 slot = x.pc + 4, next = x.pc + 8;
    for (int from : falling_) {
        if (caching_) cache_.edgeTo(from, next);
    }
    falling_.clear();
    out_ += formatText("  goto L_%08x;\n", next);
    writeLabel(slot);
    const int again = begin(slot, statementKind(x.slot));
    fallThrough(again);
    out_ += "  " + statementText(again, x.slot) + "\n";
    labels_.insert(next);
    gotoEnd_ |= next == current_->end;
}

void Emitter::collectLabels() {
    const FunctionInfo& f = *current_;
    // Every in-function target is a label before its first use, so that a backward goto finds
    // its label even where the analysis missed one.
    for (u32 pc = f.start; pc < f.end; pc += 4) {
        const u32 w = module_.read32(pc);
        u32 t = 0;
        if (directTarget(pc, w, instructionKind(w), t) && inCurrent(t)) labels_.insert(t);
    }
    for (auto it = analysis_.jumpTables.lower_bound(f.start);
         it != analysis_.jumpTables.end() && it->first < f.end; ++it) {
        for (u32 t : it->second.targets) {
            if (inCurrent(t)) labels_.insert(t);
        }
    }
    for (u32 e : functionEntries(f)) labels_.insert(e);
    for (u32 pc = f.start; pc < f.end; pc += 4) {
        if (hasDelaySlot(instructionKind(module_.read32(pc))) && labels_.count(pc + 4))
            labels_.insert(pc + 8);
    }
}

void Emitter::writeBody() {
    const FunctionInfo& f = *current_;
    if (hooks_ && hooks_->count(f.start)) {
        const int hook = node(Kind::Observe);
        for (int from : falling_) edge(from, hook);
        falling_.clear();
        fallThrough(hook);
        out_ += "  " + observed(hook, formatText("psp_hook(c, 0x%08xu);", f.start)) + "\n";
    }
    u32 pc = f.start;
    while (pc >= f.start && pc < f.end) pc = emitInstruction(pc);
    arrive(f.end);
    // A last word that is a delay slot and a label ends in a goto to the end address.
    if (gotoEnd_) writeLabel(f.end);
    // Falling off the end continues in whatever follows.
    const int exit = begin(f.end, Kind::Exit);
    // (A direct form never gets here: it is made only for functions that return before their end.)
    const char* ret = caching_ && direct_ && direct_->returns ? " return c->r[2]; }" : " return; }";
    out_ += "  " +
            (caching_ ? "{ " + RegisterCache::writeBackMarker(exit) + callText(f.end) + ret
                      : tailCallText(f.end)) +
            "\n";
}

std::string Emitter::emitCurrent() {
    const FunctionInfo& f = *current_;
    out_.clear();
    labels_ = f.labels;
    gotoEnd_ = false;
    falling_.clear();
    cache_.clear();
    if (caching_ && direct_) cache_.entry(direct_->params);
    collectLabels();

    // The locals are declared and loaded at the top, before an entry switch.
    const int top = node(Kind::Plain);
    fallThrough(top);
    const std::string prologue =
        caching_ ? RegisterCache::declarationMarker() + RegisterCache::loadMarker(top, true)
                 : std::string();
    const std::vector<u32> entries = functionEntries(f);
    if (entries.empty()) {
        out_ += (caching_ && direct_ ? directHead(f.start, *direct_)
                                     : formatText("void f_%08x(PspContext* c)", f.start)) +
                " {\n" + prologue;
        writeBody();
        out_ += "}\n\n";
    } else {
        out_ += formatText("static void e_%08x(PspContext* c, u32 entry_) {\n", f.start) +
                prologue + "  switch (entry_) {\n";
        for (u32 e : entries) {
            if (caching_) cache_.edgeTo(top, e);
            out_ += formatText("    case 0x%08xu: goto L_%08x;\n", e, e);
        }
        out_ += "  }\n";
        writeBody();
        out_ += "}\n\n";
        out_ += formatText("void f_%08x(PspContext* c) { e_%08x(c, 0x%08xu); }\n", f.start, f.start,
                           f.start);
        for (u32 e : entries)
            out_ +=
                formatText("void f_%08x(PspContext* c) { e_%08x(c, 0x%08xu); }\n", e, f.start, e);
        out_ += "\n";
    }
    return std::move(out_);
}

std::string Emitter::emitFunction(const FunctionInfo& f) {
    current_ = &f;
    caching_ = registersInLocals_;
    direct_ = calls_ ? calls_->find(f.start) : nullptr;
    std::string text = emitCurrent();
    if (caching_) {
        // A flow the graph cannot follow keeps its registers in the context.
        if (cache_.solve()) {
            text = cache_.finish(text);
        } else {
            caching_ = false;
            text = emitCurrent();
        }
    }
    if (direct_) {
        // f_ comes first, so that a crash in p_ is reported in the function f_ names.
        if (caching_) {
            text = contextEntry(f.start, *direct_) + text;
            directBodies_.insert(f.start);
        } else {
            std::string stores;
            for (u32 r = 1; r < 64; ++r) {
                if ((direct_->params >> r) & 1)
                    stores += formatText(r < 32 ? " c->r[%u] = r%u;" : " c->f[%u] = f%u;", r % 32,
                                         r % 32);
            }
            // f_ makes the prologue stores again: the registers they store are the ones the caller
            // just stored into the frame.
            for (const MovedStore& m : direct_->moved) {
                stores += formatText(" c->r[%u] = LW(r29 + 0x%08xu);", m.reg, m.offset);
            }
            text += directHead(f.start, *direct_) + " {" + stores +
                    formatText(" f_%08x(c);", f.start) +
                    (direct_->returns ? " return c->r[2]; }\n\n" : " }\n\n");
        }
    }
    caching_ = false;
    direct_ = nullptr;
    current_ = nullptr;
    return text;
}

} // namespace kt2l

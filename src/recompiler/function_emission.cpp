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
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"

#include <algorithm>

namespace kt2l {
namespace {

using u32 = std::uint32_t;

u32 opcodeOf(u32 w) { return w >> 26; }
u32 rsOf(u32 w) { return (w >> 21) & 31; }
u32 rtOf(u32 w) { return (w >> 16) & 31; }
u32 rdOf(u32 w) { return (w >> 11) & 31; }
u32 branchTarget(u32 pc, u32 w) {
    return pc + 4 + static_cast<u32>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF))) * 4;
}

bool hasDelaySlot(InsnKind k) { return k >= InsnKind::Branch && k <= InsnKind::JumpLinkRegister; }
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

}  // namespace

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

Emitter::Emitter(const PspModule& module, const ModuleAnalysis& analysis, bool annotate, u32 importBase,
                 const std::set<u32>* hooks)
    : module_(module), analysis_(analysis), annotate_(annotate), importBase_(importBase), hooks_(hooks),
      importIndex_(importNumbers(analysis)) {
    for (const FunctionInfo& f : analysis.functions) {
        for (u32 e : functionEntries(f)) entries_.insert(e);
    }
}

u32 Emitter::importIndex(u32 stub) const { return importBase_ + importIndex_.at(stub); }

bool Emitter::inCurrent(u32 a) const { return current_ && a >= current_->start && a < current_->end; }

std::string Emitter::condition(u32, u32 w) const {
    const InsnKind kind = instructionKind(w);
    if (!isConditional(kind)) return "0";
    const u32 rs = rsOf(w);
    const u32 rt = rtOf(w);
    switch (opcodeOf(w)) {
    case 4:
    case 20: return rs == rt ? std::string("1") : regExpr(rs) + " == " + regExpr(rt);
    case 5:
    case 21: return rs == rt ? std::string("0") : regExpr(rs) + " != " + regExpr(rt);
    case 6:
    case 22: return signedRegExpr(rs) + " <= 0";
    case 7:
    case 23: return signedRegExpr(rs) + " > 0";
    case 1: return signedRegExpr(rs) + ((rt & 0xD) != 0 ? " >= 0" : " < 0");
    case 17: return (w & 0x10000) ? "FCOND(c)" : "!FCOND(c)";
    case 18: return formatText((w & 0x10000) ? "VCC(c, %u)" : "!VCC(c, %u)", (w >> 18) & 7);
    default: return "0";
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

void Emitter::writeLabel(u32 a) {
    out_ += formatText("L_%08x:;\n", a);
}

u32 Emitter::emitInstruction(u32 pc) {
    const u32 w = module_.read32(pc);
    if (labels_.count(pc)) writeLabel(pc);
    if (annotate_) out_ += formatText("  /* %08x: ", pc) + disassemble(pc, w) + " */\n";
    const InsnKind kind = instructionKind(w);
    if (!hasDelaySlot(kind)) {
        const std::string x = statement(pc, w);
        if (!x.empty()) {
            out_ += "  ";
            out_ += x;
            out_ += '\n';
        }
        return pc + 4;
    }

    // The guest CPU runs the slot even where it lies past the function's end.
    const u32 slot = pc + 4;
    const u32 s = module_.read32(slot);
    const std::string d = hasDelaySlot(instructionKind(s))
                              ? formatText("psp_unhandled(c, 0x%08xu, 0x%08xu); /* branch in delay slot */", slot, s)
                              : statement(slot, s);
    const std::string link = formatText("c->r[31] = 0x%08xu;", pc + 8);
    const u32 t = kind == InsnKind::Jump || kind == InsnKind::JumpLink ? jumpTarget(pc, w) : branchTarget(pc, w);

    switch (kind) {
    case InsnKind::Branch: {
        const std::string c = condition(pc, w);
        if (c == "1") {
            out_ += "  " + d + " " + branchText(t) + "\n";
        } else {
            out_ += "  { int b_ = " + c + "; " + d + " if (b_) " + branchText(t) + " }\n";
        }
        break;
    }
    case InsnKind::BranchLikely:
        out_ += "  if (" + condition(pc, w) + ") { " + d + " " + branchText(t) + " }\n";
        break;
    case InsnKind::BranchLink:
        if (t == pc + 8) {  // a bal to the word after its slot only reads the pc
            out_ += "  " + link + " " + d + "\n";
            break;
        }
        out_ += "  { int b_ = " + condition(pc, w) + "; " + link + " " + d + " if (b_) " + callText(t) + " }\n";
        break;
    case InsnKind::BranchLinkLikely:
        if (t == pc + 8) {
            out_ += "  { " + link + " if (" + condition(pc, w) + ") { " + d + " } }\n";
            break;
        }
        out_ += "  { int b_ = " + condition(pc, w) + "; " + link + " if (b_) { " + d + " " + callText(t) + " } }\n";
        break;
    case InsnKind::Jump: out_ += "  " + d + " " + branchText(t) + "\n"; break;
    case InsnKind::JumpLink: out_ += "  " + link + " " + d + " " + callText(t) + "\n"; break;
    case InsnKind::JumpRegister:
        if (rsOf(w) == 31) {
            out_ += "  " + d + " return;\n";
            break;
        }
        out_ += "  { u32 t_ = " + regExpr(rsOf(w)) + "; " + d + "\n";
        if (auto table = analysis_.jumpTables.find(pc); table != analysis_.jumpTables.end()) {
            std::set<u32> written;
            std::string cases;
            for (u32 target : table->second.targets) {
                // A target outside the function (the analysis cuts those) is left to the lookup.
                if (!inCurrent(target) || !written.insert(target).second) continue;
                labels_.insert(target);
                cases += formatText("      case 0x%08xu: goto L_%08x;\n", target, target);
            }
            if (!cases.empty()) out_ += "    switch (t_) {\n" + cases + "    }\n";
        }
        out_ += "    psp_jump_indirect(c, t_); return; }\n";
        break;
    case InsnKind::JumpLinkRegister: {
        const u32 rd = rdOf(w);
        const std::string k = rd ? formatText("c->r[%u] = 0x%08xu;", rd, pc + 8) : std::string();
        out_ += "  { u32 t_ = " + regExpr(rsOf(w)) + "; " + k + " " + d + " psp_call_indirect(c, t_); }\n";
        break;
    }
    default: break;
    }

    if (current_ && labels_.count(slot)) {
        // Code that jumps into the slot runs it and goes on after it; the path that came through
        // the instruction above skips this second copy.
        out_ += formatText("  goto L_%08x;\n", pc + 8);
        writeLabel(slot);
        out_ += "  " + d + "\n";
        labels_.insert(pc + 8);
        gotoEnd_ |= pc + 8 == current_->end;
    }
    return pc + 8;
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
    for (auto it = analysis_.jumpTables.lower_bound(f.start); it != analysis_.jumpTables.end() && it->first < f.end;
         ++it) {
        for (u32 t : it->second.targets) {
            if (inCurrent(t)) labels_.insert(t);
        }
    }
    for (u32 e : functionEntries(f)) labels_.insert(e);
    for (u32 pc = f.start; pc < f.end; pc += 4) {
        if (hasDelaySlot(instructionKind(module_.read32(pc))) && labels_.count(pc + 4)) labels_.insert(pc + 8);
    }
}

void Emitter::writeBody() {
    const FunctionInfo& f = *current_;
    if (hooks_ && hooks_->count(f.start)) out_ += formatText("  psp_hook(c, 0x%08xu);\n", f.start);
    u32 pc = f.start;
    while (pc >= f.start && pc < f.end) pc = emitInstruction(pc);
    // A last word that is a delay slot and a label ends in a goto to the end address.
    if (gotoEnd_) writeLabel(f.end);
    // Falling off the end continues in whatever follows.
    out_ += "  " + tailCallText(f.end) + "\n";
}

std::string Emitter::emitFunction(const FunctionInfo& f) {
    out_.clear();
    current_ = &f;
    labels_ = f.labels;
    gotoEnd_ = false;
    collectLabels();

    const std::vector<u32> entries = functionEntries(f);
    if (entries.empty()) {
        out_ += formatText("void f_%08x(PspContext* c) {\n", f.start);
        writeBody();
        out_ += "}\n\n";
    } else {
        out_ += formatText("static void e_%08x(PspContext* c, u32 entry_) {\n  switch (entry_) {\n", f.start);
        for (u32 e : entries) out_ += formatText("    case 0x%08xu: goto L_%08x;\n", e, e);
        out_ += "  }\n";
        writeBody();
        out_ += "}\n\n";
        out_ += formatText("void f_%08x(PspContext* c) { e_%08x(c, 0x%08xu); }\n", f.start, f.start, f.start);
        for (u32 e : entries) out_ += formatText("void f_%08x(PspContext* c) { e_%08x(c, 0x%08xu); }\n", e, f.start, e);
        out_ += "\n";
    }
    current_ = nullptr;
    return std::move(out_);
}

}  // namespace kt2l

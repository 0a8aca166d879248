// The exact C texts of control flow, calls and function frames, on modules built word by word
// with a hand-made analysis (so each case shows the emitter alone).
#include "recompiler/emitter.h"

#include "recompiler/disassembler.h"
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"
#include "recompiler/return_demand.h"
#include "support/mips_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using u32 = std::uint32_t;
using namespace mips;
using kt2l::formatText;

constexpr u32 B = 0x08804000;
constexpr u32 kStub = B + 0x100;
constexpr u32 kImportBase = 5;

// One executable segment at B holding words (zeros up to 0x200 bytes), with functions
// [B, B+12), [B+12, B+0x100) and a stub at B+0x100 (analysis index 0).
struct Fixture {
    PspModule module;
    kt2l::ModuleAnalysis analysis;

    explicit Fixture(const std::vector<u32>& words, u32 firstEnd = B + 12) {
        PspSegment s;
        s.vaddr = B;
        s.fileSize = s.memSize = 0x200;
        s.flags = 5;
        s.data = wordBytes(words);
        s.data.resize(0x200);
        module.segments.push_back(s);
        module.textStart = B;
        module.textEnd = B + 0x100;
        analysis.textStart = B;
        analysis.textEnd = B + 0x100;
        analysis.functions = {{B, firstEnd, {}, {}}, {firstEnd, B + 0x100, {}, {}}};
        analysis.stubs[kStub] = {kStub, 0x11111111, "sceLib", 0};
    }
    std::string emit(bool annotate = false, const std::set<u32>* hooks = nullptr,
                     size_t function = 0, bool registersInLocals = false) {
        kt2l::Emitter e(module, analysis, annotate, kImportBase, hooks, registersInLocals);
        return e.emitFunction(analysis.functions[function]);
    }
    std::string emitInLocals() { return emit(false, nullptr, 0, true); }
};

// Offsets of branches from the delay slot at B+4, in words.
constexpr u32 kToInside = 1;   // B+8, inside the first function
constexpr u32 kToFunction = 2; // B+12, the next function's start
constexpr u32 kToStub = 63;    // B+0x100, the stub
constexpr u32 kToMiddle = 15;  // B+0x40, inside the next function, not a start

const u32 kSlot = addiu(2, 0, 1);
const std::string D = "c->r[2] = 0u + 0x00000001u;";
const std::string kLabel8 = "L_08804008:;\n";
const std::string kOpen = "void f_08804000(PspContext* c) {\n";
const std::string kClose = "  { f_0880400c(c); return; }\n}\n\n";

TEST(FunctionEmission, EveryControlTransferKind) {
    struct Case {
        const char* name;
        u32 word;
        std::string body; // what stands between the frame's opening and closing lines
    };
    // clang-format off
    const Case cases[] = {
        {"b (beq with equal registers) has no b_", beq(0, 0, kToInside), "  " + D + " goto L_08804008;\n" + kLabel8},
        {"beq", beq(4, 5, kToInside),
         "  { int b_ = c->r[4] == c->r[5]; " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bne with equal registers keeps b_", bne(4, 4, kToInside),
         "  { int b_ = 0; " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bne to the next function is a tail call", bne(4, 0, kToFunction),
         "  { int b_ = c->r[4] != 0u; " + D + " if (b_) { f_0880400c(c); return; } }\n"},
        {"blez to a stub calls the import", blez(4, kToStub),
         "  { int b_ = (s32)c->r[4] <= 0; " + D + " if (b_) { psp_hle_call(c, 5); return; } }\n"},
        {"bgtz", bgtz(4, kToInside), "  { int b_ = (s32)c->r[4] > 0; " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bltz", regimm(4, 0, kToInside),
         "  { int b_ = (s32)c->r[4] < 0; " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bgez", regimm(4, 1, kToInside),
         "  { int b_ = (s32)c->r[4] >= 0; " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"beql with equal registers keeps the if", beql(0, 0, kToInside),
         "  if (1) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bnel", bnel(4, 5, kToInside), "  if (c->r[4] != c->r[5]) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bltzl", regimm(4, 2, kToInside), "  if ((s32)c->r[4] < 0) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bgezl", regimm(4, 3, kToInside), "  if ((s32)c->r[4] >= 0) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bc1t", bc1(true, false, kToInside),
         "  { int b_ = FCOND(c); " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bc1f", bc1(false, false, kToInside),
         "  { int b_ = !FCOND(c); " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bc1tl", bc1(true, true, kToInside), "  if (FCOND(c)) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bc1fl", bc1(false, true, kToInside), "  if (!FCOND(c)) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bvt", bv(2, true, false, kToInside),
         "  { int b_ = VCC(c, 2); " + D + " if (b_) goto L_08804008; }\n" + kLabel8},
        {"bvfl", bv(5, false, true, kToInside), "  if (!VCC(c, 5)) { " + D + " goto L_08804008; }\n" + kLabel8},
        {"bgezal links before the slot", regimm(4, 17, kToFunction),
         "  { int b_ = (s32)c->r[4] >= 0; c->r[31] = 0x08804008u; " + D + " if (b_) f_0880400c(c); }\n"},
        {"bal to no function start calls through the table", regimm(0, 17, kToMiddle),
         "  { int b_ = 0 >= 0; c->r[31] = 0x08804008u; " + D + " if (b_) psp_call_indirect(c, 0x08804040u); }\n"},
        {"bal to the word after its slot only links", regimm(0, 17, kToInside),
         "  c->r[31] = 0x08804008u; " + D + "\n" + kLabel8},
        {"bltzal", regimm(4, 16, kToStub),
         "  { int b_ = (s32)c->r[4] < 0; c->r[31] = 0x08804008u; " + D + " if (b_) psp_hle_call(c, 5); }\n"},
        {"bgezall runs the slot only when taken", regimm(4, 19, kToFunction),
         "  { int b_ = (s32)c->r[4] >= 0; c->r[31] = 0x08804008u; if (b_) { " + D + " f_0880400c(c); } }\n"},
        {"j inside", j(B + 8), "  " + D + " goto L_08804008;\n" + kLabel8},
        {"j elsewhere", j(0x08900000), "  " + D + " { psp_call_indirect(c, 0x08900000u); return; }\n"},
        {"jal", jal(B + 12), "  c->r[31] = 0x08804008u; " + D + " f_0880400c(c);\n"},
        {"jal to a stub", jal(kStub), "  c->r[31] = 0x08804008u; " + D + " psp_hle_call(c, 5);\n"},
        {"jr ra", jr(31), "  " + D + " return;\n"},
        {"jr without a table", jr(4), "  { u32 t_ = c->r[4]; " + D + "\n    psp_jump_indirect(c, t_); return; }\n"},
        {"jalr", jalr(31, 4), "  { u32 t_ = c->r[4]; c->r[31] = 0x08804008u; " + D + " psp_call_indirect(c, t_); }\n"},
        {"jalr with rd 0 writes no link", jalr(0, 4), "  { u32 t_ = c->r[4];  " + D + " psp_call_indirect(c, t_); }\n"},
        {"jalr with rd equal to rs reads the target first", jalr(4, 4),
         "  { u32 t_ = c->r[4]; c->r[4] = 0x08804008u; " + D + " psp_call_indirect(c, t_); }\n"},
        {"break is a statement; its next word is not a slot", brk(0x123),
         "  psp_break(c, 0x08804000u, 0x123u);\n  " + D + "\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Fixture f({c.word, kSlot, 0});
        EXPECT_EQ(f.emit(), kOpen + c.body + kClose) << c.name;
    }
}

TEST(FunctionEmission, BranchInDelaySlotIsReported) {
    const u32 inner = j(B + 0x40);
    Fixture f({beq(4, 5, kToInside), inner, 0});
    EXPECT_EQ(
        f.emit(),
        kOpen +
            formatText("  { int b_ = c->r[4] == c->r[5]; psp_unhandled(c, 0x08804004u, 0x%08xu); "
                       "/* branch in delay slot */ if (b_) goto L_08804008; }\n",
                       inner) +
            kLabel8 + kClose);
}

TEST(FunctionEmission, JumpTableCasesAreDistinctAndFallBackToTheLookup) {
    // [B, B+0x20): jr a0 at B with a table of B+8, B+16, B+8 and one target outside.
    Fixture f({jr(4), kSlot, 0, 0, 0, 0, jr(31), 0}, B + 0x20);
    f.analysis.jumpTables[B] = {B, 0x08900000, {B + 8, B + 16, B + 8, B + 0x40}};
    EXPECT_EQ(f.emit(), "void f_08804000(PspContext* c) {\n"
                        "  { u32 t_ = c->r[4]; " +
                            D +
                            "\n"
                            "    switch (t_) {\n"
                            "      case 0x08804008u: goto L_08804008;\n"
                            "      case 0x08804010u: goto L_08804010;\n"
                            "    }\n"
                            "    psp_jump_indirect(c, t_); return; }\n"
                            "L_08804008:;\n"
                            "L_08804010:;\n"
                            "   return;\n"
                            "  { f_08804020(c); return; }\n}\n\n");
}

TEST(FunctionEmission, JumpIntoADelaySlotGetsASecondCopy) {
    // bne at B with its slot at B+4, which the beq at B+8 jumps back to.
    Fixture f({bne(4, 0, kToStub), kSlot, beq(0, 0, u32(-2)), 0, jr(31), 0}, B + 0x18);
    EXPECT_EQ(f.emit(), "void f_08804000(PspContext* c) {\n"
                        "  { int b_ = c->r[4] != 0u; " +
                            D +
                            " if (b_) { psp_hle_call(c, 5); return; } }\n"
                            "  goto L_08804008;\n"
                            "L_08804004:;\n"
                            "  " +
                            D +
                            "\n"
                            "L_08804008:;\n"
                            "   goto L_08804004;\n"
                            "   return;\n"
                            "  { f_08804018(c); return; }\n}\n\n");
}

TEST(FunctionEmission, LastWordDelaySlotThatIsALabelCompilesToTheEnd) {
    // The slot of the jr ra at B+4 is the function's last word and the target of the branch at B.
    Fixture f({beq(4, 0, kToFunction), 0, jr(31), kSlot}, B + 16);
    EXPECT_EQ(f.emit(), kOpen +
                            "  { int b_ = c->r[4] == 0u;  if (b_) goto L_0880400c; }\n"
                            "  " +
                            D +
                            " return;\n"
                            "  goto L_08804010;\n"
                            "L_0880400c:;\n"
                            "  " +
                            D +
                            "\n"
                            "L_08804010:;\n"
                            "  { f_08804010(c); return; }\n}\n\n");
}

TEST(FunctionEmission, DelaySlotPastTheEndIsEmitted) {
    Fixture f({j(0x08900000), kSlot, 0}, B + 4);
    EXPECT_EQ(f.emit(), kOpen + "  " + D + " { psp_call_indirect(c, 0x08900000u); return; }\n" +
                            "  { f_08804004(c); return; }\n}\n\n");
}

TEST(FunctionEmission, HookLineComesBeforeTheStartLabel) {
    Fixture f({beq(0, 0, u32(-1)), 0, 0});
    const std::set<u32> hooks = {B, B + 12};
    EXPECT_EQ(f.emit(false, &hooks),
              kOpen + "  psp_hook(c, 0x08804000u);\nL_08804000:;\n   goto L_08804000;\n" + kClose);
    const std::set<u32> other = {B + 4};
    EXPECT_EQ(f.emit(false, &other), kOpen + "L_08804000:;\n   goto L_08804000;\n" + kClose);
}

TEST(FunctionEmission, AnnotateCommentsEveryInstructionButSlots) {
    Fixture f({jr(31), kSlot, 0});
    EXPECT_EQ(f.emit(true), kOpen + "  /* 08804000: " + kt2l::disassemble(B, jr(31)) + " */\n  " +
                                D + " return;\n  /* 08804008: " + kt2l::disassemble(B + 8, 0) +
                                " */\n" + kClose);
}

TEST(FunctionEmission, EntriesGetFunctionsOfTheirOwn) {
    // The second function is entered at B+0x40 by a branch from the first.
    Fixture f({bne(4, 0, kToMiddle), 0, 0});
    f.analysis.functions[1].entries = {B + 0x40};
    f.analysis.functions[1].labels = {B + 0x40};
    EXPECT_EQ(f.emit(), kOpen +
                            "  { int b_ = c->r[4] != 0u;  if (b_) { f_08804040(c); return; } }\n" +
                            kClose);
    const std::set<u32> hooks = {B + 12};
    const std::string second = f.emit(false, &hooks, 1);
    EXPECT_EQ(
        second.rfind("static void e_0880400c(PspContext* c, u32 entry_) {\n  switch (entry_) {\n"
                     "    case 0x08804040u: goto L_08804040;\n  }\n",
                     0),
        0u);
    EXPECT_NE(second.find("  }\n  psp_hook(c, 0x0880400cu);\n"), std::string::npos);
    EXPECT_NE(second.find("\nL_08804040:;\n"), std::string::npos);
    EXPECT_NE(second.find("}\n\nvoid f_0880400c(PspContext* c) { e_0880400c(c, 0x0880400cu); }\n"
                          "void f_08804040(PspContext* c) { e_0880400c(c, 0x08804040u); }\n\n"),
              std::string::npos);
}

TEST(FunctionEmission, ImportNumbersAreDenseAcrossSharedStubs) {
    // Three imports, the first two sharing one stub: the analysis keeps indexes 1 and 2.
    Fixture f({jal(kStub), 0, jal(kStub + 8)});
    f.analysis.stubs.clear();
    f.analysis.stubs[kStub] = {kStub, 0x2, "a", 1};
    f.analysis.stubs[kStub + 8] = {kStub + 8, 0x3, "a", 2};
    kt2l::Emitter e(f.module, f.analysis, false, 7);
    EXPECT_EQ(e.importIndex(kStub), 7u);
    EXPECT_EQ(e.importIndex(kStub + 8), 8u);
    EXPECT_EQ(e.callText(kStub + 8), "psp_hle_call(c, 8);");
    EXPECT_EQ(e.callText(B + 12), "f_0880400c(c);");
    EXPECT_EQ(e.callText(B + 16), "psp_call_indirect(c, 0x08804010u);");
}

TEST(FunctionEmission, ConditionOfAnyOtherWordIsZero) {
    Fixture f({});
    kt2l::Emitter e(f.module, f.analysis);
    kt2l::Operands o;
    EXPECT_EQ(e.condition(B, addiu(2, 0, 1), o), "0");
    EXPECT_EQ(e.condition(B, jr(31), o), "0");
    EXPECT_EQ(e.condition(B, regimm(4, 18, 0), o), "(s32)c->r[4] < 0");  // bltzall
    EXPECT_EQ(e.condition(B, regimm(4, 19, 0), o), "(s32)c->r[4] >= 0"); // bgezall
}

} // namespace

namespace {

// Registers held in locals: loaded where a stretch begins only when read in it, written back
// before a call or return only when changed since the stretch began, reloaded after a call.
TEST(FunctionEmission, RegistersInLocalsAreWrittenBackWhereTheContextIsSeen) {
    constexpr u32 sw = 43;
    Fixture f({addiu(4, 4, 1), jal(B + 24), iType(sw, 29, 16, 0), addu(2, 2, 17), jr(31), 0},
              B + 24);
    EXPECT_EQ(
        f.emitInLocals(),
        "void f_08804000(PspContext* c) {\n"
        "  u32 r2, r4, r16, r17, r29, r31;\n"
        "  u8* const m_ = psp_mem;\n"
        "  r4 = c->r[4]; r16 = c->r[16]; r29 = c->r[29];\n"
        "  r4 = r4 + 0x00000001u;\n"
        "  r31 = 0x0880400cu; SW_SP(m_, r29, 0u, r16); c->r[4] = r4; c->r[31] = r31; f_08804018(c); "
        "r2 = c->r[2]; r17 = c->r[17]; \n"
        "  r2 = r2 + r17;\n"
        "   c->r[2] = r2; return;\n"
        "  { f_08804018(c); return; }\n}\n\n");
}

// A register changed on one of two paths that meet is written back on that path alone, so the
// other one need not load it; the goto and the code falling through to a label have places of
// their own for that.
TEST(FunctionEmission, RegistersChangedOnOnePathAreWrittenBackOnIt) {
    Fixture f({beq(4, 0, 2), 0, addiu(5, 0, 1), beql(6, 0, 2), addiu(7, 0, 2), 0, jal(B + 32), 0},
              B + 32);
    EXPECT_EQ(f.emitInLocals(),
              "void f_08804000(PspContext* c) {\n"
              "  u32 r4, r5, r6, r7, r31;\n"
              "  r4 = c->r[4]; r6 = c->r[6];\n"
              "  { int b_ = r4 == 0u;  if (b_) { goto L_0880400c; } }\n"
              "  r5 = 0u + 0x00000001u;\n"
              "  c->r[5] = r5;\n"
              "L_0880400c:;\n"
              "  if (r6 == 0u) { r7 = 0u + 0x00000002u; { c->r[7] = r7; goto L_08804018; } }\n"
              "L_08804018:;\n"
              "  r31 = 0x08804020u;  c->r[31] = r31; f_08804020(c); \n"
              "  { f_08804020(c); return; }\n}\n\n");
}

// HI and LO live in one 64-bit local like the registers: products and quotients go into it, a
// write of one half keeps the other, and both are written back before a call or return.
TEST(FunctionEmission, HiAndLoLiveInALocal) {
    Fixture f({special(4, 5, 0, 0, 24), special(0, 0, 2, 0, 18), special(6, 0, 0, 0, 17),
               special(4, 5, 0, 0, 28), special(0, 0, 3, 0, 16), special(4, 5, 0, 0, 27), jr(31),
               0},
              B + 32);
    EXPECT_EQ(f.emitInLocals(),
              "void f_08804000(PspContext* c) {\n"
              "  u64 hl_;\n"
              "  u32 r2, r3, r4, r5, r6;\n"
              "  r4 = c->r[4]; r5 = c->r[5]; r6 = c->r[6];\n"
              "  hl_ = ((u64)((s64)(s32)r4 * (s64)(s32)r5));\n"       // mult
              "  r2 = (u32)hl_;\n"                                    // mflo
              "  hl_ = (hl_ & 0xFFFFFFFFull) | ((u64)(r6) << 32);\n"  // mthi
              "  hl_ = (hl_ + (u64)((s64)(s32)r4 * (s64)(s32)r5));\n" // madd
              "  r3 = (u32)(hl_ >> 32);\n"                            // mfhi
              "  hl_ = psp_divu64_(r4, r5);\n"                        // divu
              "   c->hi = (u32)(hl_ >> 32); c->lo = (u32)hl_; c->r[2] = r2; c->r[3] = r3; return;\n"
              "  { f_08804020(c); return; }\n}\n\n");
}

} // namespace

namespace {

// A call to a function of the module with a direct form passes the registers it reads from the
// locals, writes back only what it may change, reloads only that, and keeps what it preserves
// in locals; v0 comes back as the C result. The callee's f_ comes before its p_ and puts back
// what p_ keeps in its caller.
TEST(FunctionEmission, DirectCallsKeepWhatTheCalleePreserves) {
    constexpr u32 sw = 43;
    // The caller: s0 = a0 + 1; jal callee; v0 = v0 + s0; jr ra.
    // The callee at B+24: saves s0 below sp, changes it and v0, loads it back.
    Fixture f({addiu(16, 4, 1), jal(B + 24), 0, addu(2, 2, 16), jr(31), 0, //
               iType(sw, 29, 16, 0xFFFC), addiu(16, 0, 7), addiu(2, 16, 0), lw(16, 29, 0xFFFC),
               jr(31), 0},
              B + 24);
    f.analysis.functions[1].end = B + 48;
    f.analysis.functions.push_back({B + 48, B + 0x100, {}, {}});
    const kt2l::CallSummaries calls(f.module, f.analysis, nullptr);
    kt2l::Emitter e(f.module, f.analysis, false, kImportBase, nullptr, true, &calls);
    // The caller reaches nothing outside the module either, so it has a direct form too.
    EXPECT_EQ(e.emitFunction(f.analysis.functions[0]),
              "void f_08804000(PspContext* c) { c->r[2] = p_08804000(c, c->r[4], c->r[29]); }\n"
              "u32 p_08804000(PspContext* c, u32 r4, u32 r29) {\n"
              "  u32 r2, r16, r31;\n"
              "  r16 = r4 + 0x00000001u;\n"
              "  r31 = 0x0880400cu;  r2 = p_08804018(c, r16, r29); \n"
              "  r2 = r2 + r16;\n"
              "   c->r[16] = r16; c->r[31] = r31; return r2;\n"
              "  { f_08804018(c); return c->r[2]; }\n}\n\n");
    EXPECT_EQ(
        e.emitFunction(f.analysis.functions[1]),
        "void f_08804018(PspContext* c) { u32 s16 = c->r[16]; c->r[2] = p_08804018(c, c->r[16], c->r[29]); "
        "c->r[16] = s16; }\n"
        "u32 p_08804018(PspContext* c, u32 r16, u32 r29) {\n"
        "  u32 r2;\n"
        "  u8* const m_ = psp_mem;\n"
        "  SW_SP(m_, r29, 0xfffffffcu, r16);\n"
        "  r16 = 0u + 0x00000007u;\n"
        "  r2 = r16;\n"
        "  r16 = LW_SP(m_, r29, 0xfffffffcu);\n"
        "   return r2;\n"
        "  { f_08804030(c); return c->r[2]; }\n}\n\n");
}

// A callee whose prologue stores a register its body does not read otherwise takes no argument for
// it: its callers make the store into its frame before they call, and its f_ makes it from the
// context; its p_ does not make it again.
TEST(FunctionEmission, CallersMakeTheCalleesPrologueStores) {
    constexpr u32 sw = 43;
    // The caller: s0 = a0 + 1; jal callee; v0 = v0 + s0; jr ra.
    // The callee at B+24: addiu sp,-8; sw s0,4(sp); s0 = 7; v0 = s0; lw s0,4(sp); jr ra; addiu sp,8.
    Fixture f({addiu(16, 4, 1), jal(B + 24), 0, addu(2, 2, 16), jr(31), 0, //
               addiu(29, 29, 0xFFF8), iType(sw, 29, 16, 4), addiu(16, 0, 7), addiu(2, 16, 0),
               lw(16, 29, 4), jr(31), addiu(29, 29, 8)},
              B + 24);
    f.analysis.functions[1].end = B + 52;
    f.analysis.functions.push_back({B + 52, B + 0x100, {}, {}});
    const kt2l::CallSummaries calls(f.module, f.analysis, nullptr);
    kt2l::Emitter e(f.module, f.analysis, false, kImportBase, nullptr, true, &calls);
    EXPECT_EQ(
        e.emitFunction(f.analysis.functions[0]),
        "void f_08804000(PspContext* c) { u32 s29 = c->r[29]; c->r[2] = p_08804000(c, c->r[4], c->r[29]); "
        "c->r[29] = s29; }\n"
        "u32 p_08804000(PspContext* c, u32 r4, u32 r29) {\n"
        "  u32 r2, r16, r31;\n"
        "  u8* const m_ = psp_mem;\n"
        "  r16 = r4 + 0x00000001u;\n"
        "  r31 = 0x0880400cu;  SW_SP(m_, r29, 0xfffffffcu, r16); r2 = p_08804018(c, r29); \n"
        "  r2 = r2 + r16;\n"
        "   c->r[16] = r16; c->r[31] = r31; return r2;\n"
        "  { f_08804018(c); return c->r[2]; }\n}\n\n");
    EXPECT_EQ(
        e.emitFunction(f.analysis.functions[1]),
        "void f_08804018(PspContext* c) { u32 s16 = c->r[16]; u32 s29 = c->r[29]; "
        "SW(c->r[29] + 0xfffffffcu, c->r[16]); c->r[2] = p_08804018(c, c->r[29]); c->r[16] = s16; "
        "c->r[29] = s29; }\n"
        "u32 p_08804018(PspContext* c, u32 r29) {\n"
        "  u32 r2, r16;\n"
        "  u8* const m_ = psp_mem;\n"
        "  r29 = r29 + 0xfffffff8u;\n"
        "  r16 = 0u + 0x00000007u;\n"
        "  r2 = r16;\n"
        "  r16 = LW_SP(m_, r29, 0x00000004u);\n"
        "  r29 = r29 + 0x00000008u; return r2;\n"
        "  { f_08804034(c); return c->r[2]; }\n}\n\n");
}

} // namespace

namespace {

// What no reader takes from the context after a direct form returns is neither written back at its
// return nor before its call; what the caller reads after the call is, on both sides.
TEST(FunctionEmission, ScratchRegistersNobodyReadsStayInLocals) {
    // The caller: at = a0 + 1; t0 = a0; jal callee; v0 = v0 + t0; jr ra.
    // The callee at B+28: a0 == 0 ? return : at = 5, t0 = 6, v0 = 1.
    Fixture f({addiu(1, 4, 1), addiu(8, 4, 0), jal(B + 28), 0, addu(2, 2, 8), jr(31), 0, //
               beq(4, 0, 3), addiu(2, 0, 0), addiu(1, 0, 5), addiu(8, 0, 6), jr(31), 0},
              B + 28);
    f.analysis.functions[1].end = B + 52;
    f.analysis.functions.push_back({B + 52, B + 0x100, {}, {}});
    kt2l::CallSummaries calls(f.module, f.analysis, nullptr);
    calls.readAfterReturn(kt2l::returnDemands({{&f.module, &f.analysis, &calls}}, nullptr));
    kt2l::Emitter e(f.module, f.analysis, false, kImportBase, nullptr, true, &calls);
    EXPECT_EQ(e.emitFunction(f.analysis.functions[0]),
              "void f_08804000(PspContext* c) { c->r[2] = p_08804000(c, c->r[4]); }\n"
              "u32 p_08804000(PspContext* c, u32 r4) {\n"
              "  u32 r1, r2, r8, r31;\n"
              "  r1 = r4 + 0x00000001u;\n"
              "  r8 = r4;\n"
              "  r31 = 0x08804010u;  c->r[8] = r8; r2 = p_0880401c(c, r4); r8 = c->r[8]; \n"
              "  r2 = r2 + r8;\n"
              "   c->r[31] = r31; return r2;\n"
              "  { f_0880401c(c); return c->r[2]; }\n}\n\n");
    EXPECT_EQ(e.emitFunction(f.analysis.functions[1]),
              "void f_0880401c(PspContext* c) { c->r[2] = p_0880401c(c, c->r[4]); }\n"
              "u32 p_0880401c(PspContext* c, u32 r4) {\n"
              "  u32 r1, r2, r8;\n"
              "  { int b_ = r4 == 0u; r2 = 0u; if (b_) { goto L_0880402c; } }\n"
              "  r1 = 0u + 0x00000005u;\n"
              "  r8 = 0u + 0x00000006u;\n"
              "  c->r[8] = r8;\n"
              "L_0880402c:;\n"
              "   return r2;\n"
              "  { f_08804034(c); return c->r[2]; }\n}\n\n");
}

} // namespace

// The emitter turns guest code into C that compiles against the SDK's psp_recomp.h: one C
// function per guest function of the analysis, one statement per ordinary instruction.
//
// Control flow: a guest call is a native C call, jr ra is a C return, a branch inside the
// function is a goto, and a branch or jump that leaves it is a tail call (call, then return).
// Targets known only at run time go through the runtime's function table.
//
// Instruction translation is textual and local: one word in, one statement out, with no
// knowledge of its neighbours. Everything that is not plain C (memory, HI/LO, division, bit
// operations, FPU compares and conversions) is left to the header's macros, and every VFPU
// word to the runtime's interpreter. Statements never fail: a word that is not translated
// becomes a psp_unhandled call that reports it at run time.
#pragma once

#include "recompiler/call_summary.h"
#include "recompiler/int_types.h"
#include "recompiler/register_cache.h"

#include <map>
#include <set>
#include <vector>
#include <string>

// mingw-w64's C++ library formats with its own ANSI printf (it knows %zu and %lld), not msvcrt's,
// so the check follows GNU's rules there too.
#if defined(__MINGW32__) && !defined(__clang__)
#define KT2L_PRINTF_LIKE(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define KT2L_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KT2L_PRINTF_LIKE(fmt, args)
#endif

struct PspModule;

namespace kt2l {

struct FunctionInfo;
struct ModuleAnalysis;

// printf formatting into a 512-byte buffer: longer texts are cut at 511 characters.
std::string formatText(const char* format, ...) KT2L_PRINTF_LIKE(1, 2);

// The operand texts of generated C, with the guest registers named in the context ("c->r[4]") or,
// in a function that keeps them in locals (register_cache.h), as its locals ("r4"; the float f2
// and its bits for c->f[2] and c->fi[2]; hl_ for HI and LO; memory on the local base m_, in the
// header's form that adds the offset after masking where the base is the stack pointer). What the
// texts read and write is recorded in use. Register 0 is always the literal, so generated code
// never reads c->r[0].
class Operands {
public:
    explicit Operands(bool locals = false) : locals_(locals) {}

    std::string reg(u32 n);       // "c->r[n]", or "0u"
    std::string signedReg(u32 n); // "(s32)c->r[n]", or "0"
    // Base register plus the sign-extended offset as a 32-bit value: "c->r[29] + 0xfffffff0u".
    std::string address(u32 rs, u32 simm);
    // "c->r[n] = value;", or nothing at all for register 0: what would be written is not computed.
    std::string assign(u32 n, const std::string& value);
    // "if (condition) c->r[n] = value;", which may keep the old value.
    std::string assignIf(const std::string& condition, u32 n, const std::string& value);
    std::string fpr(u32 n);                                     // "c->f[n]"
    std::string fprBits(u32 n);                                 // "c->fi[n]"
    std::string assignFpr(u32 n, const std::string& value);     // "c->f[n] = value;"
    std::string assignFprBits(u32 n, const std::string& value); // "c->fi[n] = value;"
    std::string hi();                                           // "c->hi"
    std::string lo();                                           // "c->lo"
    std::string assignHi(const std::string& value);             // "c->hi = value;", which keeps LO
    std::string assignLo(const std::string& value);
    std::string hiLo();                               // "HILO(c)"
    std::string assignHiLo(const std::string& value); // "SETHILO(c, value);"
    // "DIV(c, a, b);" or "DIVU(c, a, b);".
    std::string divide(bool isUnsigned, const std::string& a, const std::string& b);
    // A memory macro of the header on rs plus simm: "LW(address)", with ", operand" after the
    // address when operand is given.
    std::string memory(const char* macro, u32 rs, u32 simm, const std::string& operand = {});
    // A call into the runtime, which may read or write any register: its text as it is.
    std::string runtime(std::string call);

    bool locals() const { return locals_; }
    RegisterUse use;
    bool callsRuntime = false;

private:
    void read(u64 set) { use.reads |= set; }
    void write(u64 set, bool always = true);

    bool locals_;
};

// The call that reports an untranslated word at run time.
std::string unhandledText(u32 pc, u32 w);

// The addresses inside f, other than its start, that other functions branch to and that the
// emitter gives generated functions of their own: f.entries that are code addresses inside f,
// ascending, each once.
std::vector<u32> functionEntries(const FunctionInfo& f);

// Import numbers within a module, by stub address: 0 to stub count - 1 in the order of the
// analysis index. Two imports sharing one stub leave a gap in the analysis numbers; the generated
// import table has one row per stub, so the numbers are made dense.
std::map<u32, u32> importNumbers(const ModuleAnalysis& analysis);

// One per module; reused for all its functions. Not thread-safe (one text stream).
class Emitter {
public:
    // importBase: global import index of the module's first stub. hooks (may be null): guest
    // addresses whose functions begin with a psp_hook call. Both referenced objects must outlive
    // the emitter. registersInLocals: the guest registers of each function live in C locals
    // (register_cache.h); otherwise every register is read and written in the context. calls
    // (may be null; used only with registersInLocals, must outlive the emitter): the module's
    // call summaries, whose functions get direct forms that calls inside the module use.
    Emitter(const PspModule& module, const ModuleAnalysis& analysis, bool annotate = false,
            u32 importBase = 0, const std::set<u32>* hooks = nullptr,
            bool registersInLocals = false, const CallSummaries* calls = nullptr);

    // The complete C text of one function. A function that other functions branch into the
    // middle of also gets one small C function per such entry, so that every entry has a start
    // address of its own in the function table.
    std::string emitFunction(const FunctionInfo& f);
    // The functions emitted so far whose direct form holds their body (f_ calls it); where the
    // body could not keep its registers in locals, p_ only calls f_ and is not listed.
    const std::set<u32>& directBodies() const { return directBodies_; }
    // Writes the instruction at pc (with its delay slot) into the current function's text and
    // returns the address of the next instruction: pc + 4, or pc + 8 after a control transfer.
    u32 emitInstruction(u32 pc);

    // The C condition of a conditional branch word, its registers named by o.
    std::string condition(u32 pc, u32 w, Operands& o) const;
    std::string callText(u32 target) const;
    // A goto when target lies inside the current function (and makes it a label), else a tail call.
    std::string branchText(u32 target);
    std::string tailCallText(u32 target) const;

    // Global import index of the stub at address stub: the module's stubs are numbered densely
    // from importBase in the order of their analysis index. Requires a stub address.
    u32 importIndex(u32 stub) const;

    // One translated word: its text and what it does with the registers. A statement that calls
    // into the runtime hands it the context, so it names its registers there.
    struct Statement {
        std::string text;
        RegisterUse use;
        bool callsRuntime = false;
    };
    // The statement for the ordinary (non-control-transfer) word w at guest address pc, its
    // registers named in locals or in the context; an empty text when nothing is to be emitted.
    // Reads no emitter state.
    static Statement statement(u32 pc, u32 w, bool locals = false);
    // The same for a COP1 (FPU) word; statement() hands those on to it.
    static Statement fpuStatement(u32 pc, u32 w, bool locals = false);

private:
    using Kind = RegisterCache::Kind;

    bool inCurrent(u32 a) const;
    void writeLabel(u32 a);
    void collectLabels();
    void writeBody();
    std::string emitCurrent();

    // The register-cache graph, built while the text is written; all of these do nothing (and
    // the texts stay as they are) when registers are not held in locals.
    int node(Kind kind);
    // A node where the instruction at pc begins: a goto to pc reaches it.
    int begin(u32 pc, Kind kind = Kind::Plain);
    // What fell through so far goes on at pc (written before pc's label).
    void arrive(u32 pc);
    void edge(int from, int to);
    // "goto L_target;" from node from, with the place for that path's write-backs.
    std::string gotoText(int from, u32 target);
    void fallThrough(int from);
    // A piece of straight-line text that make writes with the current function's names for the
    // registers, what it does with them recorded on n.
    template <typename Make>
    std::string local(int n, Make make);
    // "c->r[r] = address;" and a branch's condition, recorded on n.
    std::string link(int n, u32 r, u32 address);
    std::string condition(int n, u32 pc, u32 w);
    // An ordinary statement: its node (Observe when it calls into the runtime) and its text.
    std::string statementText(int n, const Statement& s);
    static Kind statementKind(const Statement& s);
    // A call that returns: the dirty registers written back before it, the live ones reloaded after.
    std::string observed(int n, const std::string& call);
    // The call of target's direct form from node n, or an empty text when it has none.
    std::string directCall(int n, u32 target);
    // The branch or tail call out of node from to target.
    std::string branchFrom(int from, u32 target);

    // emitInstruction's parts: an ordinary word, the kinds of control transfer, and the second
    // copy of a delay slot that code jumps into.
    struct Transfer;
    void emitStatement(u32 pc, u32 w);
    void emitBranch(Transfer& x);
    void emitBranchLink(Transfer& x);
    void emitJump(Transfer& x);
    void emitJumpRegister(Transfer& x);
    void emitReturn(Transfer& x);
    void emitSlotCopy(const Transfer& x);
    // The slot's node, run after node before, and its text.
    std::string slotAfter(Transfer& x, int before);
    // A call that returns, after the slot, and the text that makes it.
    std::string callAfterSlot(Transfer& x, const std::string& call);

    const PspModule& module_;
    const ModuleAnalysis& analysis_;
    bool annotate_;
    u32 importBase_;
    const std::set<u32>* hooks_;
    std::map<u32, u32> importIndex_; // stub address -> index within module
    std::set<u32> entries_;          // entries of all functions

    const FunctionInfo* current_ = nullptr;
    std::set<u32> labels_;
    bool gotoEnd_ = false; // a goto to the end address was written
    std::string out_;

    bool registersInLocals_;
    bool caching_ = false; // the current function keeps its registers in locals
    const CallSummaries* calls_;
    const CallSummary* direct_ = nullptr; // the current function's summary: it is written as p_
    RegisterCache cache_;
    std::set<u32> directBodies_;
    std::vector<int> falling_; // nodes whose control goes on in the text that follows
};

} // namespace kt2l

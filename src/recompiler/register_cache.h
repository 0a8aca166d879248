// Guest registers held in C locals inside one generated function.
//
// Every store through guest memory may alias the context (generated code is built with
// -fno-strict-aliasing), so a compiler reloads c->r[n] after each one and writes each register
// back at once. Held in locals the registers live in host registers instead, and the context is
// brought up to date only where something else looks at it: before every call (a generated
// function, an import, psp_call_indirect and psp_jump_indirect, every runtime entry point) and
// before every return. After a call the locals that are read again are reloaded from the context.
//
// The emitter describes the function as a graph of nodes while it writes the text: a node reads
// and writes registers (Plain), or hands the context to someone else and continues (Observe), or
// leaves the function (Exit). Its texts name the locals already (Operands, emitter.h), and each
// node is told what its texts do with them; markers stand where registers may be loaded, written
// back or declared. Two passes over the graph decide what each marker becomes:
// - dirty (forward): the registers written since the last write-back on a path to a node; these
//   are written back before each Observe and Exit node. Where paths meet, a register dirty on
//   some of them only is written back on the forward edges that bring it (a goto, or the code
//   that falls through to a label), so that the paths that did not change it need not load it;
//   a loop's back edge, and paths that meet inside one line of text, keep it dirty instead. A
//   register that every path overwrites before the context is seen is not dirty at all.
// - live (backward): the registers whose local value is read again before it is overwritten, a
//   write-back counting as a read; these are loaded at the function's top and after each Observe.
// So a register is loaded only where it is used after a stretch begins, and written back only
// where a path to the call or return changed it since the stretch began.
//
// A direct call to a function of the same module whose register use is known (call_summary.h)
// sees less: its arguments are passed from the locals, only the registers it may change are
// written back before it and reloaded after it, and the ones it preserves stay in locals.
#pragma once

#include "recompiler/int_types.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kt2l {

// What a text does with the guest registers, as register sets (RegisterCache::Node).
struct RegisterUse {
    u64 reads = 0, writes = 0;
    u64 kills = 0;       // written on every path through the text
    bool memory = false; // it reaches guest memory
};

class RegisterCache {
public:
    enum class Kind { Plain, Observe, Exit };

    void clear();

    // A new node and its number.
    int add(Kind kind);
    // Edges, by number. A textual edge has a marker of its own (edgeMarker) where its path is
    // alone in the text, so that registers can be written back on it.
    int edge(int from, int to, bool textual = false);
    // An edge to whatever node starts at a guest address; resolved by solve().
    int edgeTo(int from, u32 address, bool textual = false);
    // The node where control goes for a goto to address; the first one placed wins.
    void place(u32 address, int node);

    // What the node's text does with the registers (its names for them are the locals').
    void use(int node, const RegisterUse& use);

    // An Observe node that sees less than everything (a direct call whose callee is known): the
    // dirty registers of seen are written back before it, those of changed are reloaded after it
    // where they are read again, and dirtied stay in locals, which must hold their values, and are
    // dirty after it. By default an Observe node sees and changes everything.
    void call(int node, u64 seen, u64 changed, u64 dirtied);
    // An Exit node that leaves the registers of kept as they are in the context (a direct call's
    // callee returning the registers it preserves to its caller's locals).
    void exitKeeps(int node, u64 kept);
    // The function receives the registers of params as arguments rather than in the context:
    // they are not loaded or declared, and are dirty on entry. solve() fails when the function
    // reads another register before it writes it.
    void entry(u64 params);
    // Markers for the text that writes back the node's dirty registers, loads its live ones after
    // it (or, for the function's first node, at the top), and declares the locals.
    // A marker with line set becomes a line of its own (or nothing).
    static std::string writeBackMarker(int node);
    static std::string edgeMarker(int edge, bool line = false);
    static std::string loadMarker(int node, bool line = false);
    static std::string declarationMarker();

    // Runs the passes; false when an edge leads to an address where no node was placed.
    bool solve();
    // The text with every marker replaced.
    std::string finish(const std::string& text) const;

private:
    struct Node {
        Kind kind = Kind::Plain;
        // Observe and Exit nodes: written back before, reloaded after, dirty after (call()).
        u64 seen = ~u64(0), changed = ~u64(0), dirtied = 0;
        // Register sets: bits 1-31 the general registers, bits 32-63 the FPU registers, bit 0
        // HI and LO as one 64-bit local (hl_, hi in its upper half).
        u64 reads = 0, writes = 0, kills = 0;
        u64 dirty = 0;       // dirty on entry
        u64 liveOut = 0;     // live after the node
        u64 overwritten = 0; // written on every path from the node before a call or exit
    };
    struct Edge {
        int from = 0, to = -1;
        bool textual = false;
        u32 address = 0;   // for an edge to an address, until it is resolved
        u64 writeBack = 0; // written back on the edge
    };
    u64 liveIn(const Node& n) const;
    u64 dirtyOut(const Node& n) const;
    bool splits(const Edge& e) const; // a forward textual edge: it may write back
    // The steps of solve(): edges to addresses made edges to nodes (false for an address where no
    // node was placed), each node's edges indexed, then the passes over the graph.
    bool resolveEdges();
    void indexEdges();
    void solveOverwritten(); // Node::overwritten, backward
    void solveDirty();       // Node::dirty, forward, and the edges' write-backs
    void solveLive();        // Node::liveOut, backward

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::vector<int> outStart_, outEdges_, inStart_, inEdges_; // each node's edges, by solve()
    std::unordered_map<u32, int> placed_;
    u64 used_ = 0; // every register a local of this function
    u64 params_ = 0;
    bool memory_ = false; // the function reaches guest memory (through m_)
};

} // namespace kt2l

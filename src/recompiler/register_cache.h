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
// leaves the function (Exit). Two passes over the graph decide what each marker becomes:
// - dirty (forward): the registers written since the last write-back on some path to a node;
//   these are written back before each Observe and Exit node.
// - live (backward): the registers whose local value is read again before it is overwritten, a
//   write-back counting as a read; these are loaded at the function's top and after each Observe.
// So a register is loaded only where it is used after a stretch begins, and written back only
// where a path to the call or return changed it since the stretch began.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kt2l {

class RegisterCache {
public:
    enum class Kind { Plain, Observe, Exit };

    void clear();

    // A new node and its number.
    int add(Kind kind);
    void edge(int from, int to);
    // An edge to whatever node starts at a guest address; resolved by solve().
    void edgeTo(int from, std::uint32_t address);
    // The node where control goes for a goto to address; the first one placed wins.
    void place(std::uint32_t address, int node);

    // The text with its registers turned into locals ("c->r[4]" becomes "r4") and its memory
    // accesses made on the local base m_, the reads and writes recorded on the node. A write
    // under "if (" is recorded as not overwriting the old value.
    std::string local(int node, const std::string& text);
    // Markers for the text that writes back the node's dirty registers, loads its live ones after
    // it (or, for the function's first node, at the top), and declares the locals.
    static std::string writeBackMarker(int node);
    static std::string loadMarker(int node);
    static std::string declarationMarker();

    // Runs both passes; false when an edge leads to an address where no node was placed.
    bool solve();
    // The text with every marker replaced.
    std::string finish(const std::string& text) const;

private:
    struct Node {
        Kind kind = Kind::Plain;
        std::uint32_t reads = 0, writes = 0, kills = 0;
        std::uint32_t dirty = 0;    // dirty on entry
        std::uint32_t liveOut = 0;  // live after the node
        std::vector<int> next;
    };
    std::uint32_t liveIn(const Node& n) const;

    std::vector<Node> nodes_;
    std::vector<std::pair<int, std::uint32_t>> pendingEdges_;
    std::unordered_map<std::uint32_t, int> placed_;
    std::uint32_t used_ = 0;  // every register a local of this function
};

}  // namespace kt2l

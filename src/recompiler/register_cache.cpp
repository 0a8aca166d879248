#include "recompiler/register_cache.h"

namespace kt2l {
namespace {

constexpr u32 kFpu = 32; // FPU register n is bit 32 + n of a register set
constexpr char kMark = '\x01';
// HI and LO together, as one 64-bit local (hi in its upper half): bit 0 of a register set.
constexpr u64 kHiLo = 1;

void appendNumber(std::string& out, u32 n) {
    if (n >= 10) out += char('0' + n / 10);
    out += char('0' + n % 10);
}

// The local of register r of a register set ("r4", "f2") and its field in the context ("c->r[4]").
void appendLocal(std::string& out, u32 r) {
    out += r < kFpu ? 'r' : 'f';
    appendNumber(out, r % kFpu);
}

void appendField(std::string& out, u32 r) {
    out += r < kFpu ? "c->r[" : "c->f[";
    appendNumber(out, r % kFpu);
    out += ']';
}

// "r4 = c->r[4]; " for a load, "c->r[4] = r4; " for a write-back, for every register of mask.
void appendRegisters(std::string& out, u64 mask, bool load) {
    if (mask & kHiLo)
        out += load ? "hl_ = ((u64)c->hi << 32) | c->lo; "
                    : "c->hi = (u32)(hl_ >> 32); c->lo = (u32)hl_; ";
    for (u32 r = 1; r < 64; ++r) {
        if (((mask >> r) & 1) == 0) continue;
        (load ? appendLocal : appendField)(out, r);
        out += " = ";
        (load ? appendField : appendLocal)(out, r);
        out += "; ";
    }
}

void appendDeclaration(std::string& out, u64 mask, u32 first, const char* type, char prefix) {
    const char* separator = " ";
    for (u32 r = first == 0 ? 1 : 0; r < 32; ++r) {
        if (((mask >> (first + r)) & 1) == 0) continue;
        if (*separator == ' ') out += type;
        out += separator;
        out += prefix + std::to_string(r);
        separator = ", ";
    }
    if (*separator == ',') out += ";\n";
}

} // namespace

void RegisterCache::clear() {
    nodes_.clear();
    edges_.clear();
    placed_.clear();
    used_ = 0;
    params_ = 0;
    memory_ = false;
}

int RegisterCache::add(Kind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return static_cast<int>(nodes_.size()) - 1;
}

int RegisterCache::edge(int from, int to, bool textual) {
    const int e = edgeTo(from, 0, textual);
    edges_[e].to = to;
    return e;
}

int RegisterCache::edgeTo(int from, u32 address, bool textual) {
    Edge e;
    e.from = from;
    e.textual = textual;
    e.address = address;
    edges_.push_back(e);
    return static_cast<int>(edges_.size()) - 1;
}

void RegisterCache::place(u32 address, int node) { placed_.emplace(address, node); }

void RegisterCache::use(int node, const RegisterUse& use) {
    Node& n = nodes_[node];
    n.reads |= use.reads;
    n.writes |= use.writes;
    n.kills |= use.kills;
    used_ |= use.reads | use.writes;
    memory_ |= use.memory;
}

void RegisterCache::call(int node, u64 seen, u64 changed, u64 dirtied) {
    Node& n = nodes_[node];
    n.seen = seen;
    n.changed = changed;
    n.dirtied = dirtied;
    n.reads |= dirtied;
    used_ |= dirtied;
}

void RegisterCache::exitKeeps(int node, u64 kept) { nodes_[node].seen = ~kept; }

void RegisterCache::entry(u64 params) { params_ = params; }

std::string RegisterCache::writeBackMarker(int node) {
    return std::string(1, kMark) + 'W' + std::to_string(node) + kMark;
}

std::string RegisterCache::edgeMarker(int edge, bool line) {
    return std::string(1, kMark) + (line ? 'e' : 'E') + std::to_string(edge) + kMark;
}

std::string RegisterCache::loadMarker(int node, bool line) {
    return std::string(1, kMark) + (line ? 'l' : 'L') + std::to_string(node) + kMark;
}

std::string RegisterCache::declarationMarker() { return std::string(1, kMark) + 'D' + kMark; }

u64 RegisterCache::liveIn(const Node& n) const {
    // What an Observe or Exit node needs is what it writes back and what it passes on: everything
    // else is read from the context by whoever looks at it, or kept across it.
    switch (n.kind) {
    case Kind::Plain:
        return n.reads | (n.liveOut & ~n.kills);
    case Kind::Observe:
        return n.reads | (n.dirty & n.seen) | (n.liveOut & ~n.changed & ~n.kills);
    default:
        return n.reads | (n.dirty & n.seen);
    }
}

u64 RegisterCache::dirtyOut(const Node& n) const {
    switch (n.kind) {
    case Kind::Plain:
        return n.dirty | n.writes;
    case Kind::Observe:
        return (n.dirty & ~n.seen & ~n.changed & ~n.kills) | n.dirtied | n.writes;
    default:
        return 0;
    }
}

bool RegisterCache::splits(const Edge& e) const { return e.textual && e.to > e.from; }

bool RegisterCache::solve() {
    if (!resolveEdges()) return false;
    indexEdges();
    solveOverwritten();
    solveDirty();
    solveLive();
    // Every register the function reads before it writes it must be one of its arguments; HI and
    // LO come from the context.
    return params_ == 0 || nodes_.empty() || (nodes_[0].liveOut & ~params_ & ~kHiLo) == 0;
}

bool RegisterCache::resolveEdges() {
    for (Edge& e : edges_) {
        if (e.to < 0) {
            auto it = placed_.find(e.address);
            if (it == placed_.end()) return false;
            e.to = it->second;
        }
    }
    return true;
}

void RegisterCache::indexEdges() {
    // The edges of each node, out and in, as runs of one array each.
    const std::size_t count = nodes_.size();
    outStart_.assign(count + 1, 0);
    inStart_.assign(count + 1, 0);
    for (const Edge& e : edges_) {
        ++outStart_[std::size_t(e.from) + 1];
        ++inStart_[std::size_t(e.to) + 1];
    }
    for (std::size_t i = 0; i < count; ++i) {
        outStart_[i + 1] += outStart_[i];
        inStart_[i + 1] += inStart_[i];
    }
    outEdges_.resize(edges_.size());
    inEdges_.resize(edges_.size());
    std::vector<int> outAt(outStart_.begin(), outStart_.end() - 1),
        inAt(inStart_.begin(), inStart_.end() - 1);
    for (int i = 0; i < static_cast<int>(edges_.size()); ++i) {
        outEdges_[std::size_t(outAt[std::size_t(edges_[i].from)]++)] = i;
        inEdges_[std::size_t(inAt[std::size_t(edges_[i].to)]++)] = i;
    }
}

void RegisterCache::solveOverwritten() {
    // Overwritten on every path from a node before anything looks at the context: such a
    // register need not be dirty there, whatever came in (the later write makes it dirty again).
    const std::size_t count = nodes_.size();
    for (Node& n : nodes_) n.overwritten = ~u64(0);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = count; k-- > 0;) {
            Node& n = nodes_[k];
            u64 after = outStart_[k] == outStart_[k + 1] ? 0 : ~u64(0);
            for (int j = outStart_[k]; j < outStart_[k + 1]; ++j)
                after &= nodes_[std::size_t(edges_[std::size_t(outEdges_[std::size_t(j)])].to)]
                             .overwritten;
            // Past a call, what it neither sees nor changes goes on as before; what it changes or
            // leaves dirty is written back by someone else. Past an exit, what it keeps is never
            // written back at all.
            const u64 o = n.kind == Kind::Plain ? n.kills | after
                          : n.kind == Kind::Observe
                              ? (after | n.changed | n.dirtied | n.kills) & ~n.seen
                              : ~n.seen;
            if (o != n.overwritten) {
                n.overwritten = o;
                changed = true;
            }
        }
    }
}

void RegisterCache::solveDirty() {
    // Dirty on entry: what every forward textual edge brings, or, where a back edge or a merge
    // inside the text comes in too, what those bring; the forward textual edges write back the
    // rest. Both forms only grow with what comes in, so the passes end.
    const std::size_t count = nodes_.size();
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = 0; k < count; ++k) {
            Node& n = nodes_[k];
            u64 every = ~u64(0), kept = 0;
            bool anySplit = false, anyKept = false;
            for (int j = inStart_[k]; j < inStart_[k + 1]; ++j) {
                const Edge& e = edges_[std::size_t(inEdges_[std::size_t(j)])];
                const u64 d = dirtyOut(nodes_[e.from]) & ~n.overwritten;
                if (splits(e)) {
                    every &= d;
                    anySplit = true;
                } else {
                    kept |= d;
                    anyKept = true;
                }
            }
            u64 dirty = anyKept ? kept : anySplit ? every : 0;
            if (k == 0) dirty |= params_ & ~n.overwritten; // the arguments are not in the context
            if (dirty != n.dirty) {
                n.dirty = dirty;
                changed = true;
            }
        }
    }
    for (Edge& e : edges_) {
        const Node& to = nodes_[e.to];
        e.writeBack = dirtyOut(nodes_[e.from]) & ~to.overwritten & ~to.dirty;
    }
}

void RegisterCache::solveLive() {
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = nodes_.size(); k-- > 0;) {
            u64 out = 0;
            for (int j = outStart_[k]; j < outStart_[k + 1]; ++j) {
                const Edge& e = edges_[std::size_t(outEdges_[std::size_t(j)])];
                out |= liveIn(nodes_[std::size_t(e.to)]) | e.writeBack;
            }
            if (out != nodes_[k].liveOut) {
                nodes_[k].liveOut = out;
                changed = true;
            }
        }
    }
}

std::string RegisterCache::finish(const std::string& text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t at = 0;
    for (std::size_t mark = text.find(kMark); mark != std::string::npos;
         mark = text.find(kMark, at)) {
        out.append(text, at, mark - at);
        const std::size_t close = text.find(kMark, mark + 1);
        const char what = text[mark + 1];
        if (what == 'D') {
            if (used_ & kHiLo) out += "  u64 hl_;\n";
            appendDeclaration(out, used_ & ~params_, 0, "  u32", 'r');
            appendDeclaration(out, used_ & ~params_, kFpu, "  float", 'f');
            if (memory_) out += "  u8* const m_ = psp_mem;\n";
            // Arguments the function never reads (it may still write them).
            if (const u64 unread = nodes_.empty() ? params_ : params_ & ~nodes_[0].liveOut) {
                for (u32 r = 1; r < 64; ++r) {
                    if (!((unread >> r) & 1)) continue;
                    out += "  (void)";
                    appendLocal(out, r);
                    out += ";\n";
                }
            }
        } else {
            // Upper-case markers stand inside a line; lower-case ones are lines of their own.
            std::size_t index = 0;
            for (std::size_t i = mark + 2; i < close; ++i)
                index = index * 10 + std::size_t(text[i] - '0');
            const bool line = what >= 'a' && what <= 'z';
            const Node* n = index < nodes_.size() ? &nodes_[index] : nullptr;
            const u64 mask = what == 'E' || what == 'e' ? edges_[index].writeBack
                             : what == 'W'              ? n->dirty & n->seen
                             : index == 0               ? n->liveOut & ~params_
                                                        : n->liveOut & n->changed;
            if (line && mask != 0) out += "  ";
            appendRegisters(out, mask, what == 'L' || what == 'l');
            if (line && mask != 0) out.back() = '\n';
        }
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

} // namespace kt2l

#include "recompiler/register_cache.h"

#include <cstdio>
#include <cstring>

namespace kt2l {
namespace {

using u32 = std::uint32_t;

constexpr char kMark = '\x01';

bool identifierChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// The memory macros of the SDK header that have a form on an explicit base ("LW" -> "LW_AT").
bool isMemoryMacro(const char* p, std::size_t n) {
    static const char* const kNames[] = {"LB", "LBU", "LH", "LHU", "LW", "LWL", "LWR",
                                         "SB", "SH",  "SW", "SWL", "SWR"};
    for (const char* name : kNames) {
        if (std::strlen(name) == n && std::memcmp(name, p, n) == 0) return true;
    }
    return false;
}

void appendRegisters(std::string& out, u32 mask, const char* format) {
    char buffer[32];
    for (u32 r = 1; r < 32; ++r) {
        if ((mask >> r) & 1) {
            std::snprintf(buffer, sizeof buffer, format, r, r);
            out += buffer;
        }
    }
}

}  // namespace

void RegisterCache::clear() {
    nodes_.clear();
    edges_.clear();
    placed_.clear();
    used_ = 0;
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

std::string RegisterCache::local(int node, const std::string& text) {
    Node& n = nodes_[node];
    const bool conditional = text.compare(0, 4, "if (") == 0;
    std::string out;
    out.reserve(text.size());
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        if (std::strncmp(p, "c->r[", 5) == 0 && (p == text.c_str() || !identifierChar(p[-1]))) {
            const char* q = p + 5;
            u32 r = 0;
            while (q < end && *q >= '0' && *q <= '9') r = r * 10 + u32(*q++ - '0');
            if (q < end && *q == ']' && r > 0 && r < 32) {
                ++q;
                const bool write = std::strncmp(q, " = ", 3) == 0;
                if (write) {
                    n.writes |= 1u << r;
                    if (!conditional) n.kills |= 1u << r;
                } else {
                    n.reads |= 1u << r;  // every text reads its operands before it writes
                }
                out += 'r';
                out.append(p + 5, std::size_t(q - 1 - (p + 5)));
                p = q;
                continue;
            }
        }
        if (identifierChar(*p) && (p == text.c_str() || !identifierChar(p[-1]))) {
            const char* q = p;
            while (q < end && identifierChar(*q)) ++q;
            if (q < end && *q == '(' && isMemoryMacro(p, std::size_t(q - p))) {
                out.append(p, std::size_t(q - p));
                out += "_AT(m_, ";
                memory_ = true;
                p = q + 1;
            } else {
                out.append(p, std::size_t(q - p));
                p = q;
            }
            continue;
        }
        out += *p++;
    }
    used_ |= n.reads | n.writes;
    return out;
}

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

u32 RegisterCache::liveIn(const Node& n) const {
    // What an Observe or Exit node needs is what it writes back: everything else is read from
    // the context by whoever looks at it.
    return n.kind == Kind::Plain ? n.reads | (n.liveOut & ~n.kills) : n.dirty;
}

u32 RegisterCache::dirtyOut(const Node& n) const { return n.kind == Kind::Plain ? n.dirty | n.writes : 0; }

bool RegisterCache::splits(const Edge& e) const { return e.textual && e.to > e.from; }

bool RegisterCache::solve() {
    for (Edge& e : edges_) {
        if (e.to < 0) {
            auto it = placed_.find(e.address);
            if (it == placed_.end()) return false;
            e.to = it->second;
        }
    }
    for (int i = 0; i < static_cast<int>(edges_.size()); ++i) {
        nodes_[edges_[i].from].out.push_back(i);
        nodes_[edges_[i].to].in.push_back(i);
    }

    // Overwritten on every path from a node before anything looks at the context: such a
    // register need not be dirty there, whatever came in (the later write makes it dirty again).
    for (Node& n : nodes_) n.overwritten = ~0u;
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
            u32 after = it->out.empty() ? 0 : ~0u;
            for (int i : it->out) after &= nodes_[edges_[i].to].overwritten;
            const u32 o = it->kind == Kind::Plain ? it->kills | after : 0;
            if (o != it->overwritten) {
                it->overwritten = o;
                changed = true;
            }
        }
    }

    // Dirty on entry: what every forward textual edge brings, or, where a back edge or a merge
    // inside the text comes in too, what those bring; the forward textual edges write back the
    // rest. Both forms only grow with what comes in, so the passes end.
    for (bool changed = true; changed;) {
        changed = false;
        for (Node& n : nodes_) {
            u32 every = ~0u, kept = 0;
            bool anySplit = false, anyKept = false;
            for (int i : n.in) {
                const Edge& e = edges_[i];
                const u32 d = dirtyOut(nodes_[e.from]) & ~n.overwritten;
                if (splits(e)) {
                    every &= d;
                    anySplit = true;
                } else {
                    kept |= d;
                    anyKept = true;
                }
            }
            const u32 dirty = anyKept ? kept : anySplit ? every : 0;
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

    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
            u32 out = 0;
            for (int i : it->out) out |= liveIn(nodes_[edges_[i].to]) | edges_[i].writeBack;
            if (out != it->liveOut) {
                it->liveOut = out;
                changed = true;
            }
        }
    }
    return true;
}

std::string RegisterCache::finish(const std::string& text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t at = 0;
    for (std::size_t mark = text.find(kMark); mark != std::string::npos; mark = text.find(kMark, at)) {
        out.append(text, at, mark - at);
        const std::size_t close = text.find(kMark, mark + 1);
        const char what = text[mark + 1];
        if (what == 'D') {
            if (used_ != 0) {
                out += "  u32";
                const char* separator = " ";
                for (u32 r = 1; r < 32; ++r) {
                    if ((used_ >> r) & 1) {
                        out += separator;
                        out += 'r' + std::to_string(r);
                        separator = ", ";
                    }
                }
                out += ";\n";
            }
            if (memory_) out += "  u8* const m_ = psp_mem;\n";
        } else {
            // Upper-case markers stand inside a line; lower-case ones are lines of their own.
            const std::size_t index = std::stoul(text.substr(mark + 2, close - mark - 2));
            const bool line = what >= 'a' && what <= 'z';
            const u32 mask = what == 'E' || what == 'e' ? edges_[index].writeBack
                             : what == 'W'              ? nodes_[index].dirty
                                                        : nodes_[index].liveOut;
            if (line && mask != 0) out += "  ";
            appendRegisters(out, mask, what == 'L' || what == 'l' ? "r%u = c->r[%u]; " : "c->r[%u] = r%u; ");
            if (line && mask != 0) out.back() = '\n';
        }
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace kt2l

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
    pendingEdges_.clear();
    placed_.clear();
    used_ = 0;
}

int RegisterCache::add(Kind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return static_cast<int>(nodes_.size()) - 1;
}

void RegisterCache::edge(int from, int to) { nodes_[from].next.push_back(to); }

void RegisterCache::edgeTo(int from, u32 address) { pendingEdges_.emplace_back(from, address); }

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

std::string RegisterCache::loadMarker(int node) { return std::string(1, kMark) + 'L' + std::to_string(node) + kMark; }

std::string RegisterCache::declarationMarker() { return std::string(1, kMark) + 'D' + kMark; }

u32 RegisterCache::liveIn(const Node& n) const {
    // What an Observe or Exit node needs is what it writes back: everything else is read from
    // the context by whoever looks at it.
    return n.kind == Kind::Plain ? n.reads | (n.liveOut & ~n.kills) : n.dirty;
}

bool RegisterCache::solve() {
    for (const auto& [from, address] : pendingEdges_) {
        auto it = placed_.find(address);
        if (it == placed_.end()) return false;
        nodes_[from].next.push_back(it->second);
    }
    pendingEdges_.clear();

    for (bool changed = true; changed;) {
        changed = false;
        for (Node& n : nodes_) {
            const u32 out = n.kind == Kind::Plain ? n.dirty | n.writes : 0;
            for (int s : n.next) {
                u32& d = nodes_[s].dirty;
                if ((d | out) != d) {
                    d |= out;
                    changed = true;
                }
            }
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
            u32 out = 0;
            for (int s : it->next) out |= liveIn(nodes_[s]);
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
            out += "  u8* const m_ = psp_mem;\n";
        } else {
            const Node& n = nodes_[std::stoul(text.substr(mark + 2, close - mark - 2))];
            if (what == 'W') appendRegisters(out, n.dirty, "c->r[%u] = r%u; ");
            else appendRegisters(out, n.liveOut, "r%u = c->r[%u]; ");
        }
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace kt2l

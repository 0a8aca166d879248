// ELF32 little-endian: header (section header offset at 32, entry size and count at 46 and 48,
// name table index at 50); section headers of 40 bytes (name, type, flags, addr, offset, size,
// link, ...); SYMTAB (type 2) entries of 16 bytes: name, value, size, info, other, shndx, with
// names in the section named by its link.
#include "support/elf_symbols.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reads section ranges and symbols from an ELF32 image in memory and looks them up by name.
// readElfSymbols checks the identification bytes, then follows offsets from the header to the
// section headers and the symbol table through a Reader. An integer read out of range yields 0 and
// clears ok for good, so one test at the end covers them all. The lookups scan the filled vectors
// in order and return pointers into them.
struct Reader {
    const std::vector<uint8_t>& bytes;
    bool ok = true;
    uint32_t u32(uint64_t at) {
        if (at + 4 > bytes.size()) return ok = false, 0;
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    }
    uint16_t u16(uint64_t at) {
        if (at + 2 > bytes.size()) return ok = false, 0;
        return uint16_t(bytes[at] | bytes[at + 1] << 8);
    }
    std::string text(uint64_t at) {
        std::string s;
        while (at < bytes.size() && bytes[at] != 0) s += char(bytes[at++]);
        return s;
    }
};

} // namespace

const ElfSymbol* ElfSymbols::find(const std::string& name) const {
    for (const ElfSymbol& s : symbols) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// EXPECT_NE records the failure without leaving the test, so a missing name still yields a value,
// 0.
uint32_t ElfSymbols::address(const std::string& name) const {
    const ElfSymbol* s = find(name);
    EXPECT_NE(s, nullptr) << "no symbol " << name;
    return s ? s->value : 0;
}

const ElfSectionRange* ElfSymbols::section(const std::string& name) const {
    for (const ElfSectionRange& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

bool readElfSymbols(const std::vector<uint8_t>& elf, ElfSymbols& out, std::string* error) {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    // An ELF32 header is 52 bytes, so this keeps the fixed reads below in range. The magic is two
    // literals because the hex escape would otherwise swallow the E.
    if (elf.size() < 52 ||
        std::memcmp(elf.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        elf[4] != 1 || elf[5] != 1) {
        return fail("not a little-endian ELF32");
    }
    Reader r{elf};
    const uint64_t shoff = r.u32(32);
    const uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);
    if (shentsize < 40 || shstrndx >= shnum) return fail("no section headers");
    auto header = [&](uint32_t i) { return shoff + uint64_t(i) * shentsize; };
    const uint64_t names = r.u32(header(shstrndx) + 16);
    uint32_t symtab = 0;
    for (uint32_t i = 0; i < shnum; ++i) {
        ElfSectionRange s;
        s.name = r.text(names + r.u32(header(i)));
        s.addr = r.u32(header(i) + 12);
        s.size = r.u32(header(i) + 20);
        // The last table of type 2 wins. ELF reserves section 0 as a null entry, so 0 can mean
        // none found.
        if (r.u32(header(i) + 4) == 2) symtab = i;
        // Every header is kept, even the null one, so a symbol's shndx indexes this vector
        // directly, provided out starts empty.
        out.sections.push_back(s);
    }
    if (symtab == 0) return fail("no symbol table");
    const uint64_t symOffset = r.u32(header(symtab) + 16);
    const uint32_t symSize = r.u32(header(symtab) + 20);
    const uint32_t strtab = r.u32(header(symtab) + 24);
    if (strtab >= shnum) return fail("bad symbol names");
    const uint64_t strOffset = r.u32(header(strtab) + 16);
    // Entry 0 is the reserved null symbol; a table of 48 bytes gives entries at 16 and 32.
    for (uint32_t at = 16; at + 16 <= symSize; at += 16) {
        ElfSymbol s;
        s.name = r.text(strOffset + r.u32(symOffset + at));
        s.value = r.u32(symOffset + at + 4);
        s.size = r.u32(symOffset + at + 8);
        s.type = uint8_t(r.u16(symOffset + at + 12) & 0xF); // the low half of st_info
        s.section = r.u16(symOffset + at + 14);
        out.symbols.push_back(s);
    }
    return r.ok ? true : fail("truncated");
}

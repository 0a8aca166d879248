// Turns a guest program linked by ld.lld (with --emit-relocs) into a PSP module.
//
//   make_prx [--fixed] [--variant sce|psp|nosections] linked.elf out
//
// The program declares its module, imports and exports with the macros of psp_guest.h, which
// leave records in three non-loaded sections:
//   .kt3.module   char name[28], u16 attr, u16 version
//   .kt3.imports  per function: u32 stub, u32 nid, char library[32]
//   .kt3.exports  per symbol: u32 address, u32 nid, u32 kind (0 function, 1 variable),
//                 char library[32] ("" = the module's own library)
// From them the tool lays out the module info, the export and stub tables and their NID tables
// in a read-only segment after the program's own, and writes a PSP ELF: type 0xFFA0 with a
// 0x700000A0 relocation program header (the program linked at 0), or with --fixed type 2 at the
// addresses it was linked at. Variants: "sce" puts a 64-byte "~SCE" header in front, "psp" makes
// it look encrypted ("~PSP"), "nosections" leaves out the section headers.
#include "support/psp_elf_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace psp_elf;

namespace {

// Thrown for input that cannot become a module. main catches it along with other standard
// exceptions, prints the message after the input file's name and returns 1.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// One decoded section header. In a symbol table, link is the index of its string table; in a
// relocation section, link is the symbol table and info the section being relocated.
struct InputSection {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, info, entrySize;
};

// data holds only the bytes stored in the file and may be shorter than memSize; the rest is memory
// that starts as zeros, such as .bss.
struct InputSegment {
    uint32_t vaddr, memSize, flags;
    std::vector<uint8_t> data;
};

// The little of ELF32 that the tool needs, every read checked.
class LinkedElf {
public:
    // The length test has to come first, because the memcmp and the direct indexing after it have
    // no bounds check of their own.
    explicit LinkedElf(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        if (bytes_.size() < 52 ||
            std::memcmp(bytes_.data(),
                        "\x7F"
                        "ELF",
                        4) != 0 ||
            bytes_[4] != 1 || bytes_[5] != 1 || u16(18) != 8) {
            throw Error("not a 32-bit little-endian MIPS ELF");
        }
        entry = u32(24);
        const uint32_t phoff = u32(28), shoff = u32(32);
        const uint32_t phentsize = u16(42), phnum = u16(44), shentsize = u16(46), shnum = u16(48),
                       shstrndx = u16(50);
        for (uint32_t i = 0; i < phnum; ++i) {
            // Computed in 64 bits, so that a large header offset cannot wrap round to a valid
            // place before check sees it.
            const uint64_t h = phoff + uint64_t(i) * phentsize;
            // Other program headers are dropped, so an index into segments counts loadable ones
            // only. makeImage and pspRelocations use that index as the segment number in the
            // output.
            if (u32(h) != kPtLoad) continue;
            InputSegment s{u32(h + 8), u32(h + 20), u32(h + 24), {}};
            s.data = slice(u32(h + 4), u32(h + 16));
            segments.push_back(std::move(s));
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint64_t h = shoff + uint64_t(i) * shentsize;
            sections.push_back({"", u32(h + 4), u32(h + 8), u32(h + 12), u32(h + 16), u32(h + 20),
                                u32(h + 24), u32(h + 28), u32(h + 36)});
        }
        // Names need a second pass, since the header of the string table has to be read first.
        // With shstrndx out of range the names stay empty and find returns null for the record
        // sections.
        if (shstrndx < sections.size()) {
            for (size_t i = 0; i < sections.size(); ++i) {
                const uint64_t h = shoff + uint64_t(i) * shentsize;
                sections[i].name = string(uint64_t(sections[shstrndx].offset) + u32(h));
            }
        }
    }

    uint32_t u32(uint64_t at) const {
        check(at, 4);
        return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 |
               uint32_t(bytes_[at + 2]) << 16 | uint32_t(bytes_[at + 3]) << 24;
    }
    uint16_t u16(uint64_t at) const {
        check(at, 2);
        return uint16_t(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::vector<uint8_t> slice(uint64_t at, uint64_t size) const {
        check(at, size);
        return {bytes_.begin() + at, bytes_.begin() + at + size};
    }
    // Ends at a NUL, at the limit or at the end of the file. An offset beyond the file gives an
    // empty string, where the other readers throw.
    std::string string(uint64_t at, size_t limit = 4096) const {
        std::string s;
        while (s.size() < limit && at < bytes_.size() && bytes_[at]) s += char(bytes_[at++]);
        return s;
    }
    const InputSection* find(const std::string& name) const {
        for (const InputSection& s : sections) {
            if (s.name == name) return &s;
        }
        return nullptr;
    }
    // The value and section index of symbol `index` of the symbol table `symtab`.
    std::pair<uint32_t, uint16_t> symbol(const InputSection& symtab, uint32_t index) const {
        const uint64_t at = symtab.offset + uint64_t(index) * 16;
        // An entry takes 16 bytes and has to fit whole: in a table of 64 bytes index 3 passes (48
        // + 16 = 64) and index 4 throws.
        if (index * 16ull + 16 > symtab.size) throw Error("symbol index out of range");
        return {u32(at + 4), u16(at + 14)};
    }
    // Searches the symbol tables in section order and returns the first match. A name that is not
    // found gives 0, which a caller cannot tell from a symbol whose value is 0; a program without
    // _gp thus gets gp 0.
    uint32_t symbolValue(const std::string& name) const {
        for (const InputSection& symtab : sections) {
            if (symtab.type != 2 || symtab.link >= sections.size()) continue;
            for (uint32_t i = 0; i < symtab.size / 16; ++i) {
                const uint64_t at = symtab.offset + uint64_t(i) * 16;
                if (string(uint64_t(sections[symtab.link].offset) + u32(at)) == name) {
                    return u32(at + 4);
                }
            }
        }
        return 0;
    }

    uint32_t entry = 0;
    std::vector<InputSegment> segments;
    std::vector<InputSection> sections;

private:
    void check(uint64_t at, uint64_t size) const {
        // Subtracts only once at is known to lie within the file, so neither side can overflow. An
        // empty range right at the end passes.
        if (at > bytes_.size() || size > bytes_.size() - at) throw Error("truncated ELF");
    }
    std::vector<uint8_t> bytes_;
};

// Reads a NUL-padded field; one filled to its last byte has no NUL and is taken whole. Only the
// first byte is bounds-checked, so the caller must make sure that at + size lies within b.
std::string fixedString(const std::vector<uint8_t>& b, size_t at, size_t size) {
    std::string s(reinterpret_cast<const char*>(&b.at(at)), size);
    return s.substr(0, s.find('\0'));
}

// A missing section counts as an empty one. A program without imports or exports is therefore
// accepted, while one without a module record fails the size test in readModuleRecords.
std::vector<uint8_t> sectionBytes(const LinkedElf& elf, const char* name) {
    const InputSection* s = elf.find(name);
    return s ? elf.slice(s->offset, s->size) : std::vector<uint8_t>{};
}

ModuleInfo readModuleRecords(const LinkedElf& elf) {
    ModuleInfo info;
    const std::vector<uint8_t> module = sectionBytes(elf, ".kt3.module");
    // The size has to match exactly, so a section holding two records is refused just like an
    // empty one.
    if (module.size() != 32) throw Error("no module record (PSP_MODULE_INFO) in the program");
    info.name = fixedString(module, 0, 28);
    info.attr = uint16_t(module[28] | module[29] << 8);
    info.version = uint16_t(module[30] | module[31] << 8);
    info.gp = elf.symbolValue("_gp");

    // Functions of one library are contiguous stubs; the NID table follows their order.
    const std::vector<uint8_t> imports = sectionBytes(elf, ".kt3.imports");
    std::map<std::string, std::map<uint32_t, uint32_t>> stubsByLibrary; // stub -> nid
    std::vector<std::string> libraryOrder;
    // Records are 40 bytes each; a shorter piece at the end is ignored.
    for (size_t at = 0; at + 40 <= imports.size(); at += 40) {
        const std::string library = fixedString(imports, at + 8, 32);
        if (!stubsByLibrary.count(library)) libraryOrder.push_back(library);
        // The inner map sorts the stubs by address whatever the order of the records, and a stub
        // recorded twice keeps the later NID. libraryOrder holds the libraries in order of first
        // appearance, which the outer map would lose.
        stubsByLibrary[library][get32(imports, at)] = get32(imports, at + 4);
    }
    for (const std::string& library : libraryOrder) {
        const auto& stubs = stubsByLibrary[library];
        ImportLibrary lib;
        lib.name = library;
        lib.stubs = stubs.begin()->first;
        for (const auto& [stub, nid] : stubs) {
            // A stub takes 8 bytes, and functionNids.size() is the number already accepted: with
            // the first at 0x1000 and two accepted, the next must be at 0x1010. A gap would pair
            // later stubs with the wrong NIDs.
            if (stub != lib.stubs + 8 * lib.functionNids.size()) {
                throw Error("the stubs of " + library + " are not contiguous");
            }
            lib.functionNids.push_back(nid);
        }
        info.imports.push_back(std::move(lib));
    }

    // The module's own library first, with its module info variable; named ones in order.
    const std::vector<uint8_t> exports = sectionBytes(elf, ".kt3.exports");
    // Added even when the program exports nothing, because makeImage puts the module info variable
    // into exports[0].
    info.exports.push_back({});
    for (size_t at = 0; at + 44 <= exports.size(); at += 44) {
        const std::string library = fixedString(exports, at + 12, 32);
        ExportLibrary* lib = nullptr;
        for (ExportLibrary& e : info.exports) {
            if (e.name == library) lib = &e;
        }
        if (!lib) {
            // push_back may move the vector's elements, so lib is taken after it and is looked up
            // afresh for each record.
            info.exports.push_back({});
            lib = &info.exports.back();
            lib->name = library;
            lib->version = 0x0101;
            lib->attr = 0x0001;
        }
        // The record stores the address before the NID, while NidAddress takes the NID first.
        NidAddress symbol{get32(exports, at + 4), get32(exports, at)};
        (get32(exports, at + 8) ? lib->variables : lib->functions).push_back(symbol);
    }
    return info;
}

// Section indexes that name no real section: the symbol is absolute, or is not defined in this
// program.
constexpr uint32_t kShnAbs = 0xFFF1;
constexpr uint32_t kShnUndef = 0;

// The program's relocations as PSP relocations, all relative to segment 0 at address 0.
std::vector<Relocation> pspRelocations(const LinkedElf& elf) {
    std::vector<Relocation> out;
    for (const InputSection& rel : elf.sections) {
        if (rel.type != kShtRel) continue;
        // Sections without the alloc flag, the .kt3 records among them, are not loaded, so nothing
        // in them has to be adjusted when the module moves.
        if (rel.info >= elf.sections.size() || !(elf.sections[rel.info].flags & kShfAlloc))
            continue;
        if (rel.link >= elf.sections.size()) throw Error(rel.name + ": no symbol table");
        const InputSection& symtab = elf.sections[rel.link];
        for (uint32_t i = 0; i < rel.size / 8; ++i) {
            const uint32_t offset = elf.u32(uint64_t(rel.offset) + 8 * i);
            // The low byte is the type and the rest the symbol index: 0x305 is type 5 against
            // symbol 3.
            const uint32_t info = elf.u32(uint64_t(rel.offset) + 8 * i + 4);
            const uint8_t type = info & 0xFF;
            switch (type) {
            case 0:  // R_MIPS_NONE
            case 10: // R_MIPS_PC16
            case 37: // R_MIPS_JALR
                continue;
            // R_MIPS_16, R_MIPS_32, R_MIPS_26, R_MIPS_HI16 and R_MIPS_LO16 keep their numbers in
            // the PSP form. Any type not listed stops the build, so that no address is silently
            // left unadjusted.
            case 1:
            case 2:
            case 4:
            case 5:
            case 6:
                break;
            default:
                throw Error("relocation type " + std::to_string(type) + " at " + hex(offset) +
                            " cannot be expressed in a PRX (build without PIC and with -G0)");
            }
            const auto [value, shndx] = elf.symbol(symtab, info >> 8);
            (void)value;
            // The value of an absolute or undefined symbol does not move with the module, so the
            // linked word stays as it is. Symbol 0 is itself undefined, but relocations against it
            // are kept.
            if (shndx == kShnAbs || (shndx == kShnUndef && (info >> 8) != 0)) continue;
            bool placed = false;
            for (size_t s = 0; s < elf.segments.size() && !placed; ++s) {
                const InputSegment& seg = elf.segments[s];
                if (offset >= seg.vaddr &&
                    uint64_t(offset) + 4 <= uint64_t(seg.vaddr) + seg.memSize) {
                    // The place is stored as an offset into its segment: 0x1234 in a segment at
                    // 0x1000 becomes 0x234. The whole 4-byte word has to lie inside the segment to
                    // count as placed.
                    out.push_back({offset - seg.vaddr, type, uint8_t(s), 0});
                    placed = true;
                }
            }
            if (!placed) throw Error("relocation at " + hex(offset) + " outside every segment");
        }
    }
    return out;
}

// Builds the output in a fixed order: the program's segments, the module tables, then the
// relocations of a PRX. Sections and relocations refer to segments by position in image.programs,
// so inserting one earlier would shift those numbers.
Image makeImage(const LinkedElf& elf, bool fixed) {
    if (elf.segments.empty()) throw Error("no loadable segment");
    // pspRelocations treats linked addresses as distances from the load address, which holds only
    // for a program linked at 0.
    if (!fixed && elf.segments[0].vaddr != 0) {
        throw Error("a PRX must be linked at address 0 (its first segment is at " +
                    hex(elf.segments[0].vaddr) + ")");
    }
    Image image;
    image.type = fixed ? kTypeExec : kTypePrx;
    image.entry = elf.entry;
    uint32_t end = 0;
    for (const InputSegment& s : elf.segments) {
        image.programs.push_back({kPtLoad, s.vaddr, 0, s.flags, s.memSize, s.data});
        end = std::max(end, s.vaddr + s.memSize);
    }
    for (const InputSection& s : elf.sections) {
        // A section is listed under the first segment that contains it whole; one that fits in
        // none is left out of the output's section headers, though its bytes remain in any segment
        // that covers them.
        if (!(s.flags & kShfAlloc) || s.name.empty()) continue;
        for (size_t p = 0; p < elf.segments.size(); ++p) {
            const InputSegment& seg = elf.segments[p];
            if (s.addr >= seg.vaddr &&
                uint64_t(s.addr) + s.size <= uint64_t(seg.vaddr) + seg.memSize) {
                image.sections.push_back(
                    {s.name, s.type, s.flags, s.addr, int(p), s.addr - seg.vaddr, s.size, {}});
                break;
            }
        }
    }

    // The module tables, in a segment of their own after the program.
    const uint32_t tablesAddress = (end + 15) & ~15u;
    // tablesAddress is the highest segment end, zeroed memory included, rounded up to 16 bytes:
    // 0x1234 gives 0x1240, and 0x1240 stays.
    ModuleInfo info = readModuleRecords(elf);
    std::vector<NidAddress>& own = info.exports[0].variables;
    // Has to happen before the layout, so that the tables include this export. The address is
    // already known because the module info opens the tables.
    own.insert(own.begin(), {kNidModuleInfo, tablesAddress});
    const ModuleTables tables = layoutModuleTables(info, tablesAddress);
    const int tablesProgram = int(image.programs.size());
    image.programs.push_back({kPtLoad, tablesAddress, 0, 4, 0, tables.bytes});
    auto tableSection = [&](const char* name, uint32_t from, uint32_t to) {
        image.sections.push_back({name,
                                  kShtProgbits,
                                  kShfAlloc,
                                  from,
                                  tablesProgram,
                                  from - tablesAddress,
                                  to - from,
                                  {}});
    };
    tableSection(".rodata.sceModuleInfo", tablesAddress, tablesAddress + 52);
    tableSection(".lib.ent", tables.entTop, tables.entEnd);
    tableSection(".lib.stub", tables.stubTop, tables.stubEnd);
    tableSection(".rodata.sceResident", tables.stubEnd,
                 tablesAddress + uint32_t(tables.bytes.size()));

    // A fixed program runs at its linked addresses and needs no relocations.
    if (!fixed) {
        std::vector<Relocation> relocations = pspRelocations(elf);
        // The tables hold addresses too, counted from 0 like the program's. Each pointer gets a
        // 32-bit relocation (type 2), with its place given within the tables segment.
        for (uint32_t p : tables.pointers) {
            relocations.push_back({p, 2, uint8_t(tablesProgram), 0});
        }
        // Relocations keep the segment number in one byte, so a program with more segments than
        // that can count is refused before anything is written.
        if (image.programs.size() > 255) throw Error("too many segments");
        image.programs.push_back({kPtPspRelocations, 0, 0, 0, 0, relocationBytes(relocations)});
    }
    // Without section headers the loader finds the module info through this paddr.
    image.programs[0].paddr = programDataOffset(image, 0) + tablesAddress - image.programs[0].vaddr;
    return image;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a .tmp file beside the target and renames it into place, so a failed write leaves an
// earlier output as it was and no partial module under the final name.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        // The enclosing block closes the stream before the rename, which Windows can refuse for an
        // open file. The explicit flush brings out write errors that buffering would otherwise
        // hide until the close.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) throw Error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, path);
}

} // namespace

int main(int argc, char** argv) {
    bool fixed = false;
    std::string variant;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixed") {
            fixed = true;
        } else if (arg == "--variant" && i + 1 < argc) {
            variant = argv[++i];
        } else {
            // A misspelt option, or --variant with nothing after it, also lands here and normally
            // fails the count below: "--fixd a b" makes three files.
            files.push_back(arg);
        }
    }
    if (files.size() != 2 ||
        !(variant.empty() || variant == "sce" || variant == "psp" || variant == "nosections")) {
        std::fprintf(stderr,
                     "usage: make_prx [--fixed] [--variant sce|psp|nosections] linked.elf out\n");
        return 1;
    }
    try {
        const LinkedElf elf(readFile(files[0]));
        Image image = makeImage(elf, fixed);
        if (variant == "nosections") image.sectionHeaders = false;
        std::vector<uint8_t> bytes = write(image);
        if (variant == "sce") {
            std::vector<uint8_t> header(64, 0);
            std::memcpy(header.data(), "~SCE", 4);
            // The second word is the header's own length. The insertion below then moves the whole
            // ELF back by 64 bytes, while the offsets inside it still count from the ELF's start.
            put32(header, 4, 64);
            bytes.insert(bytes.begin(), header.begin(), header.end());
        } else if (variant == "psp") {
            // Replaces only the four bytes of the ELF magic; the rest of the file and its length
            // stay the same.
            std::memcpy(bytes.data(), "~PSP", 4);
        }
        writeFile(files[1], bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_prx: %s: %s\n", files[0].c_str(), e.what());
        return 1;
    }
    return 0;
}

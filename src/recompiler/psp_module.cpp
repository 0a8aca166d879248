// Reads a PSP module. All numbers are little-endian; every size, offset and count in the file is
// untrusted and checked in 64 bits before it is used.
//
//   ELF header:     magic 0x7F "ELF", type (0xFFA0 = PRX), entry, phoff, shoff, phentsize,
//                   phnum, shentsize, shnum, shstrndx
//   program header: type offset vaddr paddr filesz memsz flags
//                   PT_LOAD (1) segments; 0x700000A0 holds PSP relocations
//   relocation:     u32 offset (within its segment), u32 info = type | segment << 8 |
//                   base segment << 16, where segments count the PT_LOADs only
//   module info:    u16 attr, u16 version, char name[28], gp, ent_top, ent_end, stub_top,
//                   stub_end (the tables below are guest addresses)
//   stub entry:     name, u16 version, u16 attr, u8 words, u8 vcount, u16 fcount, nid table,
//                   stub table, [variable table of {address, nid} rows when words >= 6]
//   entry (export): name, u16 version, u16 attr, u8 words, u8 vcount, u16 fcount, table of
//                   fcount + vcount NIDs followed by as many addresses
#include "recompiler/psp_module.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr u16 kElfTypePrx = 0xFFA0;
constexpr u32 kPtLoad = 1;
constexpr u32 kPtPspRelocations = 0x700000A0;
constexpr u32 kPtPspRelocationsB = 0x700000A1;
constexpr u32 kShtRel = 9;
constexpr u32 kShtPspRelocations = 0x700000A0;
constexpr u32 kShfExecInstr = 4;
constexpr size_t kElfHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 28; // the fields read
constexpr size_t kSectionHeaderSize = 24; // the fields read
constexpr u32 kNidModuleStart = 0xD632ACDB;
constexpr u32 kNidModuleStop = 0xCEE8593C;

enum RelocationType : u8 {
    kR16 = 1,
    kR32 = 2,
    kR26 = 4,
    kRHi16 = 5,
    kRLo16 = 6,
};

struct RawRelocation {
    u32 offset;
    u32 info;
    u8 type() const { return info & 0xFF; }
    u8 segment() const { return (info >> 8) & 0xFF; }
    u8 baseSegment() const { return (info >> 16) & 0xFF; }
};

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void putLe32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

// Reads of the file; callers have checked the range.
struct FileReader {
    const std::vector<u8>& bytes;
    u16 half(u64 at) const { return u16(bytes[at] | bytes[at + 1] << 8); }
    u32 word(u64 at) const { return le32(&bytes[at]); }
    bool holds(u64 offset, u64 size) const {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
};

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

const PspSegment* segmentHolding(const std::vector<PspSegment>& segments, u32 address, u64 size) {
    for (const PspSegment& s : segments) {
        if (address >= s.vaddr && u64(address - s.vaddr) + size <= s.memSize) return &s;
    }
    return nullptr;
}

// Appends the relocations of a table; false when all tables together would hold more
// relocations than the file has room for (tables that overlap each other many times).
bool readRelocations(const FileReader& file, u64 offset, u64 size,
                     std::vector<RawRelocation>& out) {
    if (out.size() + size / 8 > file.bytes.size() / 8) return false;
    for (u64 i = 0; i < size / 8; ++i) {
        out.push_back({file.word(offset + 8 * i), file.word(offset + 8 * i + 4)});
    }
    return true;
}

bool isLo16(u8 type) { return type == kRLo16 || type == kR16; }

// Every result is computed from the words as they were before any relocation, so the order of
// application only matters where two relocations name the same word (the later one wins).
void applyPspRelocations(PspModule& module, const std::vector<RawRelocation>& relocations) {
    std::vector<PspSegment>& segments = module.segments;
    const size_t count = relocations.size();
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<u32> original(count, 0);
    std::vector<u8> inside(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const RawRelocation& r = relocations[i];
        if (r.segment() < segments.size() && u64(r.offset) + 4 <= segments[r.segment()].memSize) {
            original[i] = le32(&segments[r.segment()].data[r.offset]);
            inside[i] = 1;
        }
    }
    // A HI16 pairs with the first LO16 after it; found in one backward pass, not by a search
    // per HI16.
    std::vector<size_t> nextLo16(count, kNone);
    for (size_t i = count, next = kNone; i-- > 0;) {
        nextLo16[i] = next;
        if (isLo16(relocations[i].type())) next = i;
    }
    for (size_t i = 0; i < count; ++i) {
        const RawRelocation& r = relocations[i];
        if (!inside[i] || r.baseSegment() >= segments.size()) continue;
        PspSegment& segment = segments[r.segment()];
        const u32 s = segments[r.baseSegment()].vaddr;
        const u32 w = original[i];
        const u32 address = segment.vaddr + r.offset;
        u32 result;
        switch (r.type()) {
        case kR16:
        case kRLo16:
            result = (w & 0xFFFF0000u) | ((w + s) & 0xFFFFu);
            break;
        case kR32:
            result = w + s;
            module.relocations.push_back({address, result, true});
            break;
        case kR26:
            result = (w & 0xFC000000u) | ((((w & 0x03FFFFFFu) * 4 + s) / 4) & 0x03FFFFFFu);
            break;
        case kRHi16: {
            size_t lo = nextLo16[i];
            if (lo == kNone) continue;
            u32 low = u32(s32(s16(original[lo] & 0xFFFF)));
            u32 v = ((w & 0xFFFFu) << 16) + s + low;
            result = (w & 0xFFFF0000u) | (((v >> 16) + ((v >> 15) & 1)) & 0xFFFFu);
            module.relocations.push_back({address, v, false});
            break;
        }
        default:
            continue;
        }
        putLe32(&segment.data[r.offset], result);
    }
}

// A section name: up to its NUL, the end of the file or 256 bytes.
std::string readSectionName(const std::vector<u8>& bytes, u64 offset) {
    const size_t length = std::min<size_t>(bytes.size() - offset, 256);
    const u8* begin = bytes.data() + offset;
    const void* nul = std::memchr(begin, 0, length);
    return std::string(begin, nul ? static_cast<const u8*>(nul) : begin + length);
}

// Fills a library's NID/address lists. Tables must lie inside the module and, over all
// libraries, hold no more words than the module has: a damaged count cannot make the loader
// allocate more than a few times the module's size.
struct TableBudget {
    u64 words;
    bool take(u64 n) {
        if (n > words) return false;
        words -= n;
        return true;
    }
};

// The words that stub and entry table entries share.
struct TableEntry {
    u32 nameAddress, versionAttr, words, vcount, fcount, table;
};

TableEntry readTableEntry(const PspModule& m, u32 at) {
    const u32 sizes = m.read32(at + 8);
    return {m.read32(at),        m.read32(at + 4), sizes & 0xFF,
            (sizes >> 8) & 0xFF, sizes >> 16,      m.read32(at + 12)};
}

bool readImports(PspModule& m, u32 start, u32 end, TableBudget budget) {
    for (u64 pos = start; pos < end;) {
        const u32 at = u32(pos);
        const TableEntry e = readTableEntry(m, at);
        const u32 nameAddress = e.nameAddress;
        const u32 versionAttr = e.versionAttr;
        const u32 nidTable = e.table;
        const u32 stubTable = m.read32(at + 16);
        const u32 words = e.words;
        const u32 vcount = words >= 6 ? e.vcount : 0; // no table, no variables
        const u32 fcount = e.fcount;
        const u32 varTable = words >= 6 ? m.read32(at + 20) : 0;
        if (!budget.take(u64(fcount) + vcount)) return false;
        if (fcount && (!segmentHolding(m.segments, nidTable, 4ull * fcount) ||
                       !segmentHolding(m.segments, stubTable, 8ull * fcount))) {
            return false;
        }
        if (vcount && !segmentHolding(m.segments, varTable, 8ull * vcount)) return false;
        PspImportLibrary lib;
        if (nameAddress) lib.name = m.readString(nameAddress);
        lib.version = u16(versionAttr);
        lib.attr = u16(versionAttr >> 16);
        for (u32 k = 0; k < fcount; ++k) {
            lib.functions.push_back({m.read32(nidTable + 4 * k), stubTable + 8 * k});
        }
        for (u32 j = 0; j < vcount; ++j) {
            lib.variables.push_back({m.read32(varTable + 8 * j + 4), m.read32(varTable + 8 * j)});
        }
        m.imports.push_back(std::move(lib));
        if (words < 5) break;
        pos += words * 4;
    }
    return true;
}

bool readExports(PspModule& m, u32 start, u32 end, TableBudget budget) {
    for (u64 pos = start; pos < end;) {
        const TableEntry e = readTableEntry(m, u32(pos));
        const u32 nameAddress = e.nameAddress;
        const u32 table = e.table;
        const u32 words = e.words;
        const u32 vcount = e.vcount;
        const u32 fcount = e.fcount;
        const u32 total = fcount + vcount;
        if (!budget.take(total)) return false;
        if (total && !segmentHolding(m.segments, table, 8ull * total)) return false;
        PspExportLibrary lib;
        if (nameAddress) lib.name = m.readString(nameAddress);
        for (u32 i = 0; i < fcount; ++i) {
            PspNidAddress f{m.read32(table + 4 * i), m.read32(table + 4 * (total + i))};
            if (nameAddress == 0 && f.nid == kNidModuleStart) m.moduleStart = f.address;
            if (nameAddress == 0 && f.nid == kNidModuleStop) m.moduleStop = f.address;
            lib.functions.push_back(f);
        }
        for (u32 j = 0; j < vcount; ++j) {
            lib.variables.push_back(
                {m.read32(table + 4 * (fcount + j)), m.read32(table + 4 * (total + fcount + j))});
        }
        m.exports.push_back(std::move(lib));
        if (words <= 3) break;
        pos += words * 4;
    }
    return true;
}

} // namespace

u32 PspModule::read32(u32 address) const {
    const PspSegment* s = segmentHolding(segments, address, 4);
    return s ? le32(&s->data[address - s->vaddr]) : 0;
}

std::string PspModule::readString(u32 address) const {
    std::string text;
    for (u32 i = 0; i < 256; ++i) {
        const PspSegment* s = segmentHolding(segments, address + i, 1);
        if (!s) break;
        const char c = char(s->data[address + i - s->vaddr]);
        if (c == '\0') break;
        text += c;
    }
    return text;
}

namespace {

// The code of a module: its executable sections other than the import stubs, which the C
// runtime spreads over .init, .text and .fini, each inside the module's memory. A section
// named .text counts even without the executable flag. Without any such section: the file
// bytes of the executable segments.
std::vector<PspCodeRange> codeRanges(const PspModule& module) {
    std::vector<PspCodeRange> ranges;
    for (const PspSection& s : module.sections) {
        const bool code =
            s.name == ".text" || ((s.flags & kShfExecInstr) && s.name != ".sceStub.text");
        if (!code || s.size == 0 || !segmentHolding(module.segments, s.addr, s.size)) continue;
        ranges.push_back({s.addr, s.addr + s.size});
    }
    if (ranges.empty()) {
        for (const PspSegment& s : module.segments) {
            if ((s.flags & 1) && s.fileSize != 0) ranges.push_back({s.vaddr, s.vaddr + s.fileSize});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const PspCodeRange& a, const PspCodeRange& b) { return a.start < b.start; });
    std::vector<PspCodeRange> merged;
    for (const PspCodeRange& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// The fields of the ELF header that the loader uses.
struct ElfHeader {
    u16 type;
    u32 entry, phOffset, shOffset;
    u16 phEntrySize, phCount, shEntrySize, shCount, shNameIndex;
};

ElfHeader readElfHeader(const FileReader& file) {
    return {file.half(16), file.word(24), file.word(28), file.word(32), file.half(42),
            file.half(44), file.half(46), file.half(48), file.half(50)};
}

// What the program headers tell besides the segments and the relocation tables.
struct LoadHeaders {
    std::vector<u32> fileOffsets; // file offset of each segment's bytes
    bool sawLoad = false;
    u32 firstLoadPaddr = 0;
    u64 totalMemory = 0;
};

// The segments (without their bytes) and the PSP relocation tables.
bool readProgramHeaders(const FileReader& file, const ElfHeader& h, PspModule& module,
                        LoadHeaders& loads, std::vector<RawRelocation>& relocations,
                        std::string* error) {
    if (h.phCount && h.phEntrySize < kProgramHeaderSize) return fail(error, "bad program header");
    for (u32 i = 0; i < h.phCount; ++i) {
        const u64 at = u64(h.phOffset) + u64(i) * h.phEntrySize;
        if (at + h.phEntrySize > file.bytes.size()) return fail(error, "bad program header");
        const u32 type = file.word(at);
        const u32 offset = file.word(at + 4);
        const u32 vaddr = file.word(at + 8);
        const u32 paddr = file.word(at + 12);
        const u32 fileSize = file.word(at + 16);
        const u32 memSize = file.word(at + 20);
        const u32 flags = file.word(at + 24);
        if (type == kPtLoad) {
            if (!loads.sawLoad) loads.firstLoadPaddr = paddr;
            loads.sawLoad = true;
            loads.totalMemory += memSize;
            const u64 loaded = u64(vaddr) + module.base;
            // A segment must fit in guest RAM and in the 32-bit address space.
            if (fileSize > memSize || loads.totalMemory > kPspModuleMaxBytes ||
                loaded + memSize > (u64(1) << 32)) {
                return fail(error, "bad program header");
            }
            if (!file.holds(offset, fileSize)) return fail(error, "segment outside file");
            PspSegment segment;
            segment.vaddr = u32(loaded);
            segment.fileSize = fileSize;
            segment.memSize = memSize;
            segment.flags = flags;
            module.segments.push_back(std::move(segment));
            loads.fileOffsets.push_back(offset);
        } else if (type == kPtPspRelocations) {
            if (!file.holds(offset, fileSize)) return fail(error, "bad program header");
            if (!readRelocations(file, offset, fileSize, relocations)) {
                return fail(error, "bad relocation table");
            }
        } else if (type == kPtPspRelocationsB) {
            return fail(error, "type-B relocations not supported yet");
        }
    }
    return true;
}

// Segment memory only once every program header has passed: a damaged header further on must
// not cost a zeroed allocation of up to all of guest RAM first.
void fillSegments(const std::vector<u8>& elf, const LoadHeaders& loads, PspModule& module) {
    for (size_t i = 0; i < module.segments.size(); ++i) {
        PspSegment& segment = module.segments[i];
        segment.data.assign(segment.memSize, 0);
        std::copy_n(elf.begin() + loads.fileOffsets[i], segment.fileSize, segment.data.begin());
    }
}

// The section headers, when the whole table is inside the file, and their relocation tables
// when the program headers had none.
bool readSectionHeaders(const FileReader& file, const ElfHeader& h, PspModule& module,
                        std::vector<RawRelocation>& relocations, std::string* error) {
    const bool useProgramRelocations = !relocations.empty();
    if (!h.shOffset || !h.shCount || h.shEntrySize < kSectionHeaderSize ||
        !file.holds(h.shOffset, u64(h.shCount) * h.shEntrySize)) {
        return true;
    }
    auto header = [&](u32 i) { return u64(h.shOffset) + u64(i) * h.shEntrySize; };
    const bool haveNames = h.shNameIndex < h.shCount;
    const u32 namesOffset = haveNames ? file.word(header(h.shNameIndex) + 16) : 0;
    for (u32 i = 0; i < h.shCount; ++i) {
        const u64 at = header(i);
        PspSection section;
        const u64 nameAt = u64(namesOffset) + file.word(at);
        if (haveNames && nameAt < file.bytes.size()) {
            section.name = readSectionName(file.bytes, nameAt);
        }
        section.type = file.word(at + 4);
        section.flags = file.word(at + 8);
        section.addr = file.word(at + 12) + module.base;
        section.offset = file.word(at + 16);
        section.size = file.word(at + 20);
        if (!useProgramRelocations &&
            (section.type == kShtPspRelocations || section.type == kShtRel) && section.size >= 8 &&
            file.holds(section.offset, section.size) &&
            !readRelocations(file, section.offset, section.size, relocations)) {
            return fail(error, "bad relocation table");
        }
        module.sections.push_back(std::move(section));
    }
    return true;
}

// The highest address and the code ranges, from the loaded segments and sections.
void describeCode(PspModule& module) {
    for (const PspSegment& s : module.segments) {
        module.highAddress = std::max(module.highAddress, s.vaddr + s.memSize);
    }
    module.codeRanges = codeRanges(module);
    module.textStart = module.codeRanges.empty() ? 0xFFFFFFFF : module.codeRanges.front().start;
    module.textEnd = module.codeRanges.empty() ? 0 : module.codeRanges.back().end;
}

// The module info's loaded address: its section's, the last one named so; without sections, the
// first PT_LOAD's paddr holds its file offset. 0 when neither tells.
u32 moduleInfoAddress(const FileReader& file, const ElfHeader& h, const PspModule& module,
                      const LoadHeaders& loads) {
    u32 moduleInfo = 0;
    for (const PspSection& s : module.sections) {
        if (s.name == ".rodata.sceModuleInfo") moduleInfo = s.addr;
    }
    if (moduleInfo == 0 && loads.sawLoad) {
        const u64 ph0 = h.phOffset;
        moduleInfo = module.base + file.word(ph0 + 8) + (loads.firstLoadPaddr & 0x7FFFFFFF) -
                     file.word(ph0 + 4);
    }
    return moduleInfo;
}

// The module's name and gp, and the import and export tables its module info points at.
bool readModuleInfo(PspModule& module, u32 moduleInfo, u64 totalMemory, std::string* error) {
    if (!segmentHolding(module.segments, moduleInfo, 1))
        return fail(error, "module info not found");
    for (u32 i = 0; i < 28; ++i) {
        const PspSegment* s = segmentHolding(module.segments, moduleInfo + 4 + i, 1);
        if (!s || s->data[moduleInfo + 4 + i - s->vaddr] == 0) break;
        module.name += char(s->data[moduleInfo + 4 + i - s->vaddr]);
    }
    module.gp = module.read32(moduleInfo + 32);
    const u32 entStart = module.read32(moduleInfo + 36);
    const u32 entEnd = module.read32(moduleInfo + 40);
    const u32 stubStart = module.read32(moduleInfo + 44);
    const u32 stubEnd = module.read32(moduleInfo + 48);

    const TableBudget budget{totalMemory / 4};
    if (!readImports(module, stubStart, stubEnd, budget)) return fail(error, "bad import table");
    module.moduleStart = module.entry;
    if (!readExports(module, entStart, entEnd, budget)) return fail(error, "bad export table");
    return true;
}

} // namespace

bool loadPspModule(const std::vector<u8>& elf, u32 loadAddress, PspModule& module,
                   std::string* error) {
    const FileReader file{elf};
    if (elf.size() < kElfHeaderSize || std::memcmp(elf.data(),
                                                   "\x7F"
                                                   "ELF",
                                                   4) != 0) {
        return fail(error, "not an ELF");
    }
    const ElfHeader header = readElfHeader(file);
    module.isPrx = header.type == kElfTypePrx;
    module.base = module.isPrx ? loadAddress : 0;

    LoadHeaders loads;
    std::vector<RawRelocation> relocations;
    if (!readProgramHeaders(file, header, module, loads, relocations, error)) return false;
    fillSegments(elf, loads, module);
    if (!readSectionHeaders(file, header, module, relocations, error)) return false;
    if (module.isPrx) applyPspRelocations(module, relocations);
    module.entry = module.base + header.entry;
    describeCode(module);
    return readModuleInfo(module, moduleInfoAddress(file, header, module, loads), loads.totalMemory,
                          error);
}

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

constexpr uint16_t kElfTypePrx = 0xFFA0;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtPspRelocations = 0x700000A0;
constexpr uint32_t kPtPspRelocationsB = 0x700000A1;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtPspRelocations = 0x700000A0;
constexpr uint32_t kShfExecInstr = 4;
constexpr size_t kElfHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 28;  // the fields read
constexpr size_t kSectionHeaderSize = 24;  // the fields read
constexpr uint32_t kNidModuleStart = 0xD632ACDB;
constexpr uint32_t kNidModuleStop = 0xCEE8593C;

enum RelocationType : uint8_t {
    kR16 = 1, kR32 = 2, kR26 = 4, kRHi16 = 5, kRLo16 = 6,
};

struct RawRelocation {
    uint32_t offset;
    uint32_t info;
    uint8_t type() const { return info & 0xFF; }
    uint8_t segment() const { return (info >> 8) & 0xFF; }
    uint8_t baseSegment() const { return (info >> 16) & 0xFF; }
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Reads of the file; callers have checked the range.
struct FileReader {
    const std::vector<uint8_t>& bytes;
    uint16_t u16(uint64_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
    uint32_t u32(uint64_t at) const { return le32(&bytes[at]); }
    bool holds(uint64_t offset, uint64_t size) const {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
};

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

const PspSegment* segmentHolding(const std::vector<PspSegment>& segments, uint32_t address,
                                 uint64_t size) {
    for (const PspSegment& s : segments) {
        if (address >= s.vaddr && uint64_t(address - s.vaddr) + size <= s.memSize) return &s;
    }
    return nullptr;
}

// Appends the relocations of a table; false when all tables together would hold more
// relocations than the file has room for (tables that overlap each other many times).
bool readRelocations(const FileReader& file, uint64_t offset, uint64_t size,
                     std::vector<RawRelocation>& out) {
    if (out.size() + size / 8 > file.bytes.size() / 8) return false;
    for (uint64_t i = 0; i < size / 8; ++i) {
        out.push_back({file.u32(offset + 8 * i), file.u32(offset + 8 * i + 4)});
    }
    return true;
}

bool isLo16(uint8_t type) { return type == kRLo16 || type == kR16; }

// Every result is computed from the words as they were before any relocation, so the order of
// application only matters where two relocations name the same word (the later one wins).
void applyPspRelocations(PspModule& module, const std::vector<RawRelocation>& relocations) {
    std::vector<PspSegment>& segments = module.segments;
    const size_t count = relocations.size();
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<uint32_t> original(count, 0);
    std::vector<uint8_t> inside(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const RawRelocation& r = relocations[i];
        if (r.segment() < segments.size() &&
            uint64_t(r.offset) + 4 <= segments[r.segment()].memSize) {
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
        const uint32_t s = segments[r.baseSegment()].vaddr;
        const uint32_t w = original[i];
        const uint32_t address = segment.vaddr + r.offset;
        uint32_t result;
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
            uint32_t low = uint32_t(int32_t(int16_t(original[lo] & 0xFFFF)));
            uint32_t v = ((w & 0xFFFFu) << 16) + s + low;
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
std::string readSectionName(const std::vector<uint8_t>& bytes, uint64_t offset) {
    const size_t length = std::min<size_t>(bytes.size() - offset, 256);
    const uint8_t* begin = bytes.data() + offset;
    const void* nul = std::memchr(begin, 0, length);
    return std::string(begin, nul ? static_cast<const uint8_t*>(nul) : begin + length);
}

// Fills a library's NID/address lists. Tables must lie inside the module and, over all
// libraries, hold no more words than the module has: a damaged count cannot make the loader
// allocate more than a few times the module's size.
struct TableBudget {
    uint64_t words;
    bool take(uint64_t n) {
        if (n > words) return false;
        words -= n;
        return true;
    }
};

// The words that stub and entry table entries share.
struct TableEntry {
    uint32_t nameAddress, versionAttr, words, vcount, fcount, table;
};

TableEntry readTableEntry(const PspModule& m, uint32_t at) {
    const uint32_t sizes = m.read32(at + 8);
    return {m.read32(at), m.read32(at + 4), sizes & 0xFF, (sizes >> 8) & 0xFF, sizes >> 16,
            m.read32(at + 12)};
}

bool readImports(PspModule& m, uint32_t start, uint32_t end, TableBudget budget) {
    for (uint64_t pos = start; pos < end;) {
        const uint32_t at = uint32_t(pos);
        const TableEntry e = readTableEntry(m, at);
        const uint32_t nameAddress = e.nameAddress;
        const uint32_t versionAttr = e.versionAttr;
        const uint32_t nidTable = e.table;
        const uint32_t stubTable = m.read32(at + 16);
        const uint32_t words = e.words;
        const uint32_t vcount = words >= 6 ? e.vcount : 0;  // no table, no variables
        const uint32_t fcount = e.fcount;
        const uint32_t varTable = words >= 6 ? m.read32(at + 20) : 0;
        if (!budget.take(uint64_t(fcount) + vcount)) return false;
        if (fcount && (!segmentHolding(m.segments, nidTable, 4ull * fcount) ||
                       !segmentHolding(m.segments, stubTable, 8ull * fcount))) {
            return false;
        }
        if (vcount && !segmentHolding(m.segments, varTable, 8ull * vcount)) return false;
        PspImportLibrary lib;
        if (nameAddress) lib.name = m.readString(nameAddress);
        lib.version = uint16_t(versionAttr);
        lib.attr = uint16_t(versionAttr >> 16);
        for (uint32_t k = 0; k < fcount; ++k) {
            lib.functions.push_back({m.read32(nidTable + 4 * k), stubTable + 8 * k});
        }
        for (uint32_t j = 0; j < vcount; ++j) {
            lib.variables.push_back({m.read32(varTable + 8 * j + 4), m.read32(varTable + 8 * j)});
        }
        m.imports.push_back(std::move(lib));
        if (words < 5) break;
        pos += words * 4;
    }
    return true;
}

bool readExports(PspModule& m, uint32_t start, uint32_t end, TableBudget budget) {
    for (uint64_t pos = start; pos < end;) {
        const TableEntry e = readTableEntry(m, uint32_t(pos));
        const uint32_t nameAddress = e.nameAddress;
        const uint32_t table = e.table;
        const uint32_t words = e.words;
        const uint32_t vcount = e.vcount;
        const uint32_t fcount = e.fcount;
        const uint32_t total = fcount + vcount;
        if (!budget.take(total)) return false;
        if (total && !segmentHolding(m.segments, table, 8ull * total)) return false;
        PspExportLibrary lib;
        if (nameAddress) lib.name = m.readString(nameAddress);
        for (uint32_t i = 0; i < fcount; ++i) {
            PspNidAddress f{m.read32(table + 4 * i), m.read32(table + 4 * (total + i))};
            if (nameAddress == 0 && f.nid == kNidModuleStart) m.moduleStart = f.address;
            if (nameAddress == 0 && f.nid == kNidModuleStop) m.moduleStop = f.address;
            lib.functions.push_back(f);
        }
        for (uint32_t j = 0; j < vcount; ++j) {
            lib.variables.push_back({m.read32(table + 4 * (fcount + j)),
                                     m.read32(table + 4 * (total + fcount + j))});
        }
        m.exports.push_back(std::move(lib));
        if (words <= 3) break;
        pos += words * 4;
    }
    return true;
}

} // namespace

uint32_t PspModule::read32(uint32_t address) const {
    const PspSegment* s = segmentHolding(segments, address, 4);
    return s ? le32(&s->data[address - s->vaddr]) : 0;
}

std::string PspModule::readString(uint32_t address) const {
    std::string text;
    for (uint32_t i = 0; i < 256; ++i) {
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
        const bool code = s.name == ".text" || ((s.flags & kShfExecInstr) && s.name != ".sceStub.text");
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

} // namespace

bool loadPspModule(const std::vector<uint8_t>& elf, uint32_t loadAddress, PspModule& module,
                   std::string* error) {
    const FileReader file{elf};
    if (elf.size() < kElfHeaderSize || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0) {
        return fail(error, "not an ELF");
    }
    module.isPrx = file.u16(16) == kElfTypePrx;
    module.base = module.isPrx ? loadAddress : 0;
    const uint32_t elfEntry = file.u32(24);
    const uint32_t phOffset = file.u32(28);
    const uint32_t shOffset = file.u32(32);
    const uint16_t phEntrySize = file.u16(42);
    const uint16_t phCount = file.u16(44);
    const uint16_t shEntrySize = file.u16(46);
    const uint16_t shCount = file.u16(48);
    const uint16_t shNameIndex = file.u16(50);

    // Program headers: the segments and the PSP relocation tables.
    if (phCount && phEntrySize < kProgramHeaderSize) return fail(error, "bad program header");
    std::vector<RawRelocation> relocations;
    std::vector<uint32_t> loadOffsets;  // file offset of each segment's bytes
    bool sawLoad = false;
    uint32_t firstLoadPaddr = 0;
    uint64_t totalMemory = 0;
    for (uint32_t i = 0; i < phCount; ++i) {
        const uint64_t at = uint64_t(phOffset) + uint64_t(i) * phEntrySize;
        if (at + phEntrySize > elf.size()) return fail(error, "bad program header");
        const uint32_t type = file.u32(at);
        const uint32_t offset = file.u32(at + 4);
        const uint32_t vaddr = file.u32(at + 8);
        const uint32_t paddr = file.u32(at + 12);
        const uint32_t fileSize = file.u32(at + 16);
        const uint32_t memSize = file.u32(at + 20);
        const uint32_t flags = file.u32(at + 24);
        if (type == kPtLoad) {
            if (!sawLoad) firstLoadPaddr = paddr;
            sawLoad = true;
            totalMemory += memSize;
            const uint64_t loaded = uint64_t(vaddr) + module.base;
            // A segment must fit in guest RAM and in the 32-bit address space.
            if (fileSize > memSize || totalMemory > kPspModuleMaxBytes ||
                loaded + memSize > (uint64_t(1) << 32)) {
                return fail(error, "bad program header");
            }
            if (!file.holds(offset, fileSize)) return fail(error, "segment outside file");
            PspSegment segment;
            segment.vaddr = uint32_t(loaded);
            segment.fileSize = fileSize;
            segment.memSize = memSize;
            segment.flags = flags;
            module.segments.push_back(std::move(segment));
            loadOffsets.push_back(offset);
        } else if (type == kPtPspRelocations) {
            if (!file.holds(offset, fileSize)) return fail(error, "bad program header");
            if (!readRelocations(file, offset, fileSize, relocations)) {
                return fail(error, "bad relocation table");
            }
        } else if (type == kPtPspRelocationsB) {
            return fail(error, "type-B relocations not supported yet");
        }
    }

    // Segment memory only once every program header has passed: a damaged header further on
    // must not cost a zeroed allocation of up to all of guest RAM first.
    for (size_t i = 0; i < module.segments.size(); ++i) {
        PspSegment& segment = module.segments[i];
        segment.data.assign(segment.memSize, 0);
        std::copy_n(elf.begin() + loadOffsets[i], segment.fileSize, segment.data.begin());
    }

    // Section headers, when the whole table is inside the file.
    const bool useProgramRelocations = !relocations.empty();
    if (shOffset && shCount && shEntrySize >= kSectionHeaderSize &&
        file.holds(shOffset, uint64_t(shCount) * shEntrySize)) {
        auto header = [&](uint32_t i) { return uint64_t(shOffset) + uint64_t(i) * shEntrySize; };
        const bool haveNames = shNameIndex < shCount;
        const uint32_t namesOffset = haveNames ? file.u32(header(shNameIndex) + 16) : 0;
        for (uint32_t i = 0; i < shCount; ++i) {
            const uint64_t at = header(i);
            PspSection section;
            const uint64_t nameAt = uint64_t(namesOffset) + file.u32(at);
            if (haveNames && nameAt < elf.size()) section.name = readSectionName(elf, nameAt);
            section.type = file.u32(at + 4);
            section.flags = file.u32(at + 8);
            section.addr = file.u32(at + 12) + module.base;
            section.offset = file.u32(at + 16);
            section.size = file.u32(at + 20);
            if (!useProgramRelocations &&
                (section.type == kShtPspRelocations || section.type == kShtRel) &&
                section.size >= 8 && file.holds(section.offset, section.size) &&
                !readRelocations(file, section.offset, section.size, relocations)) {
                return fail(error, "bad relocation table");
            }
            module.sections.push_back(std::move(section));
        }
    }

    if (module.isPrx) applyPspRelocations(module, relocations);
    module.entry = module.base + elfEntry;

    uint32_t moduleInfo = 0;
    for (const PspSegment& s : module.segments) {
        module.highAddress = std::max(module.highAddress, s.vaddr + s.memSize);
    }
    for (const PspSection& s : module.sections) {
        if (s.name == ".rodata.sceModuleInfo") moduleInfo = s.addr;
    }
    module.codeRanges = codeRanges(module);
    module.textStart = module.codeRanges.empty() ? 0xFFFFFFFF : module.codeRanges.front().start;
    module.textEnd = module.codeRanges.empty() ? 0 : module.codeRanges.back().end;

    // Without sections, the first PT_LOAD's paddr holds the module info's file offset.
    if (moduleInfo == 0 && sawLoad) {
        const uint64_t ph0 = phOffset;
        moduleInfo = module.base + file.u32(ph0 + 8) + (firstLoadPaddr & 0x7FFFFFFF) -
                     file.u32(ph0 + 4);
    }
    if (!segmentHolding(module.segments, moduleInfo, 1)) return fail(error, "module info not found");
    for (uint32_t i = 0; i < 28; ++i) {
        const PspSegment* s = segmentHolding(module.segments, moduleInfo + 4 + i, 1);
        if (!s || s->data[moduleInfo + 4 + i - s->vaddr] == 0) break;
        module.name += char(s->data[moduleInfo + 4 + i - s->vaddr]);
    }
    module.gp = module.read32(moduleInfo + 32);
    const uint32_t entStart = module.read32(moduleInfo + 36);
    const uint32_t entEnd = module.read32(moduleInfo + 40);
    const uint32_t stubStart = module.read32(moduleInfo + 44);
    const uint32_t stubEnd = module.read32(moduleInfo + 48);

    const TableBudget budget{totalMemory / 4};
    if (!readImports(module, stubStart, stubEnd, budget)) return fail(error, "bad import table");
    module.moduleStart = module.entry;
    if (!readExports(module, entStart, entEnd, budget)) return fail(error, "bad export table");
    return true;
}

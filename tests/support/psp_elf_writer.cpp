/*
 * Builds PSP modules as bytes in memory. write() turns an Image into a file, taking the place of
 * each program's data from dataOffsets, which programDataOffset also uses, so both agree.
 * layoutModuleTables makes the module info and its tables for a given guest address; a caller can
 * put these bytes into a program's data and turn the listed pointers into Relocation records,
 * which relocationBytes encodes. The little-endian put helpers grow the vector when they write
 * past its end, so a write at size() appends.
 */
#include "psp_elf_writer.h"

#include <algorithm>
#include <stdexcept>

namespace psp_elf {

// A write beyond the end zero-fills the gap. Existing bytes outside the four written are kept, so
// the same call serves for patching.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
    // Unlike put32 this does not grow anything: at() throws std::out_of_range when one of the four
    // bytes is missing.
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 |
           uint32_t(bytes.at(at + 2)) << 16 | uint32_t(bytes.at(at + 3)) << 24;
}

namespace {

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2);
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }

constexpr size_t kHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;

std::vector<size_t> dataOffsets(const Image& image) {
    std::vector<size_t> offsets;
    // With two programs the headers end at 52 + 64 = 116, so the first data starts at 128; if it
    // is 20 bytes long, the second starts at 160.
    size_t at = align(kHeaderSize + kProgramHeaderSize * image.programs.size(), 16);
    for (const ProgramHeader& p : image.programs) {
        offsets.push_back(at);
        at = align(at + p.data.size(), 16);
    }
    offsets.push_back(at); // end of program data
    return offsets;
}

} // namespace

uint32_t programDataOffset(const Image& image, size_t index) {
    // An index equal to the number of programs gives the end of the program data; a larger one
    // throws.
    return uint32_t(dataOffsets(image).at(index));
}

std::vector<uint8_t> write(const Image& image) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    out[0] = 0x7F, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 1; // 32-bit
    out[5] = 1; // little-endian
    out[6] = 1;
    put16(out, 16, image.type);
    put16(out, 18, 8); // MIPS
    put32(out, 20, 1);
    put32(out, 24, image.entry);
    put32(out, 28, image.programs.empty() ? 0 : uint32_t(kHeaderSize));
    put32(out, 36, 0x10A23001); // Allegrex flags: noreorder, pic, o32, mips2
    put16(out, 40, uint16_t(kHeaderSize));
    put16(out, 42, uint16_t(kProgramHeaderSize));
    put16(out, 44, uint16_t(image.programs.size()));
    put16(out, 46, uint16_t(kSectionHeaderSize));

    const std::vector<size_t> offsets = dataOffsets(image);
    // Makes room for the program headers and all data at once, with zeros between the aligned
    // blocks, so the std::copy calls below have their target bytes.
    out.resize(offsets.back(), 0);
    for (size_t i = 0; i < image.programs.size(); ++i) {
        const ProgramHeader& p = image.programs[i];
        const size_t h = kHeaderSize + kProgramHeaderSize * i;
        const uint32_t fileSize = uint32_t(p.data.size());
        put32(out, h, p.type);
        put32(out, h + 4, uint32_t(offsets[i]));
        put32(out, h + 8, p.vaddr);
        put32(out, h + 12, p.paddr);
        put32(out, h + 16, fileSize);
        // A memSize above the file size is kept; the loader has to supply the bytes beyond the
        // file data.
        put32(out, h + 20, std::max(p.memSize, fileSize));
        put32(out, h + 24, p.flags);
        put32(out, h + 28, p.type == kPtLoad ? 16 : 0);
        std::copy(p.data.begin(), p.data.end(), out.begin() + offsets[i]);
    }
    // The fields at 32, 48 and 50 are still zero here, which tells a reader that there is no
    // section table.
    if (!image.sectionHeaders) return out;

    // Section data of their own, then the names, then the headers.
    struct Placed {
        uint32_t nameOffset, offset, size;
    };
    // The leading zero byte makes name offset 0 the empty name, which the null section uses.
    std::vector<uint8_t> names(1, 0);
    auto addName = [&](const std::string& name) {
        uint32_t at = uint32_t(names.size());
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        return at;
    };
    std::vector<Placed> placed;
    for (const Section& s : image.sections) {
        Placed p{addName(s.name), 0, 0};
        if (s.program >= 0) {
            // The section only points into program data already written, so nothing is appended.
            // s.data is not used in this case.
            p.offset = uint32_t(offsets.at(size_t(s.program))) + s.programOffset;
            p.size = s.size;
        } else {
            // The offset is rounded up before the resize below pads the file to it, so the data
            // lands exactly where the header will say.
            p.offset = uint32_t(align(out.size(), 4));
            p.size = uint32_t(s.data.size());
            out.resize(p.offset, 0);
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
        placed.push_back(p);
    }
    // This name must be added before the names are copied out, or the table in the file would lack
    // it.
    const uint32_t shstrtabName = addName(".shstrtab");
    const uint32_t namesOffset = uint32_t(out.size());
    out.insert(out.end(), names.begin(), names.end());
    const size_t table = align(out.size(), 4);
    // Two more than the caller's sections: the null section at index 0 and .shstrtab last. Caller
    // section i therefore gets header i + 1, and the name table index is count - 1.
    const size_t count = image.sections.size() + 2;
    out.resize(table + kSectionHeaderSize * count, 0);
    put32(out, 32, uint32_t(table));
    put16(out, 48, uint16_t(count));
    put16(out, 50, uint16_t(count - 1));
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const Section& s = image.sections[i];
        const size_t h = table + kSectionHeaderSize * (i + 1);
        put32(out, h, placed[i].nameOffset);
        put32(out, h + 4, s.type);
        put32(out, h + 8, s.flags);
        put32(out, h + 12, s.addr);
        put32(out, h + 16, placed[i].offset);
        put32(out, h + 20, placed[i].size);
        put32(out, h + 32, 4);
        // The entry size matches the 8-byte records of relocationBytes.
        if (s.type == kShtRel) put32(out, h + 36, 8);
    }
    const size_t h = table + kSectionHeaderSize * (count - 1);
    put32(out, h, shstrtabName);
    put32(out, h + 4, 3); // SHT_STRTAB
    put32(out, h + 16, namesOffset);
    put32(out, h + 20, uint32_t(names.size()));
    put32(out, h + 32, 1);
    return out;
}

std::vector<uint8_t> relocationBytes(const std::vector<Relocation>& relocations) {
    std::vector<uint8_t> out;
    for (const Relocation& r : relocations) {
        size_t at = out.size();
        put32(out, at, r.offset);
        // Type, segment and base segment share the second word: type 5 in segment 0 with base
        // segment 1 gives 0x00010005.
        put32(out, at + 4,
              uint32_t(r.type) | uint32_t(r.segment) << 8 | uint32_t(r.baseSegment) << 16);
    }
    return out;
}

ModuleTables layoutModuleTables(const ModuleInfo& info, uint32_t address) {
    // The name field runs from offset 4 to 31, so 27 bytes leave at least one zero as terminator.
    if (info.name.size() > 27) throw std::invalid_argument("module name longer than 27 bytes");
    ModuleTables t;
    std::vector<uint8_t>& b = t.bytes;
    // Words that hold guest addresses must go through here rather than put32, or they would be
    // missing from the list to relocate.
    auto pointer = [&](size_t at, uint32_t value) {
        put32(b, at, value);
        t.pointers.push_back(uint32_t(at));
    };
    // Fixed-size parts first; the variable-size tables and names follow and are patched in.
    constexpr size_t kModuleInfoSize = 52;
    b.assign(kModuleInfoSize, 0);
    put16(b, 0, info.attr);
    put16(b, 2, info.version);
    std::copy(info.name.begin(), info.name.end(), b.begin() + 4);
    // A zero gp is not recorded, so relocation leaves it zero.
    if (info.gp) pointer(32, info.gp);

    // Entries are remembered as offsets because b moves in memory as it grows.
    std::vector<size_t> entEntries, stubEntries;
    t.entTop = address + uint32_t(b.size());
    for (const ExportLibrary& e : info.exports) {
        entEntries.push_back(b.size());
        // At least four words are reserved, since the second pass writes up to offset +15; further
        // words stay zero.
        b.resize(b.size() + 4u * std::max<uint8_t>(e.entryWords, 4), 0);
    }
    t.entEnd = address + uint32_t(b.size());
    t.stubTop = t.entEnd;
    for (const ImportLibrary& i : info.imports) {
        stubEntries.push_back(b.size());
        // The same choice is made again in the second pass and must give the same count, or the
        // entry would not match its reserved room.
        uint8_t words = i.entryWords ? i.entryWords : (i.variables.empty() ? 5 : 6);
        b.resize(b.size() + 4u * std::max<uint8_t>(words, 5), 0);
    }
    t.stubEnd = address + uint32_t(b.size());
    // These four can only be written now, once both tables have their final size.
    pointer(36, t.entTop);
    pointer(40, t.entEnd);
    pointer(44, t.stubTop);
    pointer(48, t.stubEnd);

    auto here = [&] { return address + uint32_t(b.size()); };
    auto addString = [&](const std::string& s) {
        uint32_t at = here();
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return at;
    };
    // Alignment is relative to the start of b, so address must be a multiple of 4 for the tables
    // to be word-aligned in guest memory.
    auto alignTo4 = [&] { b.resize(align(b.size(), 4), 0); };

    for (size_t n = 0; n < info.exports.size(); ++n) {
        const ExportLibrary& e = info.exports[n];
        const size_t at = entEntries[n];
        // An empty name leaves the word zero and unlisted, so it stays null after relocation.
        if (!e.name.empty()) pointer(at, addString(e.name));
        alignTo4();
        put16(b, at + 4, e.version);
        put16(b, at + 6, e.attr);
        // Four words, one variable and two functions pack to 0x00020104.
        put32(b, at + 8,
              uint32_t(e.entryWords) | uint32_t(e.variables.size()) << 8 |
                  uint32_t(e.functions.size()) << 16);
        pointer(at + 12, here());
        // All NIDs come first, then all addresses in the same order. With two functions and one
        // variable the NIDs lie at +0, +4 and +8 and their addresses at +12, +16 and +20.
        for (const NidAddress& f : e.functions) put32(b, b.size(), f.nid);
        for (const NidAddress& v : e.variables) put32(b, b.size(), v.nid);
        for (const NidAddress& f : e.functions) pointer(b.size(), f.address);
        for (const NidAddress& v : e.variables) pointer(b.size(), v.address);
    }
    for (size_t n = 0; n < info.imports.size(); ++n) {
        const ImportLibrary& i = info.imports[n];
        const size_t at = stubEntries[n];
        const uint8_t words = i.entryWords ? i.entryWords : (i.variables.empty() ? 5 : 6);
        pointer(at, addString(i.name));
        alignTo4();
        put16(b, at + 4, i.version);
        put16(b, at + 6, i.attr);
        put32(b, at + 8,
              uint32_t(words) | uint32_t(i.variables.size()) << 8 |
                  uint32_t(i.functionNids.size()) << 16);
        pointer(at + 12, here());
        for (uint32_t nid : i.functionNids) put32(b, b.size(), nid);
        pointer(at + 16, i.stubs);
        // A five-word entry has no slot at +20; writing there would overwrite what follows it.
        if (words >= 6) {
            pointer(at + 20, here());
            // Imported variables are stored as address and NID pairs, not as two separate runs
            // like the exports.
            for (const NidAddress& v : i.variables) {
                pointer(b.size(), v.address);
                put32(b, b.size(), v.nid);
            }
        }
    }
    return t;
}

} // namespace psp_elf

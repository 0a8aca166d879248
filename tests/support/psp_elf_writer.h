// Writes PSP ELF and PRX files: the fixtures of the loader tests and the output of the guest
// program wrapper (tests/tools/make_prx.cpp). Builds on nothing but the standard library, so the
// wrapper can compile it in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace psp_elf {

constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kTypePrx = 0xFFA0;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtPspRelocations = 0x700000A0;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kShfExec = 4;

constexpr uint32_t kNidModuleStart = 0xD632ACDB;
constexpr uint32_t kNidModuleStop = 0xCEE8593C;
constexpr uint32_t kNidModuleInfo = 0xF01D73A7;
constexpr uint32_t kNidModuleStartThreadParameter = 0x0F7C276C;

struct ProgramHeader {
    uint32_t type = kPtLoad;
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t flags = 0;   // 1 executable, 2 writable, 4 readable
    uint32_t memSize = 0; // raised to data.size() when smaller
    std::vector<uint8_t> data;
};

// A section either describes bytes of a program header's data (program >= 0) or has its own.
struct Section {
    std::string name;
    uint32_t type = kShtProgbits;
    uint32_t flags = 0;
    uint32_t addr = 0;
    int program = -1;
    uint32_t programOffset = 0;
    uint32_t size = 0; // for program >= 0; otherwise data.size()
    std::vector<uint8_t> data;
};

struct Image {
    uint16_t type = kTypePrx;
    uint32_t entry = 0;
    std::vector<ProgramHeader> programs;
    std::vector<Section> sections; // a null section and .shstrtab are added around them
    bool sectionHeaders = true;
};

// Header, program headers, their data (16-byte aligned), then the section headers.
std::vector<uint8_t> write(const Image& image);

// File offset of program header `index`'s data in what write() produces.
uint32_t programDataOffset(const Image& image, size_t index);

struct Relocation {
    uint32_t offset;     // within segment `segment`
    uint8_t type;        // 1 16-bit, 2 32-bit, 4 26-bit jump, 5 HI16, 6 LO16
    uint8_t segment;     // PT_LOAD index holding the word
    uint8_t baseSegment; // PT_LOAD index whose address is added
};
std::vector<uint8_t> relocationBytes(const std::vector<Relocation>& relocations);

struct NidAddress {
    uint32_t nid;
    uint32_t address;
};

struct ImportLibrary {
    std::string name;
    uint16_t version = 0x4001;
    uint16_t attr = 0x0009;
    uint32_t stubs = 0; // address of the first 8-byte stub; function k has stubs + 8k
    std::vector<uint32_t> functionNids;
    std::vector<NidAddress> variables;
    uint8_t entryWords = 0; // 0: 5, or 6 when there are variables
};

struct ExportLibrary {
    std::string name; // empty: the module's own library
    uint16_t version = 0x0000;
    uint16_t attr = 0x8000;
    std::vector<NidAddress> functions;
    std::vector<NidAddress> variables;
    uint8_t entryWords = 4;
};

struct ModuleInfo {
    std::string name;
    uint16_t attr = 0;
    uint16_t version = 0x0101;
    uint32_t gp = 0;
    std::vector<ImportLibrary> imports;
    std::vector<ExportLibrary> exports;
};

// The module info with its export and stub tables, NID tables and names, laid out at guest
// address `address`. `pointers` lists the offsets of the words that hold guest addresses, which a
// PRX relocates.
struct ModuleTables {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pointers;
    uint32_t entTop = 0, entEnd = 0, stubTop = 0, stubEnd = 0; // guest addresses
};
ModuleTables layoutModuleTables(const ModuleInfo& info, uint32_t address);

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
uint32_t get32(const std::vector<uint8_t>& bytes, size_t at);

} // namespace psp_elf

// A PSP module (fixed-address ELF or relocatable PRX) laid out at its guest addresses, with the
// module info, import stubs and export tables read from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PspSegment {
    uint32_t vaddr = 0;  // loaded address
    uint32_t fileSize = 0;
    uint32_t memSize = 0;
    uint32_t flags = 0;  // bit 0: executable
    std::vector<uint8_t> data;  // memSize bytes: the file bytes, then zeros
};

struct PspSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;  // loaded address
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A stretch of code: [start, end).
struct PspCodeRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct PspNidAddress {
    uint32_t nid = 0;
    uint32_t address = 0;
};

struct PspImportLibrary {
    std::string name;
    uint16_t version = 0;
    uint16_t attr = 0;
    std::vector<PspNidAddress> functions;  // address: the function's stub
    std::vector<PspNidAddress> variables;  // address: from the variable table
};

struct PspExportLibrary {
    std::string name;  // empty for the module's own unnamed library
    std::vector<PspNidAddress> functions;
    std::vector<PspNidAddress> variables;
};

// A pointer found while relocating. Data: `address` is the loaded address of a relocated word
// and `value` its new contents. Code: `address` is the loaded address of a HI16 instruction and
// `value` the full address that it forms with its LO16 partner.
struct PspRelocation {
    uint32_t address = 0;
    uint32_t value = 0;
    bool isData = false;
};

struct PspModule {
    std::string name;       // at most 28 characters
    uint32_t base = 0;      // load address of a PRX, 0 for a fixed-address ELF
    uint32_t entry = 0;     // base + ELF entry point
    uint32_t gp = 0;
    // The code: every executable section except the import stubs (.init, .text, .fini, ...),
    // ascending, adjacent sections merged; without such sections the executable segments.
    // textStart and textEnd span them all; the gaps between ranges are not code.
    uint32_t textStart = 0;
    uint32_t textEnd = 0;   // exclusive
    std::vector<PspCodeRange> codeRanges;
    uint32_t highAddress = 0;  // highest vaddr + memSize over all segments
    std::vector<PspSegment> segments;  // the PT_LOAD segments in header order
    std::vector<PspSection> sections;
    std::vector<PspImportLibrary> imports;
    std::vector<PspExportLibrary> exports;
    uint32_t moduleStart = 0;
    uint32_t moduleStop = 0;
    bool isPrx = false;
    std::vector<PspRelocation> relocations;

    // The little-endian word of the first segment holding all four bytes; 0 when none does.
    uint32_t read32(uint32_t address) const;
    // Bytes up to the first NUL, the first unmapped byte or 256 bytes, whichever comes first.
    std::string readString(uint32_t address) const;
};

// The most guest memory a module may occupy: all of user RAM (0x08000000-0x09FFFFFF).
constexpr uint32_t kPspModuleMaxBytes = 32u << 20;

// Loads `elf` into `module` (a fresh record); a PRX is relocated to `loadAddress`. On failure
// returns false with a short text in `error`: "not an ELF", "bad program header", "segment
// outside file", "type-B relocations not supported yet", "bad relocation table", "module info
// not found", "bad import table" or "bad export table".
bool loadPspModule(const std::vector<uint8_t>& elf, uint32_t loadAddress, PspModule& module,
                   std::string* error = nullptr);

// A PSP module (fixed-address ELF or relocatable PRX) laid out at its guest addresses, with the
// module info, import stubs and export tables read from it.
#pragma once

#include "recompiler/int_types.h"

#include <string>
#include <vector>

struct PspSegment {
    u32 vaddr = 0; // loaded address
    u32 fileSize = 0;
    u32 memSize = 0;
    u32 flags = 0;        // bit 0: executable
    std::vector<u8> data; // memSize bytes: the file bytes, then zeros
};

struct PspSection {
    std::string name;
    u32 type = 0;
    u32 flags = 0;
    u32 addr = 0; // loaded address
    u32 offset = 0;
    u32 size = 0;
};

// A stretch of code: [start, end).
struct PspCodeRange {
    u32 start = 0;
    u32 end = 0;
};

struct PspNidAddress {
    u32 nid = 0;
    u32 address = 0;
};

struct PspImportLibrary {
    std::string name;
    u16 version = 0;
    u16 attr = 0;
    std::vector<PspNidAddress> functions; // address: the function's stub
    std::vector<PspNidAddress> variables; // address: from the variable table
};

struct PspExportLibrary {
    std::string name; // empty for the module's own unnamed library
    std::vector<PspNidAddress> functions;
    std::vector<PspNidAddress> variables;
};

// A pointer found while relocating. Data: `address` is the loaded address of a relocated word
// and `value` its new contents. Code: `address` is the loaded address of a HI16 instruction and
// `value` the full address that it forms with its LO16 partner.
struct PspRelocation {
    u32 address = 0;
    u32 value = 0;
    bool isData = false;
};

struct PspModule {
    std::string name; // at most 28 characters
    u32 base = 0;     // load address of a PRX, 0 for a fixed-address ELF
    u32 entry = 0;    // base + ELF entry point
    u32 gp = 0;
    // The code: every executable section except the import stubs (.init, .text, .fini, ...),
    // ascending, adjacent sections merged; without such sections the executable segments.
    // textStart and textEnd span them all; the gaps between ranges are not code.
    u32 textStart = 0;
    u32 textEnd = 0; // exclusive
    std::vector<PspCodeRange> codeRanges;
    u32 highAddress = 0;              // highest vaddr + memSize over all segments
    std::vector<PspSegment> segments; // the PT_LOAD segments in header order
    std::vector<PspSection> sections;
    std::vector<PspImportLibrary> imports;
    std::vector<PspExportLibrary> exports;
    u32 moduleStart = 0;
    u32 moduleStop = 0;
    bool isPrx = false;
    std::vector<PspRelocation> relocations;

    // The little-endian word of the first segment holding all four bytes; 0 when none does.
    u32 read32(u32 address) const;
    // Bytes up to the first NUL, the first unmapped byte or 256 bytes, whichever comes first.
    std::string readString(u32 address) const;
};

// The most guest memory a module may occupy: all of user RAM (0x08000000-0x09FFFFFF).
constexpr u32 kPspModuleMaxBytes = 32u << 20;

// Loads `elf` into `module` (a fresh record); a PRX is relocated to `loadAddress`. On failure
// returns false with a short text in `error`: "not an ELF", "bad program header", "segment
// outside file", "type-B relocations not supported yet", "bad relocation table", "module info
// not found", "bad import table" or "bad export table".
bool loadPspModule(const std::vector<u8>& elf, u32 loadAddress, PspModule& module,
                   std::string* error = nullptr);

// The symbol table of a linked ELF32 (little-endian), for tests that compare what the recompiler
// finds in a guest program with what its compiler and linker say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0;     // 0 NOTYPE, 1 OBJECT, 2 FUNC, 3 SECTION, 4 FILE
    uint16_t section = 0; // index into ElfSymbols::sections
};

struct ElfSectionRange {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
};

struct ElfSymbols {
    std::vector<ElfSymbol> symbols;
    std::vector<ElfSectionRange> sections;

    // The first symbol of that name, or null.
    const ElfSymbol* find(const std::string& name) const;
    // Address of the named symbol; fails the current test when there is none.
    uint32_t address(const std::string& name) const;
    const ElfSectionRange* section(const std::string& name) const;
};

// False with a short text when the file is not an ELF32 with a symbol table.
bool readElfSymbols(const std::vector<uint8_t>& elf, ElfSymbols& out, std::string* error = nullptr);

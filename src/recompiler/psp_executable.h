// The check that a module file from the disc is a plain PSP executable, before anything reads it.
#pragma once

#include "recompiler/int_types.h"

#include <vector>

enum class ExeStatus {
    Ok = 0, // never produced by extractElf
    NotEncrypted = 1,
    Encrypted = 2,
    NotPspExecutable = 3,
};

// Strips an optional "~SCE" header and yields the plain ELF in `elf`. Encrypted ("~PSP")
// executables are refused, never decrypted.
ExeStatus extractElf(const std::vector<u8>& file, std::vector<u8>& elf);

// The fixed text of a status; "?" for values outside the enumeration.
const char* exeStatusText(ExeStatus status);

// One Allegrex instruction word as assembler text, for the comments of annotated translations.
// Pure function of its arguments; callable from any thread.
#pragma once

#include "recompiler/int_types.h"

#include <string>

namespace kt2l {

// pc is the word's own address (branch and jump targets are printed as absolute addresses).
// Words the translator does not know, VFPU words included, print as raw data. At most 95
// characters.
std::string disassemble(u32 pc, u32 word);

} // namespace kt2l

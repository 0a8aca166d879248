#pragma once
// Calls one library row by library name and NID, with its arguments in a0 to a3 and t0 to t3,
// the way psp_hle_call would reach its handler.

#include <gtest/gtest.h>

#include <initializer_list>

#include "psp_recomp.h"
#include "runtime/core/hle.h"

namespace kt2test {

inline u32 callRow(PspContext* c, const char* library, u32 nid,
                   std::initializer_list<u32> args = {}) {
    const kt2rt::HleFunction* row = kt2rt::findHleFunction(library, nid);
    EXPECT_NE(row, nullptr) << library << " " << std::hex << nid;
    if (!row) return 0xDEADDEAD;
    int reg = 4;
    for (u32 a : args) c->r[reg++] = a;
    c->r[2] = 0xDEADDEAD;
    row->handler(c);
    return c->r[2];
}

} // namespace kt2test

#pragma once
// Save icons for the dialog tests: a solid-colour PNG of any size, encoded in memory.

#include <memory>
#include <vector>

#include "psp_recomp.h"
#include "support/stored_png.h"

namespace kt2test {

inline std::shared_ptr<const std::vector<u8>> solidIconPng(int width, int height, u32 rgba) {
    return std::make_shared<const std::vector<u8>>(kt3test::solidPng(width, height, rgba));
}

} // namespace kt2test

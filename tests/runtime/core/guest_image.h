#pragma once
// A synthetic game image for the runtime tests: host C functions stand in for recompiled guest
// functions, and the tables are filled by the test.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kt2_runtime.h"
#include "psp_recomp.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "support/child_process.h"

namespace kt2test {

struct GuestImage {
    std::vector<PspFuncEntry> funcs;
    std::vector<PspImportEntry> imports;
    u8* mem = nullptr;
    Kt2GameImage image{};

    // A registered image that went out of scope would leave the runtime a dangling pointer.
    ~GuestImage() {
        if (kt2rt::gameImage() == &image) kt2rt::buildFunctionTable(nullptr);
    }

    // Registers the image and builds the function table from the rows given so far.
    Kt2GameImage* install() {
        image.abiVersion = KT2_RUNTIME_ABI;
        image.mem = &mem;
        image.funcs = funcs.data();
        image.funcCount = static_cast<u32>(funcs.size());
        image.imports = imports.data();
        image.importCount = static_cast<u32>(imports.size());
        kt2rt::buildFunctionTable(&image);
        return &image;
    }
};

// Guest memory for tests that touch it; reserving again keeps the same block.
inline void requireGuestMemory() { ASSERT_TRUE(kt2rt::reserveGuestMemory()); }

// Number of times needle occurs in text.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs body in a child process that must stop through the fatal path with message.
inline void expectFatal(const std::function<void()>& body, const std::string& message) {
    kt3test::ChildResult child = kt3test::runInChild([&] {
        kt3test::setEnvironment("CI", "1"); // no message box that nobody would close
        body();
    });
    EXPECT_TRUE(child.exited) << child.standardError;
    EXPECT_EQ(child.exitCode, 1) << child.standardError;
    EXPECT_NE(child.standardError.find(" E FATAL    " + message + "\n"), std::string::npos)
        << "expected: " << message << "\nstderr: " << child.standardError;
}

} // namespace kt2test

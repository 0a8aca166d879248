// libkt3runtime.so as a game sees it: a C program built like generated code links against it
// and reaches its entry points, and nothing but those entry points leaves the library.
// Not built for Windows: it compiles and links with the host's gcc and reads the library's
// exports with nm, Linux tools the Windows build does not have (scripts/test-windows links the
// demo game against kt3runtime.lib instead).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/c_compiler.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#ifdef KT3_RUNTIME_LIBRARY

namespace {

namespace fs = std::filesystem;

const char kProgram[] = R"(#include "psp_recomp.h"
#include <stdio.h>
#include <string.h>

u8* psp_mem;

int main(int argc, char** argv) {
    PspContext c;
    memset(&c, 0, sizeof c);
    const char* what = argc > 1 ? argv[1] : "";
    if (psp_mfic(&c) != 1) return 10;
    psp_mtic(&c, 0);
    if (psp_mfic(&c) != 0) return 11;
    psp_syscall(&c, 0x08804000u, 0x2015u);
    psp_break(&c, 0x08804004u, 7u);
    psp_unhandled(&c, 0x08804008u, 0x70000000u);
    psp_hook(&c, 0x08804010u);
    c.r[31] = 0x08804020u;
    if (strcmp(what, "call") == 0) psp_call_indirect(&c, 0x08804100u);
    if (strcmp(what, "jump") == 0) psp_jump_indirect(&c, 0x08804200u);
    if (strcmp(what, "hle") == 0) psp_hle_call(&c, 0u);
    puts("entry points reached");
    return 0;
}
)";

// The entry points of the generated-code contract; the library may export these and no others.
const std::set<std::string> kContract = {
    "kt2_run",     "psp_hle_call", "psp_call_indirect", "psp_jump_indirect",
    "psp_syscall", "psp_break",    "psp_unhandled",     "psp_vfpu",
    "psp_mfic",    "psp_mtic",     "psp_hook",
};

const CCompiler* gcc() {
    static const std::vector<CCompiler> compilers = hostCCompilers();
    auto it = std::find_if(compilers.begin(), compilers.end(),
                           [](const CCompiler& cc) { return cc.name == "gcc"; });
    return it == compilers.end() ? nullptr : &*it;
}

TEST(RuntimeLibrary, ExportsOnlyTheContractsEntryPoints) {
    fs::path dir = testWorkDir();
    CommandResult nm = runCommand({"nm", "-D", "--defined-only", KT3_RUNTIME_LIBRARY}, dir);
    ASSERT_TRUE(nm.ok) << nm.output;
    std::set<std::string> exported;
    std::istringstream lines(nm.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) exported.insert(name);
    for (const std::string& symbol : exported) {
        EXPECT_TRUE(kContract.count(symbol)) << symbol << " leaks out of the library";
    }
    for (const char* symbol :
         {"psp_hle_call", "psp_call_indirect", "psp_jump_indirect", "psp_syscall", "psp_break",
          "psp_unhandled", "psp_vfpu", "psp_mfic", "psp_mtic", "psp_hook"}) {
        EXPECT_TRUE(exported.count(symbol)) << symbol << " is not exported";
    }
}

TEST(RuntimeLibrary, AGeneratedStyleProgramLinksAndReachesTheEntryPoints) {
    const CCompiler* cc = gcc();
    if (!cc) GTEST_SKIP() << "no gcc on PATH";
    fs::path dir = testWorkDir();
    kt3test::writeFileBytes(dir / "game.c", kProgram);
    fs::path library = KT3_RUNTIME_LIBRARY;
    std::vector<std::string> link = strictCCommand(*cc);
    // The library of a sanitised build needs the sanitiser runtime in the program too.
    if (KT3_SANITIZED) link.push_back("-fsanitize=address,undefined");
    for (std::string arg : {(dir / "game.c").string(), std::string("-o"), (dir / "game").string(),
                            library.string(), "-Wl,-rpath," + library.parent_path().string()}) {
        link.push_back(arg);
    }
    CommandResult built = runCommand(link, dir);
    ASSERT_TRUE(built.ok) << built.output;

    kt3test::setEnvironment("CI", "1"); // a fatal error must not wait for a message box
    std::string game = (dir / "game").string();
    CommandResult run = runCommand({game}, dir);
    EXPECT_TRUE(run.ok) << run.output;
    EXPECT_NE(run.output.find("entry points reached"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" W CPU      raw syscall 0x2015 at 08804000 ignored"),
              std::string::npos)
        << run.output;

    struct Case {
        const char* what;
        const char* fatal;
    };
    const Case cases[] = {
        {"call", "Indirect call to 0x08804100 has no recompiled function (from pc~0x08804018)"},
        {"jump", "Indirect jump to 0x08804200 has no recompiled function"},
        {"hle", "Library call through import 0, but the game has 0 imports (ra=08804020)"},
    };
    for (const Case& c : cases) {
        CommandResult stopped = runCommand({game, c.what}, dir);
        EXPECT_FALSE(stopped.ok) << c.what;
        EXPECT_NE(stopped.output.find(std::string(" E FATAL    ") + c.fatal), std::string::npos)
            << c.what << ": " << stopped.output;
        EXPECT_EQ(stopped.output.find("entry points reached"), std::string::npos) << c.what;
    }
}

} // namespace

#endif

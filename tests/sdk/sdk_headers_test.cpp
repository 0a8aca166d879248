// The SDK headers as the player's compiler sees them: strict C11 with gcc and clang, the game's
// main.c and tables linked against them, and the memory macros checked in the generated code.
#include "kt2_runtime.h"
#include "psp_recomp.h"
#include "recompiler/recompile_disc.h"
#include "support/c_compiler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The game's entry point exactly as the front end writes it.
const char* const kMainC = kt2l::kMainSource;

// Shared by tables.c and the runtime stub, which both need the two function prototypes. It pulls
// in psp_recomp.h for PspContext, so a source that includes it gets the SDK types as well.
const char* const kFuncsH = "/* funcs.h */\n"
                            "#pragma once\n"
                            "#include \"psp_recomp.h\"\n"
                            "void f_08804000(PspContext* c);\n"
                            "void f_08900000(PspContext* c);\n";

// tables.c in the brace forms the writer uses.
const char* const kTablesC = "#include \"funcs.h\"\n"
                             "const PspFuncEntry psp_func_table[] = {\n"
                             "    {0x08804000u, 0x40u, f_08804000},\n"
                             "    {0x08900000u, 0x8u, f_08900000},\n"
                             "};\n"
                             "const u32 psp_func_table_count = 2;\n"
                             "const PspImportEntry psp_import_table[] = {\n"
                             "    {\"IoFileMgrForUser\", 0x109f50bcu, 0x08900000u},\n"
                             "    {0, 0, 0},\n"
                             "};\n"
                             "const u32 psp_import_table_count = 1;\n"
                             "const PspModuleEntry psp_module_table[] = {\n"
                             "    {\"EBOOT\", \"PSP_GAME/SYSDIR/EBOOT.OLD\", 0x08804000u, "
                             "\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"},\n"
                             "};\n"
                             "const u32 psp_module_table_count = 1;\n";

// Stands in for the runtime: checks what main.c handed over and writes the memory base back.
const char* const kRuntimeStubC =
    "#include \"funcs.h\"\n"
    "#include \"kt2_runtime.h\"\n"
    "#include <string.h>\n"
    "void f_08804000(PspContext* c) { (void)c; }\n"
    "void f_08900000(PspContext* c) { (void)c; }\n"
    "int kt2_run(Kt2GameImage* image, int argc, char** argv) {\n"
    "    static u8 block[16];\n"
    "    if (image->abiVersion != 1 || image->funcCount != 2 || image->funcs[0].fn != f_08804000\n"
    "        || image->funcs[1].addr != 0x08900000u || image->funcs[1].size != 8\n"
    "        || image->importCount != 1 || strcmp(image->imports[0].module, \"IoFileMgrForUser\")\n"
    "        || image->imports[0].nid != 0x109f50bcu || image->imports[1].module != 0\n"
    "        || image->imports[1].stub != 0 || image->moduleCount != 1\n"
    "        || image->modules[0].loadAddr != 0x08804000u\n"
    "        || strcmp(image->modules[0].path, \"PSP_GAME/SYSDIR/EBOOT.OLD\")\n"
    "        || strlen(image->modules[0].sha1) != 40 || argc != 2 || strcmp(argv[1], \"x\"))\n"
    "        return 1;\n"
    "    *image->mem = block;\n"
    "    return psp_mem == block ? 0 : 1;\n"
    "}\n";

// For each compiler found, the headers first pass a syntax check, then main.c, the tables and the
// stub are built into one program and run. The stub's kt2_run returns 0 only when every image
// field it looks at matches kTablesC and psp_mem follows a write through image->mem, so the tables
// and the stub's conditions have to be changed together.
TEST(SdkHeaders, CompileAsStrictC11AndCarryMainC) {
    // Pins the length of the generated main.c in bytes, without the final NUL. A deliberate change
    // to that text needs a new number here.
    EXPECT_EQ(std::string(kMainC).size(), 519u);
    std::vector<CCompiler> compilers = hostCCompilers();
    // A machine without a C compiler skips the test and does not fail it.
    if (compilers.empty()) GTEST_SKIP() << "no gcc or clang on PATH";
    fs::path dir = testWorkDir();
    kt3test::writeFileBytes(dir / "funcs.h", kFuncsH);
    kt3test::writeFileBytes(dir / "main.c", kMainC);
    kt3test::writeFileBytes(dir / "tables.c", kTablesC);
    kt3test::writeFileBytes(dir / "runtime_stub.c", kRuntimeStubC);
    // Puts kt2_runtime.h first and then includes it again, which shows that it compiles without
    // psp_recomp.h ahead of it and survives being included twice. The stub does not cover this, as
    // its funcs.h brings in psp_recomp.h first.
    kt3test::writeFileBytes(dir / "reversed.c",
                            "#include \"kt2_runtime.h\"\n#include \"psp_recomp.h\"\n"
                            "#include \"kt2_runtime.h\"\n");
    for (const CCompiler& cc : compilers) {
        SCOPED_TRACE(cc.name);
        std::vector<std::string> check = strictCCommand(cc);
        // Syntax only, because reversed.c has no main and could not be linked.
        check.insert(check.end(), {"-fsyntax-only", (dir / "reversed.c").string()});
        CommandResult build = runCommand(check, dir);
        EXPECT_TRUE(build.ok) << build.output;

        // Named after the compiler, so that one compiler's program is not mistaken for the
        // other's.
        fs::path exe = dir / ("game_" + cc.name);
        std::vector<std::string> link = strictCCommand(cc);
        for (const char* file : {"main.c", "tables.c", "runtime_stub.c"})
            link.push_back((dir / file).string());
        link.insert(link.end(), {"-I" + dir.string(), "-o", exe.string()});
        build = runCommand(link, dir);
        // Fatal, unlike the syntax check above, since without a program there is nothing to run.
        ASSERT_TRUE(build.ok) << build.output;
        // The x becomes argv[1] and makes argc 2, both of which the stub checks.
        CommandResult run = runCommand({exe.string(), "x"}, dir);
        EXPECT_TRUE(run.ok) << run.output;
    }
}

// Every memory macro must stay one host access (two for the read-modify-write SWL and SWR):
// a byte-by-byte or call-based form would slow down every recompiled load and store.
TEST(SdkHeaders, MemoryMacrosCompileToOneAccess) {
    std::vector<CCompiler> compilers = hostCCompilers();
    if (compilers.empty()) GTEST_SKIP() << "no gcc or clang on PATH";
    // Keyed by the function names in mem.c. The partial stores count two because they read the
    // word, merge the new bytes into it and write it back; the partial loads get the old register
    // value as an argument and only read.
    const std::map<std::string, int> expected = {
        {"t_lb", 1}, {"t_lbu", 1}, {"t_lh", 1},  {"t_lhu", 1}, {"t_lw", 1},  {"t_sb", 1},
        {"t_sh", 1}, {"t_sw", 1},  {"t_lwl", 1}, {"t_lwr", 1}, {"t_swl", 2}, {"t_swr", 2},
    };
    fs::path dir = testWorkDir();
    // One small function per macro. The arguments arrive in registers and the result leaves in
    // one, so at -O2 no stack access is expected to add to the counts.
    kt3test::writeFileBytes(dir / "mem.c", "#include \"psp_recomp.h\"\n"
                                           "u32 t_lb(u32 a) { return LB(a); }\n"
                                           "u32 t_lbu(u32 a) { return LBU(a); }\n"
                                           "u32 t_lh(u32 a) { return LH(a); }\n"
                                           "u32 t_lhu(u32 a) { return LHU(a); }\n"
                                           "u32 t_lw(u32 a) { return LW(a); }\n"
                                           "void t_sb(u32 a, u32 v) { SB(a, v); }\n"
                                           "void t_sh(u32 a, u32 v) { SH(a, v); }\n"
                                           "void t_sw(u32 a, u32 v) { SW(a, v); }\n"
                                           "u32 t_lwl(u32 a, u32 old) { return LWL(a, old); }\n"
                                           "u32 t_lwr(u32 a, u32 old) { return LWR(a, old); }\n"
                                           "void t_swl(u32 a, u32 v) { SWL(a, v); }\n"
                                           "void t_swr(u32 a, u32 v) { SWR(a, v); }\n");
    for (const CCompiler& cc : compilers) {
        SCOPED_TRACE(cc.name);
        // One listing per compiler, kept on disk so that it can be printed if a count is wrong.
        fs::path asmFile = dir / ("mem_" + cc.name + ".s");
        // The game's own compile flags, without position independence so that the load of
        // psp_mem is one rip-relative instruction naming it.
        CommandResult build = runCommand({cc.path.string(), "-std=gnu11", "-O2", "-w",
                                          "-fno-strict-aliasing", "-fwrapv", "-ffp-contract=off",
                                          "-fno-pic", "-fno-asynchronous-unwind-tables", "-S",
                                          "-I" + (fs::path(KT3_SOURCE_DIR) / "sdk").string(),
                                          (dir / "mem.c").string(), "-o", asmFile.string()},
                                         dir);
        // Without a listing the scan below would have nothing to count, so this ends the test.
        ASSERT_TRUE(build.ok) << build.output;
        std::map<std::string, int> accesses;
        // The label seen last; each instruction is booked to this function until the next label.
        std::string function;
        std::stringstream lines(kt3test::readFileBytes(asmFile));
        for (std::string line; std::getline(lines, line);) {
            // A label that begins in the first column with a letter or an underscore opens a new
            // function. Local labels such as .L3 begin with a dot, so they fail this test and
            // leave the current function in place.
            size_t colon = line.find(':');
            if (!line.empty() &&
                (std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_') &&
                colon != std::string::npos) {
                function = line.substr(0, colon);
                // Naming the key is enough to create its entry with a count of 0.
                accesses[function];
                continue;
            }
            // Instructions start with a tab. A tab followed by a dot is an assembler directive,
            // and lines without a tab, local labels among them, are passed over too.
            if (line.size() < 2 || line[0] != '\t' || line[1] == '.') continue;
            // An operand in parentheses is a memory access unless the instruction is lea or
            // the access fetches psp_mem itself.
            bool memory = line.find('(') != std::string::npos &&
                          line.find("psp_mem") == std::string::npos &&
                          line.compare(1, 3, "lea") != 0;
            // A load written as movl (%rax,%rdi), %eax adds one, while movq psp_mem(%rip), %rax
            // adds nothing. What is counted is instructions with a memory operand, so a single
            // instruction that both read and wrote memory would add one and not two.
            if (memory) ++accesses[function];
        }
        // A function missing from the listing reads as 0 here and fails, because no expected count
        // is 0.
        for (const auto& [name, count] : expected) EXPECT_EQ(accesses[name], count) << name;
        // Adds the full listing to the output. HasFailure covers the whole test so far, so after
        // one compiler has failed the next one's listing is printed as well.
        if (HasFailure()) ADD_FAILURE() << kt3test::readFileBytes(asmFile);
    }
}

} // namespace

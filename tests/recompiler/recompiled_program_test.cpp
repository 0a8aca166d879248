// What the translation means: a C program built for the guest as a PRX on a test disc,
// recompiled with recompileDisc, compiled with gcc beside a small stand-in for the runtime
// (tests/recompiler/meaning/harness.c) and run, prints exactly what the same program prints
// compiled natively for the host; and guest programs whose answers are known print them.
#include "recompiler/recompile_disc.h"

#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"
#include "support/c_compiler.h"
#include "support/test_disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kt3test;

const fs::path kSource = KT3_SOURCE_DIR;

void putWord(std::ofstream& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

// The module as the runtime would lay it out in guest memory, in the harness's format.
void writeMemoryImage(const std::vector<uint8_t>& prx, const fs::path& path) {
    std::vector<uint8_t> elf;
    ASSERT_EQ(extractElf(prx, elf), ExeStatus::NotEncrypted);
    PspModule m;
    std::string error;
    ASSERT_TRUE(loadPspModule(elf, 0x08804000, m, &error)) << error;
    std::ofstream out(path, std::ios::binary);
    putWord(out, m.entry);
    putWord(out, m.gp);
    for (const PspSegment& s : m.segments) {
        putWord(out, s.vaddr);
        putWord(out, uint32_t(s.data.size()));
        out.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
}

const CCompiler* findGcc() {
    static const std::vector<CCompiler> compilers = hostCCompilers();
    auto gcc = std::find_if(compilers.begin(), compilers.end(),
                            [](const CCompiler& c) { return c.name == "gcc"; });
    return gcc == compilers.end() ? nullptr : &*gcc;
}

// The guest program on a test disc, recompiled, compiled with gcc beside the harness and run in
// dir: what it prints.
void runRecompiled(const std::string& program, const fs::path& dir, CommandResult& actual) {
    const CCompiler* gcc = findGcc();
    ASSERT_NE(gcc, nullptr) << "gcc is needed";
    const std::vector<uint8_t> prx = readGuestProgram(program);
    ASSERT_FALSE(prx.empty());
    writeTestDisc(dir / "disc.iso", prx);
    kt2l::RecompileResult r = kt2l::recompileDisc(dir / "disc.iso", dir / "src", {});
    ASSERT_TRUE(r.ok) << r.error;
    writeMemoryImage(prx, dir / "memory.bin");

    // The flags of the launcher's compile stage.
    std::vector<std::string> build = {gcc->path.string(),
                                      "-std=gnu11",
                                      "-O2",
                                      "-w",
                                      "-fno-strict-aliasing",
                                      "-fwrapv",
                                      "-ffp-contract=off",
                                      "-I" + (kSource / "sdk").string()};
    for (const kt2l::GeneratedFile& file : r.files) build.push_back(file.path.string());
    build.insert(build.end(), {(kSource / "tests/recompiler/meaning/harness.c").string(), "-o",
                               (dir / "recompiled").string(), "-lm"});
    CommandResult built = runCommand(build, dir);
    ASSERT_TRUE(built.ok) << built.output;
    actual = runCommand({(dir / "recompiled").string(), (dir / "memory.bin").string()}, dir);
}

TEST(RecompiledProgram, PrintsWhatTheNativeBuildPrints) {
    const fs::path dir = testWorkDir();
    CommandResult actual;
    ASSERT_NO_FATAL_FAILURE(runRecompiled("meaning.prx", dir, actual));

    const fs::path programDir = kSource / "tests/guest/programs/meaning";
    CommandResult native = runCommand(
        {findGcc()->path.string(), "-std=gnu11", "-O2", (programDir / "program.c").string(),
         (kSource / "tests/recompiler/meaning/native_main.c").string(), "-o",
         (dir / "native").string()},
        dir);
    ASSERT_TRUE(native.ok) << native.output;

    CommandResult expected = runCommand({(dir / "native").string()}, dir);
    ASSERT_TRUE(expected.ok) << expected.output;
    EXPECT_TRUE(actual.ok) << actual.output;
    EXPECT_GT(std::count(expected.output.begin(), expected.output.end(), '\n'), 50);
    EXPECT_EQ(actual.output, expected.output);
}

// A caller that sets HI or LO and calls a function reading it before writing it (tests/guest/
// programs/hilo_calls) hands it the value it set, also through a function in between.
TEST(RecompiledProgram, HiAndLoReachTheFunctionsThatReadThemFirst) {
    CommandResult actual;
    ASSERT_NO_FATAL_FAILURE(runRecompiled("hilo_calls.prx", testWorkDir(), actual));
    EXPECT_TRUE(actual.ok) << actual.output;
    EXPECT_EQ(actual.output, "1249\n1321\nexit 0\n");
}

} // namespace

// The loader on modules made by the guest toolchain (tests/guest/loader, cmake/guest_programs.cmake).
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// The PRX is loaded here and compared with the fixed link, so that link has to use this same
// address.
constexpr uint32_t kLoad = 0x08804000;

// A file that cannot be opened records a test failure but still returns, with no bytes, so the
// caller carries on with an empty file.
std::vector<uint8_t> readGuestFile(const std::string& name) {
    std::ifstream in(std::string(KT3_GUEST_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. After a failed
// load the caller goes on with whatever the module holds, which is why tests assert list sizes
// before they index.
PspModule loadGuest(const std::string& name, uint32_t at = kLoad) {
    PspModule m;
    std::string error;
    EXPECT_TRUE(loadPspModule(readGuestFile(name), at, m, &error)) << name << ": " << error;
    return m;
}

// The pointer refers into m.sections, so m must outlive it and keep that list unchanged. The
// result is null when no section has the name, and the first match wins when several do.
const PspSection* section(const PspModule& m, const std::string& name) {
    for (const PspSection& s : m.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The same objects linked as a PRX and at the fixed address: relocating the PRX there must give
// the fixed image byte for byte.
TEST(PspModuleGuest, RelocatedPrxMatchesTheFixedLink) {
    const PspModule prx = loadGuest("loader_relocs.prx");
    const PspModule fixed = loadGuest("loader_relocs.fixed.elf");
    EXPECT_TRUE(prx.isPrx);
    EXPECT_FALSE(fixed.isPrx);
    ASSERT_EQ(prx.segments.size(), fixed.segments.size());
    for (size_t i = 0; i < prx.segments.size(); ++i) {
        EXPECT_EQ(prx.segments[i].vaddr, fixed.segments[i].vaddr) << i;
        EXPECT_EQ(prx.segments[i].memSize, fixed.segments[i].memSize) << i;
        EXPECT_EQ(prx.segments[i].flags, fixed.segments[i].flags) << i;
        // Comparing inside EXPECT_TRUE makes a mismatch print the segment number and not the whole
        // contents.
        EXPECT_TRUE(prx.segments[i].data == fixed.segments[i].data) << "segment " << i;
    }
    EXPECT_EQ(prx.entry, fixed.entry);
    EXPECT_EQ(prx.gp, fixed.gp);
    EXPECT_EQ(prx.textStart, fixed.textStart);
    EXPECT_EQ(prx.textEnd, fixed.textEnd);
    EXPECT_TRUE(fixed.relocations.empty());

    // The program covers what the oracle is for: pairs with and without carry, data words.
    bool carry = false, noCarry = false, data = false;
    // For a code record, value is the full address formed by an upper and a lower half. The lower
    // half is sign-extended when it is added, so with bit 0x8000 set the upper half must be one
    // higher: 0x0880D000 is formed as 0x08810000 - 0x3000.
    for (const PspRelocation& r : prx.relocations) {
        if (r.isData) data = true;
        else (r.value & 0x8000 ? carry : noCarry) = true;
    }
    // If the guest program lost one of these kinds, the comparison above could still pass without
    // exercising it, so the test insists on all three.
    EXPECT_TRUE(carry && noCarry && data);
    // And the 26-bit jumps: module_start calls dispatch, whose jal must have moved.
    const PspModule elsewhere = loadGuest("loader_relocs.prx", 0x08A00000);
    // Both modules come from the same file, so a difference can only come from the load address.
    EXPECT_NE(elsewhere.segments[0].data, prx.segments[0].data);
}

TEST(PspModuleGuest, ImportsAndExportsReadBackAsDeclared) {
    const PspModule m = loadGuest("loader_relocs.prx");
    EXPECT_EQ(m.name, "loader_relocs");
    EXPECT_NE(m.gp, 0u);
    const PspSection* stubs = section(m, ".sceStub.text");
    ASSERT_NE(stubs, nullptr);

    ASSERT_EQ(m.imports.size(), 2u);
    struct Expect {
        const char* library;
        std::vector<uint32_t> nids;
    } imports[] = {
        {"IoFileMgrForUser", {0x109F50BC, 0x810C4BC3}},
        {"LoadExecForUser", {0x05572A5F}},
    };
    // Stubs take 8 bytes each and run on across both libraries, so the three functions sit at +0,
    // +8 and +16.
    uint32_t stub = stubs->addr;
    for (size_t i = 0; i < std::size(imports); ++i) {
        const PspImportLibrary& lib = m.imports[i];
        EXPECT_EQ(lib.name, imports[i].library);
        EXPECT_EQ(lib.attr, 0x0009);
        ASSERT_EQ(lib.functions.size(), imports[i].nids.size());
        for (size_t k = 0; k < lib.functions.size(); ++k) {
            EXPECT_EQ(lib.functions[k].nid, imports[i].nids[k]);
            EXPECT_EQ(lib.functions[k].address, stub);
            EXPECT_EQ(m.read32(stub), 0x03E00008u); // jr ra
            stub += 8;
        }
        EXPECT_TRUE(lib.variables.empty());
    }
    // The walk ends at +24, which must be exactly the end of the section; a larger section would
    // mean stubs that no import accounts for.
    EXPECT_EQ(stub, stubs->addr + stubs->size);

    ASSERT_EQ(m.exports.size(), 2u);
    const PspExportLibrary& own = m.exports[0];
    EXPECT_EQ(own.name, "");
    ASSERT_EQ(own.functions.size(), 2u);
    EXPECT_EQ(own.functions[0].nid, 0xD632ACDBu);
    EXPECT_EQ(own.functions[0].address, m.entry);
    EXPECT_EQ(m.moduleStart, m.entry);
    EXPECT_EQ(own.functions[1].nid, 0xCEE8593Cu);
    EXPECT_EQ(m.moduleStop, own.functions[1].address);
    EXPECT_NE(m.moduleStop, 0u);
    ASSERT_EQ(own.variables.size(), 2u);
    EXPECT_EQ(own.variables[0].nid, 0xF01D73A7u);
    EXPECT_EQ(own.variables[0].address, section(m, ".rodata.sceModuleInfo")->addr);
    EXPECT_EQ(own.variables[1].nid, 0x0F7C276Cu);
    // Reading through the exported address checks two things at once: that the address was
    // relocated and that the initialised words behind it were loaded.
    const uint32_t parameter = own.variables[1].address;
    EXPECT_EQ(m.read32(parameter), 3u);
    EXPECT_EQ(m.read32(parameter + 4), 0x20u);
    EXPECT_EQ(m.read32(parameter + 8), 0x40000u);
    EXPECT_EQ(m.read32(parameter + 12), 0x80000000u);

    const PspExportLibrary& lib = m.exports[1];
    EXPECT_EQ(lib.name, "LoaderTestLib");
    ASSERT_EQ(lib.functions.size(), 1u);
    EXPECT_EQ(lib.functions[0].nid, 0x11223344u);
    EXPECT_GE(lib.functions[0].address, m.textStart);
    EXPECT_LT(lib.functions[0].address, m.textEnd);
    ASSERT_EQ(lib.variables.size(), 1u);
    EXPECT_EQ(lib.variables[0].nid, 0x55667788u);
    EXPECT_EQ(m.read32(lib.variables[0].address), 3u); // counter's initial value
}

TEST(PspModuleGuest, FileVariants) {
    const std::vector<uint8_t> prx = readGuestFile("loader_relocs.prx");
    std::vector<uint8_t> elf;
    EXPECT_EQ(extractElf(readGuestFile("loader_relocs.sce.prx"), elf), ExeStatus::NotEncrypted);
    EXPECT_EQ(elf, prx);
    EXPECT_EQ(extractElf(readGuestFile("loader_relocs.psp.prx"), elf), ExeStatus::Encrypted);

    const PspModule withSections = loadGuest("loader_relocs.prx");
    const PspModule without = loadGuest("loader_relocs.nosections.prx");
    // With no section headers to go by, the loader has to find the module info another way and
    // still arrive at the same contents.
    EXPECT_TRUE(without.sections.empty());
    EXPECT_EQ(without.name, withSections.name);
    ASSERT_EQ(without.segments.size(), withSections.segments.size());
    for (size_t i = 0; i < without.segments.size(); ++i) {
        EXPECT_TRUE(without.segments[i].data == withSections.segments[i].data) << i;
    }
    ASSERT_EQ(without.imports.size(), withSections.imports.size());
    ASSERT_EQ(without.exports.size(), withSections.exports.size());
    EXPECT_EQ(without.moduleStart, withSections.moduleStart);
}

} // namespace

namespace {

// A program of tests/guest/programs, built by convention.
TEST(PspModuleGuest, ConventionProgramLoads) {
    const PspModule m = loadGuest("minimal.prx");
    EXPECT_EQ(m.name, "minimal");
    ASSERT_EQ(m.imports.size(), 1u);
    EXPECT_EQ(m.imports[0].name, "LoadExecForUser");
    // module_start is at offset 0 of this module, so its address equals the load address.
    EXPECT_EQ(m.moduleStart, kLoad);
}

} // namespace

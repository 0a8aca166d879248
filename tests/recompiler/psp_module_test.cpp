/*
 * Builds PSP modules in memory and checks what loadPspModule makes of them: relocated segments,
 * relocation records, import and export lists, and an error text on refusal. makeFixture supplies
 * one good image; tests change that image or patch its serialised bytes, then load the result.
 * Code, data and relocations are program entries 0, 1 and 2, and later tests reach them by those
 * indexes. Relocation offsets and expected values follow from the code words, so a change to the
 * fixture's layout has to be carried through to them.
 */
#include "recompiler/psp_module.h"

#include "support/psp_elf_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace psp_elf;

constexpr uint32_t kLoad = 0x08804000;
// Equals the size of the fixture's code, 16 words of 4 bytes. The tables are appended straight
// after the code, so adding a word means moving this too.
constexpr uint32_t kTables = 0x40; // module info and tables, in segment 0
constexpr uint32_t kData = 0x1000; // segment 1

// Segment 0 holds code whose relocations cover every kind, then the module tables; segment 1
// holds two data pointers (one into each segment) and some bss.
struct Fixture {
    Image image;
    // The image holds only the serialised form of these records. A change here takes effect once
    // relocationBytes has written it into program entry 2 again.
    std::vector<Relocation> relocations;

    std::vector<uint8_t> bytes() const { return write(image); }
};

Fixture makeFixture(uint16_t type = kTypePrx) {
    Fixture f;
    std::vector<uint8_t> code;
    // clang-format off
    const uint32_t words[] = {
        0x3C040001,  // 0x00 lui a0, 0x0001        HI16
        0x24849000,  // 0x04 addiu a0, a0, -0x7000 LO16: the pair carries
        0x0C000010,  // 0x08 jal 0x40
        0x3C050000,  // 0x0C lui a1, 0             HI16
        0x3C060000,  // 0x10 lui a2, 0             HI16 sharing the next LO16
        0x24A50020,  // 0x14 addiu a1, a1, 0x20    LO16
        0x03E00008,  // 0x18 jr ra (module_start)
        0x00000000,  // 0x1C nop (module_stop)
        0x03E00008, 0, 0x03E00008, 0,  // 0x20, 0x28 IoFileMgrForUser stubs
        0x03E00008, 0, 0, 0,           // 0x30 SysMemUserForUser stub
    };
    // clang-format on
    for (uint32_t w : words) put32(code, code.size(), w);
    // Each record gives an offset, a type, the segment holding the word and the segment whose
    // address is added. Type 5 is HI16, 6 is LO16, 4 is the jal target and 2 is a whole word.
    // Order matters: the HI16 records at 0x0C and 0x10 both pair with the LO16 at 0x14 that
    // follows them. loadWithInfo relies on there being eight records here.
    f.relocations = {
        {0x00, 5, 0, 0}, {0x04, 6, 0, 0}, {0x08, 4, 0, 0}, {0x0C, 5, 0, 0},
        {0x10, 5, 0, 0}, {0x14, 6, 0, 0}, {0x00, 2, 1, 0}, {0x04, 2, 1, 1},
    };

    ModuleInfo info;
    info.name = "loader_test";
    info.gp = kData + 0x7FF0;
    info.imports.push_back(
        {"IoFileMgrForUser", 0x4001, 0x0009, 0x20, {0x109F50BC, 0x6A638D83}, {}, 0});
    info.imports.push_back(
        {"SysMemUserForUser", 0x4001, 0x0011, 0x30, {0xA291F107}, {{0x12345678, kData + 8}}, 0});
    info.exports.push_back(
        {"",
         0,
         0x8000,
         {{kNidModuleStart, 0x18}, {kNidModuleStop, 0x1C}},
         {{kNidModuleInfo, kTables}, {kNidModuleStartThreadParameter, kData + 8}},
         4});
    info.exports.push_back({"MyLib", 0x0101, 0x0001, {{0xAABBCCDD, 0x18}}, {}, 4});
    const ModuleTables tables = layoutModuleTables(info, kTables);
    code.insert(code.end(), tables.bytes.begin(), tables.bytes.end());
    // The pointers are offsets from the start of the tables, hence kTables + p. They are all
    // relative to segment 0, even those that point into segment 1: kData + 8 already counts from
    // the module's start, so adding kLoad gives the final address.
    for (uint32_t p : tables.pointers) f.relocations.push_back({kTables + p, 2, 0, 0});

    std::vector<uint8_t> data;
    put32(data, 0, 0x18); // -> segment 0 + 0x18
    put32(data, 4, 0x04); // -> segment 1 + 4
    f.image.type = type;
    f.image.entry = 0x18;
    f.image.programs.push_back({kPtLoad, 0, 0, 5, 0, code});
    f.image.programs.push_back({kPtLoad, kData, 0, 6, 0x20, data});
    f.image.programs.push_back({kPtPspRelocations, 0, 0, 0, 0, relocationBytes(f.relocations)});
    f.image.sections = {
        {".text", kShtProgbits, kShfAlloc | kShfExec, 0, 0, 0, kTables, {}},
        {".rodata.sceModuleInfo", kShtProgbits, kShfAlloc, kTables, 0, kTables, 52, {}},
        {".data", kShtProgbits, kShfAlloc, kData, 1, 0, 8, {}},
        {".bss", kShtNobits, kShfAlloc, kData + 8, 1, 8, 0x18, {}},
    };
    return f;
}

PspModule load(const std::vector<uint8_t>& bytes, uint32_t at = kLoad) {
    PspModule m;
    std::string error;
    EXPECT_TRUE(loadPspModule(bytes, at, m, &error)) << error;
    return m;
}

uint32_t word(const PspModule& m, uint32_t address) { return m.read32(address); }

TEST(PspModule, RelocatesAPrxToItsLoadAddress) {
    const PspModule m = load(makeFixture().bytes());
    EXPECT_TRUE(m.isPrx);
    EXPECT_EQ(m.base, kLoad);
    EXPECT_EQ(m.entry, kLoad + 0x18);
    ASSERT_EQ(m.segments.size(), 2u);
    EXPECT_EQ(m.segments[0].vaddr, kLoad);
    EXPECT_EQ(m.segments[0].flags, 5u);
    EXPECT_EQ(m.segments[1].vaddr, kLoad + kData);
    EXPECT_EQ(m.segments[1].fileSize, 8u);
    EXPECT_EQ(m.segments[1].memSize, 0x20u);
    // The loaded data covers the whole memory size: 8 bytes from the file and 0x18 of bss.
    EXPECT_EQ(m.segments[1].data.size(), 0x20u);
    EXPECT_EQ(m.highAddress, kLoad + kData + 0x20);
    EXPECT_EQ(m.textStart, kLoad);
    // With section headers the code range follows .text and stops before the tables, although they
    // share the executable segment.
    EXPECT_EQ(m.textEnd, kLoad + kTables);
    EXPECT_EQ(m.name, "loader_test");
    EXPECT_EQ(m.gp, kLoad + kData + 0x7FF0);

    // S is the load address 0x08804000. The first pair gives 0x10000 - 0x7000 + S = 0x0880D000;
    // its low half is negative as a signed 16-bit value, so the lui gets 0x0881. The jal stores a
    // word index in its low 26 bits: (0x40 + S) / 4 = 0x02201010.
    struct Expect {
        uint32_t offset, value;
        // clang-format off
    } words[] = {
        {0x00, 0x3C040881}, {0x04, 0x2484D000},  // S + 0x10000 - 0x7000: low half 0xD000 carries
        {0x08, 0x0E201010},                      // jal (0x40 + S)
        {0x0C, 0x3C050880}, {0x10, 0x3C060880}, {0x14, 0x24A54020},  // both HI16 pair, LO16 once
        {kData, kLoad + 0x18}, {kData + 4, kLoad + kData + 4},
    };
    // clang-format on
    for (const Expect& e : words) EXPECT_EQ(word(m, kLoad + e.offset), e.value) << e.offset;

    // The code records, then the data records (the tables' pointers follow).
    ASSERT_GE(m.relocations.size(), 5u);
    // A pair is recorded at its HI16 with the full address, so the two upper halves that share one
    // LO16 give two records with the same value. Neither the LO16 words nor the jal at 0x08 appear
    // among these five.
    struct Record {
        uint32_t address, value;
        bool isData;
    } records[] = {
        {kLoad, 0x0880D000, false},
        {kLoad + 0x0C, kLoad + 0x20, false},
        {kLoad + 0x10, kLoad + 0x20, false},
        {kLoad + kData, kLoad + 0x18, true},
        {kLoad + kData + 4, kLoad + kData + 4, true},
    };
    for (size_t i = 0; i < std::size(records); ++i) {
        EXPECT_EQ(m.relocations[i].address, records[i].address) << i;
        EXPECT_EQ(m.relocations[i].value, records[i].value) << i;
        EXPECT_EQ(m.relocations[i].isData, records[i].isData) << i;
    }
}

TEST(PspModule, FixedElfKeepsItsAddresses) {
    const Fixture f = makeFixture(kTypeExec);
    // load still passes kLoad; base 0 and the unchanged addresses below show that a fixed ELF
    // ignores it.
    const PspModule m = load(f.bytes());
    EXPECT_FALSE(m.isPrx);
    EXPECT_EQ(m.base, 0u);
    EXPECT_EQ(m.entry, 0x18u);
    EXPECT_EQ(m.segments[0].vaddr, 0u);
    EXPECT_EQ(m.segments[0].data, f.image.programs[0].data); // relocations not applied
    EXPECT_TRUE(m.relocations.empty());
    EXPECT_EQ(m.moduleStart, 0x18u);
}

TEST(PspModule, ReadsImportsAndExports) {
    const PspModule m = load(makeFixture().bytes());
    ASSERT_EQ(m.imports.size(), 2u);
    EXPECT_EQ(m.imports[0].name, "IoFileMgrForUser");
    EXPECT_EQ(m.imports[0].version, 0x4001);
    EXPECT_EQ(m.imports[0].attr, 0x0009);
    ASSERT_EQ(m.imports[0].functions.size(), 2u);
    EXPECT_EQ(m.imports[0].functions[0].nid, 0x109F50BCu);
    EXPECT_EQ(m.imports[0].functions[0].address, kLoad + 0x20);
    EXPECT_EQ(m.imports[0].functions[1].nid, 0x6A638D83u);
    // The import gives one stub address for the library, and function k is at that address + 8 *
    // k: 0x20, then 0x28.
    EXPECT_EQ(m.imports[0].functions[1].address, kLoad + 0x28);
    EXPECT_TRUE(m.imports[0].variables.empty());
    EXPECT_EQ(m.imports[1].name, "SysMemUserForUser");
    ASSERT_EQ(m.imports[1].variables.size(), 1u);
    EXPECT_EQ(m.imports[1].variables[0].nid, 0x12345678u);
    EXPECT_EQ(m.imports[1].variables[0].address, kLoad + kData + 8);

    ASSERT_EQ(m.exports.size(), 2u);
    EXPECT_EQ(m.exports[0].name, "");
    ASSERT_EQ(m.exports[0].functions.size(), 2u);
    ASSERT_EQ(m.exports[0].variables.size(), 2u);
    EXPECT_EQ(m.exports[0].variables[1].nid, kNidModuleStartThreadParameter);
    EXPECT_EQ(m.exports[0].variables[1].address, kLoad + kData + 8);
    EXPECT_EQ(m.moduleStart, kLoad + 0x18);
    EXPECT_EQ(m.moduleStop, kLoad + 0x1C);
    EXPECT_EQ(m.exports[1].name, "MyLib");
    ASSERT_EQ(m.exports[1].functions.size(), 1u);
    EXPECT_EQ(m.exports[1].functions[0].nid, 0xAABBCCDDu);
    EXPECT_EQ(m.exports[1].functions[0].address, kLoad + 0x18);
}

// Rewrites the module info's tables in a fixture and returns the loaded module.
PspModule loadWithInfo(const std::function<void(ModuleInfo&)>& change) {
    Fixture f = makeFixture();
    ModuleInfo info;
    info.name = "changed";
    info.imports.push_back({"A", 1, 2, 0x20, {1}, {}, 0});
    info.imports.push_back({"B", 1, 2, 0x28, {2}, {}, 0});
    info.exports.push_back({"", 0, 0, {{kNidModuleStop, 0x1C}}, {}, 4});
    info.exports.push_back({"C", 0, 0, {{3, 0x18}}, {}, 4});
    change(info);
    const ModuleTables tables = layoutModuleTables(info, kTables);
    std::vector<uint8_t>& code = f.image.programs[0].data;
    // Cuts off the old tables and leaves the 64 bytes of code, so that the new tables start at
    // kTables again.
    code.resize(kTables);
    code.insert(code.end(), tables.bytes.begin(), tables.bytes.end());
    // Keeps the eight code and data records and drops those for the old tables' pointers. Left in,
    // they would add the load address to new table words that are not pointers, or add it twice.
    f.relocations.resize(8);
    for (uint32_t p : tables.pointers) f.relocations.push_back({kTables + p, 2, 0, 0});
    f.image.programs[2].data = relocationBytes(f.relocations);
    return load(f.bytes());
}

TEST(PspModule, EntryLengthsEndTheWalks) {
    // A stub entry of 4 words is read and ends the walk; so does an export entry of 3.
    PspModule m = loadWithInfo([](ModuleInfo& i) {
        i.imports[0].entryWords = 4;
        i.exports[0].entryWords = 3;
    });
    ASSERT_EQ(m.imports.size(), 1u);
    EXPECT_EQ(m.imports[0].name, "A");
    EXPECT_EQ(m.imports[0].functions.size(), 1u);
    ASSERT_EQ(m.exports.size(), 1u);
    // Without module_start the entry point stands in.
    EXPECT_EQ(m.moduleStart, m.entry);
    EXPECT_EQ(m.moduleStop, kLoad + 0x1C);

    // With the default lengths both walks reach the second entry, so the single entries above come
    // from the shortened lengths.
    m = loadWithInfo([](ModuleInfo&) {});
    EXPECT_EQ(m.imports.size(), 2u);
    EXPECT_EQ(m.exports.size(), 2u);
    // module_start counts only in the unnamed library.
    m = loadWithInfo([](ModuleInfo& i) { i.exports[1].functions[0].nid = kNidModuleStart; });
    EXPECT_EQ(m.moduleStart, m.entry);
}

TEST(PspModule, FindsModuleInfoWithoutSectionHeaders) {
    Fixture f = makeFixture();
    f.image.sectionHeaders = false;
    // Without sections, the physical address field of the first program header leads to the module
    // info. It holds a file offset here, not an address.
    f.image.programs[0].paddr = programDataOffset(f.image, 0) + kTables;
    const PspModule m = load(f.bytes());
    EXPECT_TRUE(m.sections.empty());
    EXPECT_EQ(m.name, "loader_test");
    EXPECT_EQ(m.imports.size(), 2u);
    // The executable segment gives the code range: its file bytes.
    EXPECT_EQ(m.textStart, kLoad);
    // This range includes the module tables, since the segment does not separate them from the
    // code as the .text section does.
    EXPECT_EQ(m.textEnd, kLoad + f.image.programs[0].data.size());
}

TEST(PspModule, SectionRelocationsOnlyWithoutProgramRelocations) {
    Fixture f = makeFixture();
    // One more relocation in a section: ignored while the program header has relocations.
    f.image.sections.push_back(
        {".rel.extra", kShtRel, 0, 0, -1, 0, 0, relocationBytes({{0x08, 2, 0, 0}})});
    PspModule m = load(f.bytes());
    // A type 2 record adds the load address to the whole word, so applying the extra one as well
    // would turn 0x0E201010 into 0x16A05010.
    EXPECT_EQ(m.read32(kLoad + 8), 0x0E201010u);

    // The same relocations from a section when there is no relocation program header.
    f = makeFixture();
    f.image.programs.pop_back();
    f.image.sections.push_back(
        {".rel.sce", 0x700000A0, 0, 0, -1, 0, 0, relocationBytes(f.relocations)});
    m = load(f.bytes());
    EXPECT_EQ(m.read32(kLoad), 0x3C040881u);
    // The import tables can be followed only once their pointers are relocated, so finding both
    // libraries shows that those records were applied too.
    EXPECT_EQ(m.imports.size(), 2u);
}

TEST(PspModule, ReadsStayInsideSegments) {
    PspModule m;
    PspSegment s;
    s.vaddr = 0x1000;
    s.memSize = s.fileSize = 300;
    s.data.assign(300, 'x');
    s.data[0] = 1, s.data[1] = 2, s.data[2] = 3, s.data[3] = 4;
    m.segments.push_back(s);
    EXPECT_EQ(m.read32(0x1000), 0x04030201u);
    EXPECT_EQ(m.read32(0x1000 + 296), 0x78787878u);
    EXPECT_EQ(m.read32(0x1000 + 297), 0u); // straddles the end
    EXPECT_EQ(m.read32(0xFFE), 0u);
    // Adding 4 to this address wraps to 2 in 32 bits, which is below the segment's end, so a range
    // check on the wrapped sum would not notice.
    EXPECT_EQ(m.read32(0xFFFFFFFE), 0u);
    // 296 bytes remain from here, but a string read stops after 256.
    EXPECT_EQ(m.readString(0x1004), std::string(256, 'x'));
    EXPECT_EQ(m.readString(0x1000 + 290), std::string(10, 'x')); // ends with the segment
    EXPECT_EQ(m.readString(0x2000), "");
}

TEST(PspModule, SectionNamesAreBounded) {
    Fixture f = makeFixture();
    f.image.sections.push_back({std::string(300, 'n'), kShtProgbits, 0, 0, -1, 0, 0, {1, 2}});
    const PspModule m = load(f.bytes());
    // One more section follows the pushed one in the written file, so the long name is last but
    // one.
    EXPECT_EQ(m.sections.at(m.sections.size() - 2).name, std::string(256, 'n'));
}

// Writes `value` into the little-endian word at `at` of a file.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at, uint32_t value, int width = 4) {
    // The file is taken by value, so calls can be nested without changing the original. at()
    // throws for an offset outside the file, and a smaller width writes only the low bytes of
    // value.
    for (int i = 0; i < width; ++i) bytes.at(at + i) = uint8_t(value >> (8 * i));
    return bytes;
}

TEST(PspModule, RefusesDamagedFiles) {
    const Fixture f = makeFixture();
    const std::vector<uint8_t> good = f.bytes();
    // An ELF32 header takes 52 bytes and each program header 32. Within a program header the file
    // offset is at +4, the file size at +16 and the memory size at +20.
    constexpr size_t ph0 = 52, ph1 = 52 + 32, ph2 = 52 + 64;
    Fixture typeB = makeFixture();
    typeB.image.programs[2].type = 0x700000A1;
    Fixture noInfo = makeFixture();
    noInfo.image.sections[1].addr = 0x5000;
    const uint32_t infoOffset = programDataOffset(f.image, 0) + kTables;
    // Two relocation tables that both span the whole file.
    Fixture twoTables = makeFixture();
    twoTables.image.programs.push_back(twoTables.image.programs[2]);
    std::vector<uint8_t> overlapping = twoTables.bytes();
    for (size_t h : {ph2, ph2 + 32}) {
        overlapping = patched(patched(overlapping, h + 4, 0), h + 16, uint32_t(overlapping.size()));
    }
    // The module info takes 52 bytes and each export entry 16, so the first import entry starts 84
    // bytes in. Its function count is at +10, its NID table pointer at +12 and its stub pointer at
    // +16.
    const uint32_t firstStub = infoOffset + 52 + 2 * 16; // after two export entries

    // Some cases need two values. "segment past the end" raises both sizes to 0x10000, because a
    // file size above the memory size is refused with a different error. "segments above guest
    // RAM" uses 0x01000000 and 0x01000001, each below the 0x02000001 refused alone, so their sum
    // is what counts. Loading at 0xFFFFF800 would put segment 1 at 0x100000800, beyond 32 bits.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t at;
        const char* error;
    } cases[] = {
        {"51 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 51), kLoad, "not an ELF"},
        {"bad magic", patched(good, 1, 'e', 1), kLoad, "not an ELF"},
        {"program header size", patched(good, 42, 16, 2), kLoad, "bad program header"},
        {"program headers past the end", patched(good, 28, 0xFFFFFFF0), kLoad,
         "bad program header"},
        {"program header count", patched(good, 44, 0xFFFF, 2), kLoad, "bad program header"},
        {"filesz above memsz", patched(good, ph0 + 20, 4), kLoad, "bad program header"},
        {"memsz above guest RAM", patched(good, ph1 + 20, 0x02000001), kLoad, "bad program header"},
        {"segments above guest RAM",
         patched(patched(good, ph0 + 20, 0x01000000), ph1 + 20, 0x01000001), kLoad,
         "bad program header"},
        {"segment past 4 GB", good, 0xFFFFF800, "bad program header"},
        {"relocations outside file", patched(good, ph2 + 4, 0xFFFFFFF8), kLoad,
         "bad program header"},
        {"segment offset wraps", patched(good, ph0 + 4, 0xFFFFFFF0), kLoad, "segment outside file"},
        {"segment past the end", patched(patched(good, ph1 + 16, 0x10000), ph1 + 20, 0x10000),
         kLoad, "segment outside file"},
        {"type-B relocations", typeB.bytes(), kLoad, "type-B relocations not supported yet"},
        {"overlapping relocation tables", overlapping, kLoad, "bad relocation table"},
        {"module info unmapped", noInfo.bytes(), kLoad, "module info not found"},
        {"NID table unmapped", patched(good, firstStub + 12, 0x7000), kLoad, "bad import table"},
        {"function count past segment", patched(good, firstStub + 10, 0xFFFF, 2), kLoad,
         "bad import table"},
        {"stub table unmapped", patched(good, firstStub + 16, 0xFFFFFFF0), kLoad,
         "bad import table"},
        {"export table unmapped", patched(good, infoOffset + 52 + 12, 0x7000), kLoad,
         "bad export table"},
        {"export count past segment", patched(good, infoOffset + 52 + 10, 0x1000, 2), kLoad,
         "bad export table"},
    };
    for (const Case& c : cases) {
        PspModule m;
        std::string error;
        EXPECT_FALSE(loadPspModule(c.file, c.at, m, &error)) << c.what;
        // The exact text shows that the intended check refused the file and not an earlier one.
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Every byte of a good file set to a few values, and every truncation: no crash, no hang, and
// any module that loads is consistent.
TEST(PspModule, SurvivesHostileBytes) {
    const std::vector<uint8_t> good = makeFixture().bytes();
    auto check = [](const std::vector<uint8_t>& bytes) {
        PspModule m;
        std::string error;
        if (!loadPspModule(bytes, kLoad, m, &error)) {
            EXPECT_FALSE(error.empty());
            return;
        }
        // Summed in 64 bits so that large 32-bit sizes cannot wrap to a small total and pass the
        // limit.
        uint64_t total = 0;
        for (const PspSegment& s : m.segments) {
            // A failed ASSERT leaves only this lambda; the loop below goes on with the next file.
            ASSERT_EQ(s.data.size(), s.memSize);
            total += s.memSize;
        }
        EXPECT_LE(total, kPspModuleMaxBytes);
        EXPECT_LE(m.name.size(), 28u);
    };
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> bytes = good;
            bytes[at] = v;
            check(bytes);
        }
        // Takes the first at bytes, from an empty file up to one byte short of the whole.
        check(std::vector<uint8_t>(good.begin(), good.begin() + at));
    }
}

} // namespace

/*
 * Tests the sceFont calls as the game makes them, with arguments in guest registers, records in
 * guest memory and an allocator that the library calls back. The fixture places two host functions
 * at guest addresses to act as the game's alloc and free, and both log to gCalls, so a test can
 * check sizes, order and ownership as well as results. Most tests make a library first, open a
 * font in it, and pass the returned addresses on as handles. Expected styles come from the font
 * table and expected metrics and glyphs from the host font itself, so no pixel sizes are fixed
 * here. The log, the heap position and the failure switch are globals that SetUp resets, because
 * the callbacks have no access to the fixture.
 */
#include "runtime/utility/font_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/kernel/row_call.h"
#include "runtime/utility/host_fonts.h"
#include "runtime/utility/psp_font_table.h"

namespace {

using namespace kt2rt::utility;

// Guest addresses at which SetUp installs the two callbacks. Each covers 0x100 bytes, so the first
// range ends exactly where the second begins.
constexpr u32 kAllocFunc = 0x08804000;
constexpr u32 kFreeFunc = 0x08804100;
// The scratch records from here through kPixels must stay inside the 0x4000 bytes that SetUp
// clears, which end at 0x08814000.
constexpr u32 kParams = 0x08810000;
constexpr u32 kErr = 0x08810100;
constexpr u32 kRecord = 0x08811000; // style, information and character records
constexpr u32 kImage = 0x08812000;  // glyph image record
constexpr u32 kPixels = 0x08813000; // its buffer
constexpr u32 kHeap = 0x08900000;   // what the game's allocator hands out
// Deliberately not a multiple of 16, so the check in the NewLib test can tell an aligned callback
// stack from one that was merely lowered.
constexpr u32 kCallerSp = 0x09F00F0C;
constexpr u32 kCallerGp = 0x08A12340;
constexpr u32 kUserData = 0xC0FFEE;
// The first address past RAM. A record placed N bytes below it has exactly N bytes of room, which
// is how the tests build records that are one byte too long.
constexpr u32 kRamEnd = 0x0A000000;

u8* guest(u32 address) { return kt2rt::guestPointer(address); }
// The readers and writers copy through memcpy, so they work at unaligned addresses and without
// aliasing trouble.
u32 word(u32 address) {
    u32 v;
    std::memcpy(&v, guest(address), 4);
    return v;
}
s32 sword(u32 address) { return static_cast<s32>(word(address)); }
u16 half(u32 address) {
    u16 v;
    std::memcpy(&v, guest(address), 2);
    return v;
}
float real(u32 address) {
    float v;
    std::memcpy(&v, guest(address), 4);
    return v;
}
void setWord(u32 address, u32 v) { std::memcpy(guest(address), &v, 4); }
void setHalf(u32 address, u16 v) { std::memcpy(guest(address), &v, 2); }
void setReal(u32 address, float v) { std::memcpy(guest(address), &v, 4); }
// Reads up to the first zero byte, so the guest string must be terminated.
std::string text(u32 address) { return reinterpret_cast<const char*>(guest(address)); }

// The game's allocator: a bump allocator over kHeap that can be told to fail, and a free that
// only records. Each call is noted with its arguments and the stack it ran on.
struct Callback {
    bool alloc;
    // The value is the wanted size for an allocation and the address given back for a free. sp and
    // gp are the guest registers as the callback found them.
    u32 userData, value, sp, gp;
    u32 result = 0; // the allocator's answer
};
std::vector<Callback> gCalls;
u32 gNext = kHeap;
bool gAllocFails = false;

// Arguments arrive in registers 4 and 5 and the answer goes back in register 2. The call is logged
// before the failure check, so a refused request shows up too, with its result left at 0.
void guestAlloc(PspContext* c) {
    gCalls.push_back({true, c->r[4], c->r[5], c->r[29], c->r[28]});
    if (gAllocFails) {
        c->r[2] = 0;
        return;
    }
    // The next address is rounded up to 16 bytes: a request for 8824 moves it on by 8832, so
    // blocks stay aligned and do not overlap.
    c->r[2] = gCalls.back().result = gNext;
    gNext += (c->r[5] + 15) & ~15u;
}
// Nothing returns to the bump allocator, so an address is not handed out twice within a test and a
// logged free can be matched to its one allocation.
void guestFree(PspContext* c) { gCalls.push_back({false, c->r[4], c->r[5], c->r[29], c->r[28]}); }

// Gives each test guest memory, the installed callbacks and no libraries, plus helpers that fill
// the guest records and make the calls. Library and host font state outlives a test, so it is
// reset on both sides.
class FontLibrary : public testing::Test {
protected:
    void SetUp() override {
        // Guest memory has to be there before anything below writes to it.
        kt2test::requireGuestMemory();
        image_.funcs = {{kAllocFunc, 0x100, guestAlloc}, {kFreeFunc, 0x100, guestFree}};
        image_.install();
        resetFontLibrariesForTesting();
        // Cleared after the library reset, so a test starts from an empty log whatever the steps
        // before it did.
        gCalls.clear();
        gNext = kHeap;
        gAllocFails = false;
        std::memset(guest(kParams), 0, 0x4000);
        c_.r[29] = kCallerSp;
        c_.r[28] = kCallerGp;
    }
    void TearDown() override {
        resetFontLibrariesForTesting();
        // The font switch goes back on before the host fonts are reset, so the next test does not
        // start with fonts turned off by this one.
        setHostFontsUnavailableForTesting(false);
        resetHostFontsForTesting();
        kt2rt::setLogWatchText("");
    }

    // Looks the function up by name in kRows and calls it by its number. An unknown name leaves
    // the number at 0, which fails the expectation but does not stop the test. Arguments beyond
    // the list are whatever c_ already holds in its registers; the clip test depends on that.
    u32 call(const char* name, std::initializer_list<u32> args) {
        u32 nid = 0;
        for (const auto& [n, rowName] : kRows) {
            if (rowName == std::string(name)) nid = n;
        }
        EXPECT_NE(nid, 0u) << name;
        return kt2test::callRow(&c_, "sceLibFont", nid, args);
    }

    // A library with this many fonts wanted; returns its block (0 on failure, *kErr says why).
    u32 newLib(u32 fonts) {
        // Only the words at 0, 4, 12 and 16 are written, so a test can fill other words of the
        // record beforehand. The error word starts as 0xDEAD, so reading 0 afterwards proves that
        // the call stored it.
        setWord(kParams + 0, kUserData);
        setWord(kParams + 4, fonts);
        setWord(kParams + 12, kAllocFunc);
        setWord(kParams + 16, kFreeFunc);
        setWord(kErr, 0xDEAD);
        return call("sceFontNewLib", {kParams, kErr});
    }
    u32 open(u32 lib, u32 index, u32 mode = 0) {
        setWord(kErr, 0xDEAD);
        return call("sceFontOpen", {lib, index, mode, kErr});
    }
    // Builds the 168-byte style record that the find calls search by; fields not set here stay
    // zero. The font name has 64 bytes before the file name begins at offset 96, and strcpy does
    // not check, so it must be at most 63 characters long.
    void styleRequest(float hSize, float vSize, float dpi, u16 family, u16 style, u16 language,
                      const char* fontName = "", const char* fileName = "") {
        std::memset(guest(kRecord), 0, 168);
        setReal(kRecord + 0, hSize);
        setReal(kRecord + 4, vSize);
        setReal(kRecord + 8, dpi);
        setReal(kRecord + 12, dpi);
        setHalf(kRecord + 20, family);
        setHalf(kRecord + 22, style);
        setHalf(kRecord + 26, language);
        std::strcpy(reinterpret_cast<char*>(guest(kRecord + 32)), fontName);
        std::strcpy(reinterpret_cast<char*>(guest(kRecord + 96)), fileName);
    }
    // Compares a guest style record with one row of the font table. Table sizes count in 64ths, so
    // a size of 648 must read back as 10.125; dividing by 64 is exact for such values, which is
    // why plain equality works.
    void expectStyleOf(u32 address, size_t row) {
        const PspFontEntry& e = pspFontTable()[row];
        EXPECT_EQ(real(address), e.size / 64.0f);
        EXPECT_EQ(real(address + 4), e.size / 64.0f);
        EXPECT_EQ(real(address + 8), 128.0f);
        EXPECT_EQ(half(address + 20), e.family);
        EXPECT_EQ(half(address + 22), e.style);
        EXPECT_EQ(half(address + 26), e.language);
        EXPECT_EQ(half(address + 30), e.country);
        EXPECT_EQ(text(address + 32), e.fontName);
        EXPECT_EQ(text(address + 96), e.fileName);
    }
    // The logged frees alone, in call order.
    std::vector<Callback> frees() const {
        std::vector<Callback> out;
        for (const Callback& cb : gCalls) {
            if (!cb.alloc) out.push_back(cb);
        }
        return out;
    }

    // Function numbers with their names. A function must have a row here before call() can reach
    // it.
    static constexpr std::pair<u32, const char*> kRows[] = {
        {0x67f17ed7, "sceFontNewLib"},
        {0x574b6fbc, "sceFontDoneLib"},
        {0x27f6e642, "sceFontGetNumFontList"},
        {0xbc75d85b, "sceFontGetFontList"},
        {0x099ef33c, "sceFontFindOptimumFont"},
        {0x681e61a7, "sceFontFindFont"},
        {0x5333322d, "sceFontGetFontInfoByIndexNumber"},
        {0xa834319d, "sceFontOpen"},
        {0x3aea8cb6, "sceFontClose"},
        {0x0da7535e, "sceFontGetFontInfo"},
        {0xdcc80c2f, "sceFontGetCharInfo"},
        {0x5c3e4a9e, "sceFontGetCharImageRect"},
        {0x980f4895, "sceFontGetCharGlyphImage"},
        {0xca1e6945, "sceFontGetCharGlyphImage_Clip"},
        {0xee232411, "sceFontSetAltCharacterCode"},
        {0x02d7f94b, "sceFontFlush"},
    };

    kt2test::GuestImage image_;
    // One register set for the whole test: values a test puts in by hand stay for later calls.
    PspContext c_{};
};

TEST_F(FontLibrary, NewLibBuildsTheLibraryBlock) {
    // newLib leaves these two words alone, and the library must carry both over into its block at
    // the same offsets.
    setWord(kParams + 8, 0x11111111);
    setWord(kParams + 40, 0x22222222);
    // Twelve fonts are asked for, but the block is made with 9 slots, the upper limit.
    const u32 block = newLib(12);
    ASSERT_EQ(block, kHeap);
    EXPECT_EQ(word(kErr), 0u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_TRUE(gCalls[0].alloc);
    EXPECT_EQ(gCalls[0].userData, kUserData);
    // 76 bytes of header, 636 for each of 9 slots and 168 for each of 18 styles: 76 + 5724 + 3024
    // = 8824.
    EXPECT_EQ(gCalls[0].value, 8824u); // 9 slots
    // The callback runs 1024 bytes below the caller's stack pointer, rounded down to 16:
    // 0x09F00F0C becomes 0x09F00B0C, then 0x09F00B00.
    EXPECT_EQ(gCalls[0].sp, (kCallerSp - 1024) & ~15u);
    EXPECT_EQ(gCalls[0].gp, kCallerGp);

    EXPECT_EQ(word(block + 0), kUserData);
    EXPECT_EQ(word(block + 4), 9u);
    EXPECT_EQ(word(block + 8), 0x11111111u);
    EXPECT_EQ(word(block + 40), 0x22222222u);
    // Slots are 76 bytes each and start right behind the header, so nine of them end at 76 + 684 =
    // 760, where the next area begins. The remaining 560 bytes per slot lie between there and the
    // styles.
    EXPECT_EQ(word(block + 44), block + 76);
    EXPECT_EQ(word(block + 48), block + 760);
    EXPECT_EQ(real(block + 56), 128.0f);
    EXPECT_EQ(real(block + 60), 128.0f);
    EXPECT_EQ(word(block + 64), 18u);
    const u32 styles = block + 76 + 636 * 9;
    EXPECT_EQ(word(block + 68), styles);
    // 95 is the underscore, the character shown in place of a missing one until the game sets
    // another.
    EXPECT_EQ(half(block + 72), 95);
    for (size_t row = 0; row < 18; ++row) {
        SCOPED_TRACE(row);
        expectStyleOf(styles + 168 * static_cast<u32>(row), row);
    }
    EXPECT_EQ(call("sceFontGetNumFontList", {block, kErr}), 18u);
    EXPECT_EQ(word(kErr), 0u);
}

TEST_F(FontLibrary, NewLibFailures) {
    // A bad record or err pointer: nothing is written.
    setWord(kErr, 0xDEAD);
    // The record reaches at least through the word at offset 40, so 40 bytes of room is one word
    // short. This error comes back as the return value, and the valid error word stays untouched.
    EXPECT_EQ(call("sceFontNewLib", {kRamEnd - 40, kErr}), 0x800200d3u);
    EXPECT_EQ(call("sceFontNewLib", {kParams, 0}), 0x800200d3u);
    EXPECT_EQ(word(kErr), 0xDEADu);
    // No usable allocator.
    setWord(kParams + 12, 0);
    // The free function alone is not enough. From here on a failure returns 0 and the reason goes
    // to the error word.
    setWord(kParams + 16, kFreeFunc);
    EXPECT_EQ(call("sceFontNewLib", {kParams, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460003u);
    // The allocator gives nothing.
    gAllocFails = true;
    // newLib puts the allocator's address back, so this failure comes from the allocator's answer
    // of 0.
    EXPECT_EQ(newLib(1), 0u);
    EXPECT_EQ(word(kErr), 0x80460001u);
    // A library without slots is made, but holds no font.
    gAllocFails = false;
    // Cleared so that entry 0 below is this library's own request: 76 + 168 * 18 = 3100, with no
    // slot part.
    gCalls.clear();
    const u32 empty = newLib(0);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(gCalls.at(0).value, 3100u);
    EXPECT_EQ(open(empty, 1), 0u);
    EXPECT_EQ(word(kErr), 0x80460009u);
}

TEST_F(FontLibrary, OpenCountsAndSlots) {
    const u32 lib = newLib(2);
    ASSERT_NE(lib, 0u);
    gCalls.clear();
    // Opening the same font again counts up in its slot and returns the same address, up to four
    // times.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(open(lib, 1), lib + 76) << i;
        EXPECT_EQ(word(kErr), 0u);
    }
    ASSERT_EQ(gCalls.size(), 1u); // the font's memory is taken at its first open only
    EXPECT_EQ(gCalls[0].value, 16680u);
    const u32 fontMemory = gCalls[0].result;
    // The fifth open is refused although the second slot is still free, so the limit belongs to
    // the font and not to the slots.
    EXPECT_EQ(open(lib, 1), 0u);
    EXPECT_EQ(word(kErr), 0x80460009u);
    EXPECT_EQ(open(lib, 2, 1), lib + 152);
    EXPECT_EQ(gCalls.back().value, 65124u + 12); // mode 1 holds the whole font file
    EXPECT_EQ(open(lib, 3), 0u);                 // both slots are taken
    EXPECT_EQ(word(kErr), 0x80460009u);
    // Fonts are numbered 0 to 17, and the index is judged even while both slots are in use.
    EXPECT_EQ(open(lib, 18), 0u);
    EXPECT_EQ(word(kErr), 0x80460003u);
    // A library is known by the exact address of its block; an address inside the block is not
    // accepted.
    EXPECT_EQ(open(lib + 4, 1), 0u);
    EXPECT_EQ(word(kErr), 0x80460002u);
    EXPECT_EQ(call("sceFontOpen", {lib, 1, 0, 0}), 0xFFFFFFFFu);

    // Four opens need four closes: the first three only count down, and the fourth gives the
    // font's memory back.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("sceFontClose", {lib + 76}), 0u);
    EXPECT_TRUE(frees().empty());
    EXPECT_EQ(call("sceFontClose", {lib + 76}), 0u);
    ASSERT_EQ(frees().size(), 1u);
    EXPECT_EQ(frees()[0].value, fontMemory);
    EXPECT_EQ(frees()[0].userData, kUserData);
    // Closed down to 0: closing again changes nothing, queries still answer.
    EXPECT_EQ(call("sceFontClose", {lib + 76}), 0u);
    EXPECT_EQ(frees().size(), 1u);
    EXPECT_EQ(call("sceFontGetFontInfo", {lib + 76, kRecord}), 0u);
    // Closing an address that is no font still reports success.
    EXPECT_EQ(call("sceFontClose", {0x12345678}), 0u);
    // The free slot is taken again, and font 2 is found in its own slot.
    EXPECT_EQ(open(lib, 5), lib + 76);
    // Font 2 was not closed, so this raises its count instead of looking for a free slot.
    EXPECT_EQ(open(lib, 2), lib + 152);
}

// Runs each request through both searches. The optimum search settles for the nearest font and
// gives an index even when nothing fits; the exact search answers -1 then, and neither treats a
// poor match as an error.
TEST_F(FontLibrary, FindingFonts) {
    const u32 lib = newLib(1);
    struct Case {
        const char* name;
        float hSize, vSize, dpi;
        u16 family, style, language;
        const char* fontName;
        const char* fileName;
        // The two can differ even when both find a font: an empty request gives 17 from the
        // optimum search and 0 from the exact one.
        s32 optimum, exact;
    };
    // Zero or an empty name means the field does not matter. A dpi of 0 falls back on the
    // library's 128, so 10.125 points still finds row 5.
    const Case cases[] = {
        {"anything", 0, 0, 0, 0, 0, 0, "", "", 17, 0},
        {"7 pt Latin", 7.0f, 0, 128, 0, 0, 2, "", "", 9, 9},
        {"10.125 pt bold at the library's dpi", 10.125f, 0, 0, 0, 5, 0, "", "", 5, 5},
        {"only a vertical size", 0, 7.0f, 128, 0, 0, 2, "", "", 9, -1},
        {"serif italic by name", 0, 0, 0, 0, 2, 0, "FTT-Matisse Pro Latin", "", 12, 4},
        {"by file name", 0, 0, 0, 0, 0, 0, "", "ltn14.pgf", 15, 15},
        {"no such font", 10.125f, 0, 128, 3, 0, 0, "", "", 0, -1},
        {"nearest size, first of equals", 9.0f, 0, 128, 1, 1, 2, "", "", 1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        styleRequest(k.hSize, k.vSize, k.dpi, k.family, k.style, k.language, k.fontName,
                     k.fileName);
        setWord(kErr, 0xDEAD);
        EXPECT_EQ(static_cast<s32>(call("sceFontFindOptimumFont", {lib, kRecord, kErr})),
                  k.optimum);
        EXPECT_EQ(word(kErr), 0u);
        setWord(kErr, 0xDEAD);
        EXPECT_EQ(static_cast<s32>(call("sceFontFindFont", {lib, kRecord, kErr})), k.exact);
        EXPECT_EQ(word(kErr), 0u);
    }
    // Errors: the err pointer first, then the library, then the record.
    EXPECT_EQ(call("sceFontFindOptimumFont", {lib, kRecord, 0}), 0x800200d2u);
    // The error word needs four bytes and only two are left before the end of RAM.
    EXPECT_EQ(call("sceFontFindFont", {lib, kRecord, kRamEnd - 2}), 0x800200d2u);
    EXPECT_EQ(call("sceFontFindOptimumFont", {lib + 1, kRecord, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460002u);
    // The same short record gives a different code here than in the exact search below, so the two
    // cannot share one expected value.
    EXPECT_EQ(call("sceFontFindOptimumFont", {lib, kRamEnd - 100, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460002u);
    EXPECT_EQ(call("sceFontFindFont", {lib + 1, kRecord, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460002u);
    EXPECT_EQ(call("sceFontFindFont", {lib, kRamEnd - 100, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460003u);
}

TEST_F(FontLibrary, FontListsAndIndexes) {
    const u32 lib = newLib(1);
    // Room for 19 records is filled with a marker. Twenty are asked for and 18 written, so the
    // nineteenth must keep its marker.
    std::memset(guest(kRecord), 0xAA, 168 * 19);
    EXPECT_EQ(call("sceFontGetFontList", {lib, kRecord, 20}), 0u);
    for (size_t row = 0; row < 18; ++row) expectStyleOf(kRecord + 168 * static_cast<u32>(row), row);
    EXPECT_EQ(guest(kRecord + 168 * 18)[0], 0xAA); // 18 records at most

    struct Case {
        const char* name;
        u32 library, array, count, result;
    };
    // The array's start is checked before the count, so a null array fails even for 0 records,
    // while an array one byte below the end of RAM passes when nothing will be written. Two
    // records need 336 bytes; starting one byte later puts the last byte outside.
    const Case lists[] = {
        {"unknown library", lib + 8, kRecord, 1, 0x80460002},
        {"bad array, whatever the count", lib, 0, 0, 0x80460003},
        {"no records wanted", lib, kRamEnd - 1, 0, 0},
        {"negative count", lib, kRecord, 0xFFFFFFFF, 0},
        {"the last record past RAM", lib, kRamEnd - 168 * 2 + 1, 2, 0x80460003},
        {"the last record just fits", lib, kRamEnd - 168 * 2, 2, 0},
    };
    for (const Case& k : lists) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(call("sceFontGetFontList", {k.library, k.array, k.count}), k.result);
    }

    EXPECT_EQ(call("sceFontGetFontInfoByIndexNumber", {lib, kRecord, 17}), 0u);
    expectStyleOf(kRecord, 17);
    EXPECT_EQ(call("sceFontGetFontInfoByIndexNumber", {lib, kRecord, 18}), 0x80460003u);
    EXPECT_EQ(call("sceFontGetFontInfoByIndexNumber", {lib, kRamEnd - 100, 0}), 0x80460003u);
    EXPECT_EQ(call("sceFontGetFontInfoByIndexNumber", {lib + 8, kRecord, 0}), 0x80460002u);

    setWord(kErr, 0xDEAD);
    EXPECT_EQ(call("sceFontGetNumFontList", {lib + 8, kErr}), 0u);
    EXPECT_EQ(word(kErr), 0x80460002u);
    EXPECT_EQ(call("sceFontGetNumFontList", {lib, 0}), 0x80460003u);

    // Only the low 16 bits are kept: 0x1003F is stored as 0x3F, the question mark.
    EXPECT_EQ(call("sceFontSetAltCharacterCode", {lib, 0x1003F}), 0u);
    EXPECT_EQ(half(lib + 72), 0x3F);
    EXPECT_EQ(call("sceFontSetAltCharacterCode", {lib + 8, 0x3F}), 0x80460002u);
}

TEST_F(FontLibrary, FontInfoFromTheHostFont) {
    const u32 lib = newLib(1);
    const u32 font = open(lib, 1);
    ASSERT_NE(font, 0u);
    std::memset(guest(kRecord), 0xAA, 264);
    ASSERT_EQ(call("sceFontGetFontInfo", {font, kRecord}), 0u);
    // Must name the same row and dpi as the opened font, or the expected numbers would come from
    // another face.
    const HostFontMetrics& m = hostFontFor(1, 128.0f)->metrics();
    const s32 h = m.maxTop + m.maxBelow;
    // Ten values in 64ths of a pixel, written first as integers and then again as floats from
    // offset 40. The part below the baseline is negative, and the sixth value is the full height
    // less two pixels (128 / 64).
    const s32 fixed[10] = {m.maxWidth * 64,   h * 64,
                           m.maxTop * 64,     -m.maxBelow * 64,
                           m.maxLeft * 64,    h * 64 - 128,
                           m.minCenterX * 64, m.maxTop * 64,
                           m.maxAdvance * 64, std::max(m.cellHeight, h) * 64};
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(sword(kRecord + 4 * i), fixed[i]) << i;
        EXPECT_EQ(real(kRecord + 40 + 4 * i), fixed[i] / 64.0f) << i;
    }
    // Guards against a host font that failed to load: its metrics would all be zero and could
    // agree with a zeroed record.
    EXPECT_GT(h, 15);
    EXPECT_EQ(half(kRecord + 80), m.maxWidth);
    EXPECT_EQ(half(kRecord + 82), h);
    EXPECT_EQ(word(kRecord + 84), m.glyphCount);
    EXPECT_EQ(word(kRecord + 88), 0u);
    // The style record starts at 92 and takes 168 bytes, which puts the closing bytes at 260.
    expectStyleOf(kRecord + 92, 1);
    EXPECT_EQ(guest(kRecord + 260)[0], 4);
    EXPECT_EQ(guest(kRecord + 261)[0], 0);
    EXPECT_EQ(half(kRecord + 262), 0);

    // The whole record is 264 bytes, so 200 bytes of room is too little.
    EXPECT_EQ(call("sceFontGetFontInfo", {font, kRamEnd - 200}), 0x80460003u);
    EXPECT_EQ(call("sceFontGetFontInfo", {font + 4, kRecord}), 0x80460003u);
}

TEST_F(FontLibrary, MissingHostFontGivesZeroMetricsAndNoGlyphs) {
    // Switched off first, then reset, so that fonts loaded by an earlier test do not linger.
    setHostFontsUnavailableForTesting(true);
    resetHostFontsForTesting();
    const u32 lib = newLib(1);
    const u32 font = open(lib, 3);
    ASSERT_EQ(font, lib + 76); // the game still gets its font
    std::memset(guest(kRecord), 0xAA, 264);
    ASSERT_EQ(call("sceFontGetFontInfo", {font, kRecord}), 0u);
    for (u32 offset = 0; offset < 92; offset += 4) {
        // With a height of 0 the sixth value is still 0 - 128. It sits at offset 20 as an integer
        // and at 40 + 20 = 60 as the float -2.0, whose bits are 0xC0000000.
        const u32 want = offset == 20 ? static_cast<u32>(-128) : offset == 60 ? 0xC0000000u : 0u;
        EXPECT_EQ(word(kRecord + offset), want) << offset;
    }
    // Styles come from the font table, so they are complete even without a host font.
    expectStyleOf(kRecord + 92, 3);

    std::memset(guest(kRecord), 0xAA, 60);
    EXPECT_EQ(call("sceFontGetCharInfo", {font, 'A', kRecord}), 0u);
    for (u32 offset = 0; offset < 60; offset += 4) EXPECT_EQ(word(kRecord + offset), 0u) << offset;
    // The image record: pixel format, then width, height and bytes per line as halves, and the
    // buffer's address at 20. Sixteen lines of 16 bytes make the 256 checked below.
    setWord(kImage, 2);
    setHalf(kImage + 12, 16);
    setHalf(kImage + 14, 16);
    setHalf(kImage + 16, 16);
    setWord(kImage + 20, kPixels);
    std::memset(guest(kPixels), 0, 256);
    EXPECT_EQ(call("sceFontGetCharGlyphImage", {font, 'A', kImage}), 0u);
    for (u32 i = 0; i < 256; ++i) ASSERT_EQ(guest(kPixels)[i], 0) << i;
}

TEST_F(FontLibrary, CharInfoAndTheGlyphBuffer) {
    const u32 lib = newLib(1);
    const u32 font = open(lib, 1);
    // The same face the library draws from, used here to say what each character should measure.
    HostFont* host = hostFontFor(1, 128.0f);
    ASSERT_NE(host, nullptr);
    gCalls.clear();

    struct Case {
        const char* name;
        u32 code;
        u32 shownAs; // 0: an all-zero record
    };
    const Case cases[] = {
        {"a letter", 'H', 'H'},
        {"code in the low 16 bits", 0x10000 + 'g', 'g'},
        {"missing character shows the alternative", 0x4E00, '_'},
        {"control code has no replacement", 10, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::memset(guest(kRecord), 0xAA, 60);
        EXPECT_EQ(call("sceFontGetCharInfo", {font, k.code, kRecord}), 0u);
        if (k.shownAs == 0) {
            for (u32 offset = 0; offset < 60; offset += 4) EXPECT_EQ(word(kRecord + offset), 0u);
            continue;
        }
        const HostGlyph* g = host->glyph(k.shownAs);
        ASSERT_NE(g, nullptr);
        // Pixel values first, then the same measures in 64ths. The bottom edge is top minus
        // height, and the vertical pen offset is half the advance to the left: an advance of 10
        // gives -320, or -5 pixels.
        const s32 want[15] = {g->width,
                              g->height,
                              g->left,
                              g->top,
                              g->width * 64,
                              g->height * 64,
                              g->top * 64,
                              (g->top - g->height) * 64,
                              g->left * 64,
                              g->top * 64,
                              g->advance * -32,
                              0,
                              g->advance * 64,
                              host->metrics().cellHeight * 64,
                              0};
        for (u32 i = 0; i < 15; ++i) EXPECT_EQ(sword(kRecord + 4 * i), want[i]) << i;

        // Width and height are two halves filling this word, so all ones beforehand shows that
        // both get written.
        setWord(kRecord + 100, 0xFFFFFFFF);
        EXPECT_EQ(call("sceFontGetCharImageRect", {font, k.code, kRecord + 100}), 0u);
        EXPECT_EQ(half(kRecord + 100), g->width);
        EXPECT_EQ(half(kRecord + 102), g->height);
    }
    // The game's allocator held one glyph-sized buffer at a time: each query with ink gave the
    // previous one back first.
    const HostGlyph* h = host->glyph('H');
    // Three of the cases have ink, which makes at least take, give back, take, give back, take.
    ASSERT_GE(gCalls.size(), 5u);
    EXPECT_TRUE(gCalls[0].alloc);
    // The buffer has one byte for each pixel of the glyph.
    EXPECT_EQ(gCalls[0].value, static_cast<u32>(h->width * h->height));
    EXPECT_FALSE(gCalls[1].alloc);
    EXPECT_EQ(gCalls[1].value, gCalls[0].result);
    EXPECT_TRUE(gCalls[2].alloc);

    // The alternative character is the library's to choose.
    EXPECT_EQ(call("sceFontSetAltCharacterCode", {lib, '?'}), 0u);
    // The earlier query for this same missing character showed the underscore, so the new choice
    // must take effect without reopening the font.
    EXPECT_EQ(call("sceFontGetCharInfo", {font, 0x4E00, kRecord}), 0u);
    EXPECT_EQ(sword(kRecord), host->glyph('?')->width);

    // A space moves the pen without a bitmap: the old buffer is given back, none is taken.
    gCalls.clear();
    EXPECT_EQ(call("sceFontGetCharInfo", {font, ' ', kRecord}), 0u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_FALSE(gCalls[0].alloc);
    EXPECT_EQ(call("sceFontFlush", {font}), 0u);
    EXPECT_EQ(gCalls.size(), 1u); // nothing left to give back

    gAllocFails = true;
    EXPECT_EQ(call("sceFontGetCharInfo", {font, 'A', kRecord}), 0x80460001u);
    EXPECT_EQ(sword(kRecord), host->glyph('A')->width); // the record is written all the same
    gAllocFails = false;
    // A failed allocation does not spoil the font: the next query takes a buffer again, and the
    // flush below finds exactly that one to give back.
    EXPECT_EQ(call("sceFontGetCharInfo", {font, 'A', kRecord}), 0u);
    gCalls.clear();
    EXPECT_EQ(call("sceFontFlush", {font}), 0u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_FALSE(gCalls[0].alloc);

    EXPECT_EQ(call("sceFontFlush", {font + 8}), 0x80460003u);
    // The record is 60 bytes and the rectangle below is 4, so each of these places runs one byte
    // past RAM.
    EXPECT_EQ(call("sceFontGetCharInfo", {font, 'A', kRamEnd - 59}), 0x80460003u);
    EXPECT_EQ(call("sceFontGetCharImageRect", {font, 'A', kRamEnd - 3}), 0x80460003u);
}

TEST_F(FontLibrary, GlyphImagesAreDrawnIntoTheGamesBuffer) {
    const u32 lib = newLib(1);
    const u32 font = open(lib, 1);
    const HostGlyph* h = hostFontFor(1, 128.0f)->glyph('H');
    ASSERT_NE(h, nullptr);
    // Prepares a 32 by 24 image with the pen at (2, 1), given in 64ths. The buffer is cleared with
    // 64 spare bytes behind it, so that writing past the end can be seen.
    auto image = [&](u32 format, u16 bytesPerLine) {
        setWord(kImage, format);
        setWord(kImage + 4, 2 * 64);
        setWord(kImage + 8, 1 * 64);
        setHalf(kImage + 12, 32);
        setHalf(kImage + 14, 24);
        setHalf(kImage + 16, bytesPerLine);
        setWord(kImage + 20, kPixels);
        std::memset(guest(kPixels), 0, 32 * 24 + 64);
    };
    // Counts bytes that are not zero, not pixels: in format 0 one byte holds two pixels.
    auto inked = [&](u32 bytes) {
        u32 n = 0;
        for (u32 i = 0; i < bytes; ++i) n += guest(kPixels)[i] != 0;
        return n;
    };
    image(2, 32);
    // Glyph coverage runs from 0 to 15 and format 2 stores a byte per pixel, so values are
    // multiplied by 17: 15 becomes 255. Pixel (2, 1) is byte 32 * 1 + 2 = 34.
    ASSERT_EQ(call("sceFontGetCharGlyphImage", {font, 'H', kImage}), 0u);
    // The glyph's top-left pixel lands at (2, 1), its solid left stem fills a column.
    EXPECT_EQ(guest(kPixels + 32 * 1 + 2)[0], h->at(0, 0) * 17);
    EXPECT_GT(inked(32 * 24), static_cast<u32>(h->height * 2));
    EXPECT_EQ(inked(32 * 24 + 64), inked(32 * 24)); // nothing past the buffer

    // The 32 pixels of a line fit into 16 bytes here, so the picture takes 16 * 24 = 384 bytes.
    image(0, 16);
    ASSERT_EQ(call("sceFontGetCharGlyphImage", {font, 'H', kImage}), 0u);
    EXPECT_GT(inked(16 * 24), static_cast<u32>(h->height));

    // The clip rectangle: nothing at width 0, one column at width 1.
    image(2, 32);
    // The clip rectangle's left edge is the call's fourth argument; its top, width and height
    // follow in registers 8, 9 and 10, which are set by hand.
    c_.r[8] = 0;
    c_.r[9] = 0;
    c_.r[10] = 24;
    ASSERT_EQ(call("sceFontGetCharGlyphImage_Clip", {font, 'H', kImage, 0}), 0u);
    EXPECT_EQ(inked(32 * 24), 0u);
    c_.r[9] = 1;
    // The clip is measured in the image, not the glyph: the pen stands at x = 2, so column 2 holds
    // the left edge of the letter and is the only one allowed to change.
    ASSERT_EQ(call("sceFontGetCharGlyphImage_Clip", {font, 'H', kImage, 2}), 0u);
    for (u32 row = 0; row < 24; ++row) {
        for (u32 x = 0; x < 32; ++x) {
            if (x == 2) continue;
            EXPECT_EQ(guest(kPixels + row * 32 + x)[0], 0) << row << "," << x;
        }
    }
    EXPECT_GT(inked(32 * 24), 0u);

    // The image record is 24 bytes long, one more than fits here.
    EXPECT_EQ(call("sceFontGetCharGlyphImage", {font, 'H', kRamEnd - 23}), 0x80460003u);
    EXPECT_EQ(call("sceFontGetCharGlyphImage", {font + 4, 'H', kImage}), 0x80460003u);
}

TEST_F(FontLibrary, DoneLibGivesEverythingBack) {
    const u32 lib = newLib(3);
    const u32 a = open(lib, 1);
    const u32 b = open(lib, 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(call("sceFontGetCharInfo", {a, 'H', kRecord}), 0u);
    // The log's order gives each address its owner, which the checks after the library is closed
    // rely on.
    ASSERT_EQ(gCalls.size(), 4u); // the block, both fonts and the glyph buffer
    const u32 fontA = gCalls[1].result;
    const u32 fontB = gCalls[2].result;
    const u32 glyphBuffer = gCalls[3].result;
    gCalls.clear();
    kt2rt::setLogWatchText("sceFontDoneLib(");
    // The count is read before the call, so only what this call logs is measured.
    const u32 hits = kt2rt::logWatchHits();
    EXPECT_EQ(call("sceFontDoneLib", {lib}), 0u);
    EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
    // Font a's memory, the glyph buffer, font b's memory, then the block.
    ASSERT_EQ(gCalls.size(), 4u);
    for (const Callback& cb : gCalls) EXPECT_FALSE(cb.alloc);
    EXPECT_EQ(gCalls[0].value, fontA);
    EXPECT_EQ(gCalls[1].value, glyphBuffer);
    EXPECT_EQ(gCalls[2].value, fontB);
    // The block goes last because the slots of the fonts freed before it lie inside it.
    EXPECT_EQ(gCalls[3].value, lib);
    // The font's address lay in the freed block, so it is no longer accepted as a font, unlike a
    // slot that was merely closed.
    EXPECT_EQ(call("sceFontGetFontInfo", {a, kRecord}), 0x80460003u);
    EXPECT_EQ(call("sceFontDoneLib", {lib}), 0u); // unknown now: nothing happens
    EXPECT_EQ(gCalls.size(), 4u);
}

} // namespace

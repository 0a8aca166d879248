#include "runtime/core/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "guest_image.h"

namespace {

using kt2test::requireGuestMemory;

TEST(GuestMemory, ReserveStoresTheBaseThroughTheImage) {
    kt2test::GuestImage img;
    img.install();
    requireGuestMemory();
    ASSERT_NE(kt2rt::guestBase, nullptr);
    EXPECT_EQ(img.mem, kt2rt::guestBase);
    EXPECT_EQ(kt2rt::guestPointer(0x08800000), kt2rt::guestBase + 0x08800000);
}

TEST(GuestMemory, EveryViewOfAnAddressIsTheSameByte) {
    requireGuestMemory();
    *kt2rt::guestPointer(0x08801234) = 0x5A;
    for (u32 view : {0x08801234u, 0x28801234u, 0x48801234u, 0x88801234u, 0xC8801234u}) {
        EXPECT_EQ(*kt2rt::guestPointer(view), 0x5A) << std::hex << view;
    }
}

TEST(GuestMemory, WordAccessAtTheLastBytesStaysInOurMemory) {
    requireGuestMemory();
    // An unaligned 16-byte access starting at the last byte must neither fault nor reach memory
    // that is not ours.
    u8* last = kt2rt::guestPointer(0x1FFFFFFF);
    u8 quad[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(last, quad, sizeof quad);
    u8 back[16];
    std::memcpy(back, last, sizeof back);
    EXPECT_EQ(std::memcmp(back, quad, sizeof quad), 0);
}

// Generated code's stack form masks sp and adds the offset afterwards: inside the block it reaches
// the byte of the plain form, and a stack pointer in the block's first or last 32 KB stays in memory
// of ours on either side.
TEST(GuestMemory, StackPointerAccessesReachThePlainFormsByteAndStayInOurMemory) {
    requireGuestMemory();
    u8* const m = kt2rt::guestBase;
    SW_SP(m, 0x49ff0010u, 0xfffffff0u, 0xA1B2C3D4u);
    EXPECT_EQ(LW_AT(m, 0x09ff0000u), 0xA1B2C3D4u);
    SH_AT(m, 0x08800006u, 0xBEEFu);
    EXPECT_EQ(LHU_SP(m, 0x88800000u, 6u), 0xBEEFu);
    EXPECT_EQ(LH_SP(m, 0x08800000u, 6u), 0xFFFFBEEFu);
    for (u32 sp : {0u, 0x1FFFFFFCu}) {
        for (u32 offset : {0xFFFF8000u, 0x00007FFCu}) {
            SW_SP(m, sp, offset, sp ^ offset);
            EXPECT_EQ(LW_SP(m, sp, offset), sp ^ offset) << std::hex << sp << " " << offset;
            SB_SP(m, sp, offset, 0x7Fu);
            EXPECT_EQ(LBU_SP(m, sp, offset), 0x7Fu);
        }
    }
}

TEST(GuestMemory, AddressRegions) {
    struct Case {
        u32 address;
        bool valid;
    };
    const Case cases[] = {
        {0x00000000, false}, {0x48800000, true},  {0x0A000000, false}, {0x047FFFFF, true},
        {0x00013FFF, true},  {0x00014000, false}, {0x08000000, true},  {0x09FFFFFF, true},
        {0x07FFFFFF, false}, {0x04000000, true},  {0x04800000, false}, {0x00010000, true},
        {0x0000FFFF, false}, {0x88000000, true},  {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::isValidGuestAddress(c.address), c.valid) << std::hex << c.address;
    }
}

TEST(GuestMemory, LengthsAreCutAtTheEndOfTheirRegion) {
    struct Case {
        u32 address;
        u32 length;
        u32 clamped;
    };
    const Case cases[] = {
        {0x09FFFFF0, 0x100, 0x10},
        {0x04000000, 0x10, 0x10},
        {0x00200000, 4, 0},
        {0x89FFFFF0, 0x100, 0x10},
        {0x08000000, 0xFFFFFFFF, 0x2000000},
        {0x047FFFFF, 2, 1},
        {0x00013FF0, 0x20, 0x10},
        {0x08000000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::clampGuestLength(c.address, c.length), c.clamped)
            << std::hex << c.address << " " << c.length;
    }
}

TEST(GuestMemory, RangesLieWholeInOneRegion) {
    struct Case {
        u32 address, length;
        bool ok;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, true}, // nothing to touch
        {0x08000000, 1, true},
        {0x09FFFFFF, 1, true},
        {0x09FFFFFF, 2, false}, // runs past RAM
        {0x48000000, 0x100, true}, // a mirror of RAM
        {0x04000000, 0x800000, true}, // VRAM, whole
        {0x00010000, 0x4000, true}, // scratchpad, whole
        {0x00010000, 0x4001, false},
        {0x00000000, 4, false},
        {0x0A000000, 4, false},
        // Both ends are guest memory, the bytes between are not.
        {0x00013FF0, 0x08000010 - 0x00013FF0, false}, // scratchpad into RAM
        {0x047FFFF0, 0x08000010 - 0x047FFFF0, false}, // VRAM into RAM
        {0x00013FFF, 0x04000001 - 0x00013FFF, false}, // scratchpad into VRAM
        {0x49000000, 0xC0000000, false}, // ends in RAM only when the sum wraps
        {0x1FFFFFF0, 0x20000020, false}, // past the block, then into RAM when wrapped
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::isValidGuestRange(c.address, c.length), c.ok)
            << std::hex << c.address << " " << c.length;
    }
}

TEST(GuestMemory, ReadStringStopsAtTheTerminatorOrMaxLen) {
    requireGuestMemory();
    std::memcpy(kt2rt::guestPointer(0x08810000), "hello\0world", 12);
    std::memcpy(kt2rt::guestPointer(0x08810100), "abcdefgh", 8);
    *kt2rt::guestPointer(0x08810108) = 'i';
    EXPECT_EQ(kt2rt::readGuestString(0x08810000, 64), "hello");
    EXPECT_EQ(kt2rt::readGuestString(0x88810000, 3), "hel");
    // Exactly maxLen non-zero bytes come back whole without a terminator.
    EXPECT_EQ(kt2rt::readGuestString(0x08810100, 8), "abcdefgh");
    EXPECT_EQ(kt2rt::readGuestString(0x08810000, 0), "");
    EXPECT_EQ(kt2rt::readGuestString(0, 16), "");
}

// A text lies in one region: it may end at the region's last byte, not run on past it, and one
// that starts outside every region is no text at all.
TEST(GuestMemory, ReadStringStaysInsideOneRegion) {
    requireGuestMemory();
    std::memcpy(kt2rt::guestPointer(0x09FFFFFC), "abcd", 4);
    std::memcpy(kt2rt::guestPointer(0x00013FFC), "efg", 4);
    std::memcpy(kt2rt::guestPointer(0x0A000000), "xyz", 4); // past RAM, in the block
    struct Case {
        u32 address;
        size_t maxLen;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {0x09FFFFFC, 4, "abcd"},       // ends by its length on the last byte
        {0x09FFFFFC, 5, std::nullopt}, // would go on past RAM
        {0x89FFFFFE, 2, "cd"},
        {0x00013FFC, 64, "efg"},        // ends by its zero inside the scratchpad
        {0x0A000000, 8, std::nullopt},  // between regions
        {0x1FFFFFFE, 32, std::nullopt}, // at the end of the block
        {0, 16, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::readGuestString(c.address, c.maxLen), c.text)
            << std::hex << c.address << " " << c.maxLen;
    }
    std::memset(kt2rt::guestPointer(0x0A000000), 0, 4);
}

TEST(GuestMemory, WriteStringRespectsTheRoom) {
    requireGuestMemory();
    u8* p = kt2rt::guestPointer(0x08820000);
    struct Case {
        size_t size;
        const char* expected; // bytes 0..5 after writing "hello" over "XXXXXX"
    };
    const Case cases[] = {
        {0, "XXXXXX"}, {1, "\0XXXXX"}, {3, "he\0XXX"}, {6, "hello\0"}, {100, "hello\0"},
    };
    for (const Case& c : cases) {
        std::memcpy(p, "XXXXXX", 6);
        kt2rt::writeGuestString(0x88820000, "hello", c.size);
        EXPECT_EQ(std::memcmp(p, c.expected, 6), 0) << "size " << c.size;
    }
}

TEST(GuestMemory, WriteStringNeverLeavesTheBlock) {
    requireGuestMemory();
    u8* end = kt2rt::guestBase + kt2rt::kGuestMemorySize;
    std::memset(end, 0x77, 8);
    std::memcpy(kt2rt::guestPointer(0x1FFFFFFC), "ZZZZ", 4);
    kt2rt::writeGuestString(0x1FFFFFFC, "a long text", 64);
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(0x1FFFFFFC), "a l\0", 4), 0);
    EXPECT_EQ(end[0], 0x77);
    kt2rt::writeGuestString(0xFFFFFFFF, "x", 64);
    EXPECT_EQ(*kt2rt::guestPointer(0x1FFFFFFF), 0);
    EXPECT_EQ(end[0], 0x77);
}

} // namespace

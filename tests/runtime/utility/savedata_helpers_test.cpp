/*
 * Checks the small helpers behind the savedata code: bounded copies out of guest memory, name
 * matching with wildcards, and the free space reported for the memory stick.
 */
#include "runtime/utility/savedata_helpers.h"

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;

TEST(SavedataHelpers, GuestCopies) {
    requireGuestMemory();
    std::memcpy(guest(kGuestData), "icon", 4);
    const auto copy = copyGuestBytes(kGuestData, 4);
    ASSERT_TRUE(copy);
    EXPECT_EQ(asText(*copy), "icon");
    // A null address, an empty length and one byte over 0x400000 are refused, while exactly
    // 0x400000 is accepted. The last copy would need two bytes past the end of RAM.
    EXPECT_FALSE(copyGuestBytes(0, 4));
    EXPECT_FALSE(copyGuestBytes(kGuestData, 0));
    EXPECT_FALSE(copyGuestBytes(kGuestData, 0x400001));
    EXPECT_TRUE(copyGuestBytes(kGuestData, 0x400000));
    EXPECT_FALSE(copyGuestBytes(kRamEnd - 2, 4));
}

TEST(SavedataHelpers, Wildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // Case is ignored, '?' takes exactly one character and '*' any number, even none. For ABXBC
    // against A*BC the run first takes nothing, fails at X, then grows to "BX" and matches.
    const Case cases[] = {
        {"KT2TEST000000", "KT2TEST00*", true},
        {"kt2test009999", "KT2TEST00*", true},
        {"KT2TEST00", "KT2TEST00*", true},
        {"KT2TEST01", "KT2TEST00*", false},
        {"ABC", "A?C", true},
        {"AC", "A?C", false},
        {"ABXBC", "A*BC", true}, // the run must back off
        {"ABXBD", "A*BC", false},
        {"ABC", "ABC", true},
        {"ABCD", "ABC", false},
        {"", "*", true},
        {"", "", true},
        {"X", "", false},
        {"A1B2", "*1*2", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

using SavedataFreeSpace = SaveTest;

TEST_F(SavedataFreeSpace, CreatesTheRootAndCapsAtOneGiB) {
    // Removed first, so the query itself has to create the root.
    std::filesystem::remove_all(temp_ / "memstick");
    const u64 free = memstickFreeBytes();
    EXPECT_TRUE(std::filesystem::is_directory(root_));
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, 0x40000000u);
}

} // namespace

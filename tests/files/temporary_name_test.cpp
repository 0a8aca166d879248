/*
 * Checks the names of temporaries in both directions. Each row of the first table is built into a
 * name that must match exactly, then parsed back to the same four parts. The second table holds
 * strings the parser must refuse. A name is the base, ".tmp-", the pid, a dash and the serial,
 * then ".old" when set aside, ".kept" when kept and nothing while staging.
 */
#include "files/temporary_name.h"

#include <gtest/gtest.h>

namespace {

// The writers' names as they stand on players' disks and memory sticks, and names that only look
// like them.
TEST(TemporaryNames, MadeNamesParseBackAndOthersDoNot) {
    struct Made {
        TemporaryName parts;
        const char* name;
    };
    // Both numbers are text: "007" must keep its zeros, and 18446744073709551616, one more than 64
    // bits hold, must come back digit for digit.
    const Made made[] = {
        {{"ULJQ40417SAVE", "4321", "0", TemporaryKind::Staging}, "ULJQ40417SAVE.tmp-4321-0"},
        {{"ULJQ40417SAVE", "4321", "2", TemporaryKind::SetAside}, "ULJQ40417SAVE.tmp-4321-2.old"},
        {{"ULJQ40417SAVE", "4321", "2", TemporaryKind::Kept}, "ULJQ40417SAVE.tmp-4321-2.kept"},
        {{"PARAM.SFO", "1234", "7", TemporaryKind::Staging}, "PARAM.SFO.tmp-1234-7"},
        {{"launcher.ini", "99999999", "0", TemporaryKind::Staging}, "launcher.ini.tmp-99999999-0"},
        {{"A.tmp-1-2", "3", "4", TemporaryKind::Staging}, "A.tmp-1-2.tmp-3-4"}, // the last counts
        {{"x.old", "007", "18446744073709551616", TemporaryKind::SetAside},
         "x.old.tmp-007-18446744073709551616.old"},
        {{"\xc3\xa9t\xc3\xa9", "1", "1", TemporaryKind::Kept}, "\xc3\xa9t\xc3\xa9.tmp-1-1.kept"},
    };
    for (const Made& m : made) {
        EXPECT_EQ(makeTemporaryName(m.parts), m.name);
        TemporaryName back;
        // A refusal ends the test here, as the parts compared below would not come from the name.
        ASSERT_TRUE(parseTemporaryName(m.name, &back)) << m.name;
        EXPECT_EQ(back.base, m.parts.base) << m.name;
        EXPECT_EQ(back.pid, m.parts.pid) << m.name;
        EXPECT_EQ(back.serial, m.parts.serial) << m.name;
        EXPECT_EQ(back.kind, m.parts.kind) << m.name;
        EXPECT_TRUE(isTemporaryName(m.name)) << m.name;
    }
    // Without a base, the part the whole-file writer appends to its target's path; alone, it is no
    // temporary of anything.
    EXPECT_EQ(makeTemporaryName({"", "12", "3", TemporaryKind::Staging}), ".tmp-12-3");
    // Near misses: an empty base, a missing or non-digit number, a third number, a wrong-case,
    // unknown or doubled ending.
    const char* const others[] = {
        "DATA.BIN",
        "DATA.tmp",
        "DATA.BIN.tmp",
        ".tmp-1-2",
        ".tmp-1-2.old",
        "A.tmp-1-x",
        "A.tmp-1",
        "A.tmp-1-",
        "A.tmp--2",
        "A.tmp-x-2",
        "A.tmp-1-2-3",
        "A.tmp-1-2.bak",
        "A.tmp-1-2.OLD",
        "A.tmp-1-2.old.old",
        "A.tmp-1-2.kept.old",
        "A.TMP-1-2",
        "A.tmp- 1-2",
        "A.tmp-+1-2",
        ".old",
        ".kept",
        "",
    };
    for (const char* name : others) {
        // Filled beforehand, so a parser that stores the base before it refuses the name is
        // caught.
        TemporaryName untouched{"base", "1", "2", TemporaryKind::Kept};
        EXPECT_FALSE(parseTemporaryName(name, &untouched)) << name;
        EXPECT_EQ(untouched.base, "base") << name;
        EXPECT_FALSE(isTemporaryName(name)) << name;
    }
}

} // namespace

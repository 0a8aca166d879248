/*
 * Checks a key=value text format from both sides: parsing text into a map, and writing a map to a
 * file that must read back the same. Parsing is lenient and passes over lines it cannot use, while
 * writing is strict and refuses pairs or comments that would come back changed. A refused write
 * must leave the existing file as it was.
 */
#include "launcher/key_value_file.h"

#include <gtest/gtest.h>

#include "launcher_test_util.h"

namespace kt2l {
namespace {

// The first case shows most rules at once: "a = 1" is trimmed and then replaced by the later "
// a=3", "b= " keeps an empty value, and "=c" is stored under the empty key.
TEST(KeyValueFile, ReadingSkipsCommentsSectionsAndLinesWithoutEquals) {
    struct Case {
        const char* name;
        std::string text;
        KeyValueMap pairs;
    } cases[] = {
        {"mixed lines",
         "a = 1\r\n; x=2\r\n[section]\r\nb= \r\n=c\r\nno equals here\r\n a=3\r\n",
         {{"", "c"}, {"a", "3"}, {"b", ""}}},
        {"hash comment and no final line break", "# k=v\nk2=v2", {{"k2", "v2"}}},
        {"byte-order mark on the first line only",
         "\xEF\xBB\xBFkey=1\n\xEF\xBB\xBFkey=2\n",
         {{"key", "1"}, {"\xEF\xBB\xBFkey", "2"}}},
        {"value keeps later equals signs", "k = a=b \n", {{"k", "a=b"}}},
        {"case matters", "Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseKeyValueText(c.text), c.pairs) << c.name;
}

TEST(KeyValueFile, WritesCommentThenPairsInKeyOrderWithCrLf) {
    kt3test::TempDir dir;
    auto file = dir / "sub" / "folder" / "x.ini"; // parents are made
    // The pairs are given out of order so that the expected a before b shows sorting by key.
    KeyValueMap pairs{{"b", "2"}, {"a", "1"}};
    ASSERT_TRUE(writeKeyValueFile(file, pairs, std::string("x")));
    EXPECT_EQ(kt3test::readFileBytes(file), "; x\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(readKeyValueFile(file), pairs);
    // A missing file reads as an empty map, not as an error.
    EXPECT_TRUE(readKeyValueFile(dir / "missing.ini").empty());
}

// Lines end at the line feed, so a carriage return elsewhere is ordinary text. One at the very end
// of a value would be taken for half of a CR LF pair.
TEST(KeyValueFile, CarriageReturnsInsideAValueReadBackAsWritten) {
    kt3test::TempDir dir;
    auto file = dir / "x.ini";
    const KeyValueMap pairs{{"IsoPath", "/games/a\rb.iso"}, {"OutDir", "\r/out"}, {"k\rk", "v"}};
    ASSERT_TRUE(writeKeyValueFile(file, pairs, std::string("c\rr")));
    EXPECT_EQ(readKeyValueFile(file), pairs);
}

TEST(KeyValueFile, RefusesTextThatWouldNotReadBack) {
    kt3test::TempDir dir;
    auto file = dir / "x.ini";
    ASSERT_TRUE(writeKeyValueFile(file, {{"IsoPath", "/games/disc.iso"}}, std::nullopt));
    const std::string good = kt3test::readFileBytes(file);
    // Each row would read back as something else: a line feed starts a new pair, outer blanks are
    // trimmed away, "[k=1" looks like a section, and "a=b=1" splits at the first equals sign into
    // key a and value "b=1".
    struct Case {
        KeyValueMap pairs;
        std::optional<std::string> comment;
        const char* message;
        // clang-format off
    } cases[] = {
        {{{"IsoPath", "/games/a\nInjected=1"}}, std::nullopt, "the value of IsoPath holds a line break"},
        {{{"IsoPath", "/games/a\r"}}, std::nullopt,
         "the value of IsoPath begins or ends with a blank or a carriage return"},
        {{{"IsoPath", " /games/a"}}, std::nullopt,
         "the value of IsoPath begins or ends with a blank or a carriage return"},
        {{{"k\r", "1"}}, std::nullopt, "the key \"k\r\" cannot be stored"},
        {{{"[k", "1"}}, std::nullopt, "the key \"[k\" cannot be stored"},
        {{{"a=b", "1"}}, std::nullopt, "the key \"a=b\" cannot be stored"},
        {{{"k", "v"}}, std::string("two\nlines"), "the comment holds a line break"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writeKeyValueFile(file, c.pairs, c.comment, &error));
        EXPECT_EQ(error, c.message);
        // The same file is the target in every round, so one refused write that touched it would
        // show here.
        EXPECT_EQ(kt3test::readFileBytes(file), good) << "the old file stays whole";
    }
}

} // namespace
} // namespace kt2l

/*
 * Converts text between UTF-8 and UTF-16, and between UTF-8 and file paths, and compares each
 * result with a fixed expectation. Well-formed rows go both ways and must come back unchanged.
 * Ill-formed input goes one way only, because U+FFFD no longer says what stood there. The tests
 * share the row type but no state.
 */
#include "launcher/text_encoding.h"

#include <gtest/gtest.h>

namespace {

// Holds string objects rather than character pointers, so that a row can carry an embedded NUL
// with its length.
struct Conversion {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(TextEncoding, WellFormedTextRoundTrips) {
    const Conversion cases[] = {
        {"empty", "", u""},
        {"ascii", "EBOOT.OLD", u"EBOOT.OLD"},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"three bytes", "\xE3\x82\xB1\xE3\x82\xB9", u"\u30B1\u30B9"},
        {"outside the BMP", "\xF0\x9F\x8E\xAE!", u"\U0001F3AE!"},
        {"largest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToWide(c.utf8), c.utf16);
        EXPECT_EQ(wideToUtf8(c.utf16), c.utf8);
    }
}

TEST(TextEncoding, IllFormedUtf8BecomesReplacementCharacters) {
    // One U+FFFD per maximal ill-formed subpart; the next good character always survives.
    // clang-format off
    const Conversion cases[] = {
        {"lone trail byte", "a\x80" "b", u"a\uFFFDb"},
        {"truncated at end", "a\xE3\x82", u"a\uFFFD"},
        {"truncated before ascii", "\xE3\x82Z", u"\uFFFDZ"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToWide(c.utf8), c.utf16);
    }
}

TEST(TextEncoding, LoneSurrogatesBecomeReplacementCharacters) {
    // The literals are split before "b" because a hex escape takes in every hex digit that follows
    // it: \xD800b would be read as one number.
    EXPECT_EQ(wideToUtf8(u"a\xD800"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Low before high is no pair, so each unit gives its own U+FFFD.
    EXPECT_EQ(wideToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(wideToUtf8(std::u16string(1, u'\xD83C')), "\xEF\xBF\xBD");
}

TEST(TextEncoding, PathsCrossAsUtf8) {
    const std::string name = "/tmp/Kestrada \xE3\x82\xB1/disc.iso";
    EXPECT_EQ(pathToUtf8(utf8ToPath(name)), name);
#if !defined(_WIN32)
    // A Linux file name need not be UTF-8; its text for the user still is.
    EXPECT_EQ(pathToUtf8(std::filesystem::path("dump\xFF.iso")), "dump\xEF\xBF\xBD.iso");
#endif
}

} // namespace

// How our patterns treat Unicode, decided once here: case-insensitive matching
// folds Unicode case (simple folding), \w \d \s \b follow Unicode properties.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "textfix/regex.h"
#include "textfix/utf8.h"

namespace tavaro::textfix {
namespace {

std::string utf8(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

TEST(RegexSemantics, caseless_matching_folds_unicode_case) {
    const Regex swiggy("\\bswiggy\\b", Regex::caseless);
    EXPECT_TRUE(swiggy.search("SWIGGY"));
    EXPECT_TRUE(swiggy.search("\u017Fwiggy"));  // long s folds to s
    const Regex greek("σοφία", Regex::caseless);
    EXPECT_TRUE(greek.search("ΣΟΦΊΑ"));
    const Regex cyrillic("привет", Regex::caseless);
    EXPECT_TRUE(cyrillic.search("ПРИВЕТ"));
    // Simple folding only: no one-to-many expansions such as ß ↔ ss.
    EXPECT_FALSE(Regex("strasse", Regex::caseless).search("straße"));
    // The replacement is literal: "$1" and "\\1" are not group references.
    EXPECT_EQ(Regex("(a)").replace_all("a", "$1\\1"), "$1\\1");
}

TEST(RegexSemantics, classes_are_unicode_aware) {
    const Regex digits("^\\d+$");
    EXPECT_TRUE(digits.search("١٢٣"));  // Arabic-Indic digits
    EXPECT_TRUE(digits.search("१२३"));  // Devanagari digits
    EXPECT_FALSE(digits.search("½"));
    const Regex spaces("^\\s+$");
    EXPECT_TRUE(spaces.search("\u00A0\u2003\u3000\u2028\t\n\v\f\r "));
    // The ASCII information separators are not white space here.
    EXPECT_FALSE(spaces.search("\x1c"));
    const Regex word("^\\w+$");
    EXPECT_TRUE(word.search("नमस्ते") == false);  // vowel signs are marks, not word characters
    EXPECT_TRUE(word.search("café_٣"));
    EXPECT_TRUE(Regex("\\bé\\b").search("x é y"));
}

TEST(RegexSemantics, character_helpers_agree_with_the_engine) {
    const Regex word("\\w");
    const Regex space("\\s");
    for (char32_t cp = 0; cp < 0x3100; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        const std::string s = utf8(cp);
        std::size_t end = 0;
        ASSERT_EQ(is_word_char(cp), word.match_at(s, 0, end))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(is_space_char(cp), space.match_at(s, 0, end))
            << std::hex << static_cast<unsigned>(cp);
    }
}

// The fast corrections search folds only ASCII letters, the Kelvin sign and
// the long s. That is sound only if no other character matches an ASCII
// character case-insensitively; check it against every code point.
TEST(RegexSemantics, only_kelvin_and_long_s_fold_onto_ascii) {
    std::string all;
    for (char32_t cp = 0x80; cp < 0x110000; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF) {
            append_utf8(all, cp);
        }
    }
    for (char c = 0x21; c < 0x7F; ++c) {
        const Regex r(Regex::escape(std::string(1, c)), Regex::caseless);
        std::set<std::string> found;
        r.for_each_match(all, [&](const Regex::Match& m) { found.emplace(m.str()); });
        std::set<std::string> expected;
        if (c == 'k' || c == 'K') {
            expected.insert(utf8(0x212A));
        }
        if (c == 's' || c == 'S') {
            expected.insert(utf8(0x017F));
        }
        EXPECT_EQ(found, expected) << "character " << c;
    }
}

TEST(Utf8, lower_case_and_repair) {
    EXPECT_EQ(utf8_lower("ÀÉÎ ÕÜ SWIGGY ΣΑ Д"), "àéî õü swiggy σα д");
    EXPECT_EQ(utf8_lower("İ"), "i\u0307");
    EXPECT_EQ(to_valid_utf8("a\xC0\xAF"
                            "b"),
              "a\uFFFD\uFFFD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xF4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");
    EXPECT_TRUE(is_valid_utf8("₹ नमस्ते 😀"));
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
    EXPECT_EQ(trim_space("\u3000 x y\n\u00A0"), "x y");
    EXPECT_EQ(first_chars("₹₹₹", 2), "₹₹");
}

}  // namespace
}  // namespace tavaro::textfix

/*
 * Checks the built-in correction entries as data, the merging of user corrections by position, and
 * replacement on fixed and random texts. User corrections go through merge_user_corrections into a
 * new CorrectionTable, and the text then runs through both apply and apply_reference. The second
 * is the yardstick for the first, so a change in the matching rules has to reach both. Several
 * expected counts depend on one another, so a change to the built-in list touches more than one
 * test.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "textfix/corrections_store.h"
#include "textfix/default_corrections.h"
#include "textfix/utf8.h"

namespace tavaro::textfix {
namespace {

// Counts runs of characters other than ' ', so leading, trailing and doubled blanks add nothing:
// "vi " gives 1 and "a  b" gives 2. A tab or line break would count as part of a word.
std::size_t word_count(std::string_view s) {
    std::size_t n = 0;
    bool in_word = false;
    for (const char c : s) {
        if (c == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++n;
        }
    }
    return n;
}

TEST(DefaultCorrections, table_has_the_stated_shape) {
    EXPECT_EQ(kDefaultCorrections.size(), 404u);
    std::set<std::string_view> keys;
    std::map<std::string_view, std::vector<std::string_view>> keys_of_value;
    for (const DefaultCorrection& c : kDefaultCorrections) {
        EXPECT_TRUE(keys.insert(c.key).second) << "duplicate key " << c.key;
        EXPECT_EQ(utf8_lower(c.key), c.key);
        // Sizes are in bytes, not characters, and blanks count: the key "vi " has exactly the
        // minimum of 3.
        EXPECT_GE(c.key.size(), 3u) << c.key;
        EXPECT_LE(c.key.size(), 16u) << c.key;
        EXPECT_GE(word_count(c.key), 1u) << c.key;
        EXPECT_LE(word_count(c.key), 4u) << c.key;
        keys_of_value[c.value].push_back(c.key);
    }
    EXPECT_EQ(keys_of_value.size(), 297u);
    std::map<std::size_t, int> groups;
    int single_not_lowered = 0;
    for (const auto& [value, ks] : keys_of_value) {
        groups[ks.size()]++;
        // Finds values whose one key is not simply the value in lower case. "Vi " with the key "vi
        // " does not count, since lowering the value gives the key.
        if (ks.size() == 1 && utf8_lower(value) != ks[0]) {
            ++single_not_lowered;
        }
    }
    // Maps a number of keys to how many values have that many. It must agree with the totals
    // above: 197 + 94 + 5 + 1 = 297 values, and 197 + 2*94 + 3*5 + 4 = 404 keys.
    EXPECT_EQ(groups, (std::map<std::size_t, int>{{1, 197}, {2, 94}, {3, 5}, {4, 1}}));
    EXPECT_EQ(single_not_lowered, 2);
    // operator[] adds an empty list for a missing value, so the check fails with size 0 rather
    // than crashing. It has to come after the grouping loop, whose counts such an added entry
    // would distort.
    EXPECT_EQ(keys_of_value["WhatsApp"].size(), 4u);
    EXPECT_EQ(keys_of_value["Vi "], std::vector<std::string_view>{"vi "});
    int apostrophes = 0;
    for (const DefaultCorrection& c : kDefaultCorrections) {
        apostrophes += c.key.find('\'') != std::string_view::npos;
    }
    EXPECT_EQ(apostrophes, 3);
    EXPECT_EQ(kDefaultCorrections.front().value, "Swiggy");
    EXPECT_EQ(kDefaultCorrections.back().key, "google drive");
}

CorrectionTable with_user(const CorrectionList& user) {
    return CorrectionTable(merge_user_corrections(user));
}

TEST(Corrections, built_in_table_cases) {
    struct Case {
        std::string input;
        std::string expected;
        CorrectionList user;
    };
    const std::vector<Case> cases = {
        {"i ordered from swiggy", "i ordered from Swiggy", {}},
        {"SWIGGY", "Swiggy", {}},
        {"big basket and bigbasket", "BigBasket and BigBasket", {}},
        {"swiggyy", "swiggyy", {}},
        {"open the vi editor", "open the Vi editor", {}},
        {"I use vi", "I use vi", {}},
        {"vi, then", "vi, then", {}},
        {"haldirams snacks", "Haldiram's snacks", {}},
        {"Haldiram's", "Haldiram's", {}},
        {"haldiram", "Haldiram's", {}},
        {"dr lal path labs", "Dr Lal PathLabs", {}},
        {"the gem portal", "the GeM Portal", {}},
        {"a gem of a day", "a GeM of a day", {}},
        {"Smallcase", "smallcase", {}},
        {"whats app and what's app", "WhatsApp and WhatsApp", {}},
        {"what\u2019s app", "what\u2019s app", {}},
        {"pay via upi or neft", "pay via UPI or NEFT", {}},
        {"swiggi order", "Swiggy order", {{"swiggi", "Swiggy"}}},
        {"zomato order", "ZOMATO order", {{"zomato", "ZOMATO"}}},
        {"", "", {}},
        // the value is inserted literally
        {"abc", "$0 \\1 $&", {{"abc", "$0 \\1 $&"}}},
        // keys with regular-expression characters match literally
        {"ccc and c++c", "ccc and C++c", {{"c++", "C++"}}},
        {"a.b and axb", "A.B and axb", {{"a.b", "A.B"}}},
        // an inserted value is never matched again, even by a user key
        {"phone pe", "PhonePe", {{"phonepe", "WRONG"}, {"pe", "WRONG"}}},
        // non-ASCII keys fold case too
        {"ÉCOLE école", "École École", {{"école", "École"}}},
        {"\u212Aotak", "Kotak", {}},
    };
    for (const Case& c : cases) {
        const CorrectionTable table = with_user(c.user);
        EXPECT_EQ(table.apply(c.input), c.expected) << "input: " << c.input;
        EXPECT_EQ(table.apply_reference(c.input), c.expected) << "reference, input: " << c.input;
    }
}

TEST(Corrections, merged_map_keeps_built_in_order_with_user_values) {
    const CorrectionList merged =
        merge_user_corrections({{"zomato", "ZOMATO"}, {"zz top", "ZZ Top"}, {"aa", "AA"}});
    // 404 built-in entries plus two new keys make 406; the remaining user key exists already and
    // changes the value at index 1. New keys follow in the order given, not sorted. ASSERT stops
    // the test before the indexing below could run past the end.
    ASSERT_EQ(merged.size(), 406u);
    EXPECT_EQ(merged[1], (Correction{"zomato", "ZOMATO"}));
    EXPECT_EQ(merged[404], (Correction{"zz top", "ZZ Top"}));
    EXPECT_EQ(merged[405], (Correction{"aa", "AA"}));
}

// Random texts built from pieces of keys, values, numbers and separators, run
// through both algorithms with random user corrections on top.
TEST(Corrections, fast_algorithm_matches_the_direct_one) {
    // std::mt19937 yields the same sequence for a given seed on every platform, and % avoids the
    // library distributions, whose results may differ. Reordering the draws or resizing a list
    // gives other texts.
    std::mt19937 rng(20261221);
    const std::vector<std::string> atoms = {
        "swiggy",  "Swiggy", "big",    "basket", "bigbasket", "vi",      "vi ", "haldiram",
        "'s",      "s",      "dr",     "lal",    "path",      "labs",    "gem", "portal",
        "whats",   "app",    "what's", "phone",  "pe",        "PhonePe", "upi", "UPI",
        "é",       "É",      "cole",   "\u212A", "\u017F",    "otak",    "-",   ".",
        ",",       "  ",     " ",      "\n",     "₹",         "_",       "x",   "1",
        "99acres", "a",      "b",      "ab",     "ba",        "c++",     "+",
    };
    // Some keys overlap, such as "a", "ab" and "b a", and some begin or end with a blank or a
    // sign, so the choice between matches and the word boundaries are both put to the test.
    const std::vector<std::string> user_keys = {"a",  "ab", "b a", "big", "vi ", "é",  "école",
                                                "pe", "s",  "c++", "+",   "x ",  " x", "'s"};
    const std::vector<std::string> user_values = {"A", "AB", "B-A", "",    "é", "Vi ",
                                                  "x", " ",  "+",   "Ab ", "s", "'"};
    int differing_results = 0;
    for (int round = 0; round < 150; ++round) {
        CorrectionList user;
        const int n_user = static_cast<int>(rng() % 5);
        for (int i = 0; i < n_user; ++i) {
            std::string value = user_values[rng() % user_values.size()];
            // Empty values take the direct path anyway; keep most tables on
            // the fast one.
            if (value.empty() && rng() % 4 != 0) {
                value.push_back('Z');  // not = "Z", which GCC 12 at -O3 misreads (-Wrestrict)
            }
            // Keys are drawn with replacement, so one list can hold the same key twice with
            // different values.
            user.push_back({user_keys[rng() % user_keys.size()], value});
        }
        const CorrectionTable table = with_user(user);
        for (int t = 0; t < 20; ++t) {
            std::string text;
            const int n = 1 + static_cast<int>(rng() % 14);
            for (int i = 0; i < n; ++i) {
                text += atoms[rng() % atoms.size()];
                if (rng() % 2 == 0) {
                    text += ' ';
                }
            }
            const std::string fast = table.apply(text);
            ASSERT_EQ(fast, table.apply_reference(text)) << "text: [" << text << "]";
            differing_results += fast != text;
        }
    }
    // The inputs must exercise replacements, not only pass through.
    EXPECT_GT(differing_results, 600);
}

}  // namespace
}  // namespace tavaro::textfix

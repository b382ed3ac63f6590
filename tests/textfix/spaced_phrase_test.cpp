/*
 * Compares replace_spaced_phrase, which gets a pattern for the bare phrase, with one regular
 * expression that also covers the white space and commas around it. Both run on the same random
 * texts, and the results must be identical.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "textfix/regex.h"
#include "textfix/spaced_phrase.h"

namespace tavaro::textfix {
namespace {

// The hand-taken white space must give exactly what the whole pattern gives.
TEST(SpacedPhrase, same_result_as_the_whole_pattern) {
    struct Phrase {
        std::string core;
        bool commas;
    };
    const std::vector<Phrase> phrases = {
        {"\\bfull stop\\b", false},
        {"\\b(?:new line|next line)\\b", false},
        {"\\b(um+|uhm+|uh+)\\b", true},
        {"\\bI mean\\b", true},
    };
    const std::vector<std::string> atoms = {
        "full", "stop", "Full Stop", "new",    "line", "next", "um", "umm", "uh",
        "uhm",  "I",    "mean",      " ",      "  ",   "\t",   "\n", ",",   ".",
        "x",    "é",    "\u00A0",    "\u3000", "_",    "1",    "-",
    };
    std::mt19937 rng(42);
    int changed = 0;
    for (const Phrase& p : phrases) {
        const Regex core(p.core, Regex::caseless);
        // The optional comma lies outside the white space on both sides, and at most one is taken
        // per side. In "x , um , y" the match is ", um ,", which leaves "x <R> y" with the blank
        // before the first comma kept.
        const std::string around = p.commas ? ",?\\s*" : "\\s*";
        const std::string after = p.commas ? "\\s*,?" : "\\s*";
        const Regex whole(around + p.core + after, Regex::caseless);
        for (int i = 0; i < 3000; ++i) {
            std::string text;
            const int n = static_cast<int>(rng() % 12);
            for (int k = 0; k < n; ++k) {
                text += atoms[rng() % atoms.size()];
                if (rng() % 2 == 0) {
                    text += ' ';
                }
            }
            const std::string expected = whole.replace_all(text, "<R>");
            ASSERT_EQ(replace_spaced_phrase(text, core, p.commas, "<R>"), expected)
                << p.core << " on [" << text << "]";
            changed += expected != text;
        }
    }
    // Four phrases with 3000 texts each make 12000 comparisons.
    EXPECT_GT(changed, 1000);
}

}  // namespace
}  // namespace tavaro::textfix

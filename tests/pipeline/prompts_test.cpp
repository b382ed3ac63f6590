// The prompts are the product's contract with the model: checked byte for
// byte against the reference texts in data/.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/prompts.h"
#include "support/temp_dir.h"

using namespace tavaro::pipeline;
using tavaro::test::read_file;

namespace {

// TAVARO_PROMPTS_DIR is joined in as a string literal, so the build must define it as the folder
// that holds the reference texts.
std::string reference(const std::string& name) {
    return read_file(std::string(TAVARO_PROMPTS_DIR) + "/" + name + ".txt");
}

}  // namespace

TEST(Prompts, match_their_reference_texts_exactly) {
    struct Case {
        const char* file;
        std::string text;
        std::size_t lines;
    };
    for (const Case& c :
         {Case{"polish_system", kPolishSystem, 12}, Case{"translate_cleanup", kTranslateCleanup, 9},
          Case{"romanize_system", kRomanizeSystem, 7},
          Case{"rescue_suffix", std::string(kRescueSuffix), 3}}) {
        const std::string expected = reference(c.file);
        // Stops the test at an empty reference, which would otherwise match an empty prompt and
        // prove nothing.
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_EQ(c.text, expected) << c.file;
        // Counts newlines plus one, so 12 lines mean 11 newlines. This holds only because the text
        // ends without a newline, as checked below.
        EXPECT_EQ(static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n')) + 1,
                  c.lines)
            << c.file;
        EXPECT_NE(c.text.back(), '\n') << c.file;
    }
}

TEST(Prompts, context_hints_match_and_begin_with_a_space) {
    for (const auto& entry : kContextHints) {
        EXPECT_EQ(entry.hint, reference("hint_" + std::string(entry.context))) << entry.context;
        EXPECT_EQ(context_hint(entry.context), entry.hint);
        // Calling front() on an empty hint would be undefined, and an empty hint needs no leading
        // space.
        if (!entry.hint.empty()) {
            EXPECT_EQ(entry.hint.front(), ' ') << entry.context;
        }
    }
    EXPECT_EQ(context_hint("general"), "");
    EXPECT_EQ(context_hint("unknown"), "");
}

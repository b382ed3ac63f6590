/*
 * Pins down the text-cleaning steps with tables of input and exact expected output. Each table
 * test feeds its rows to one step and compares the whole result, so blanks, line breaks and letter
 * case count as much as the words. The steps are called on their own, not chained, so a row shows
 * what one step does to raw input, and what it leaves alone. Rows where nothing changes matter as
 * much as the others: they mark where a pattern must stop matching. The last test gives one broken
 * string to several steps to check how they treat invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textfix/control_chars.h"
#include "textfix/fillers.h"
#include "textfix/foreign_script.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"
#include "textfix/sentences.h"
#include "textfix/utf8.h"

namespace tavaro::textfix {
namespace {

// One table row. The comparison is exact, so a row whose two strings are equal states that the
// step must leave that text alone.
struct Case {
    std::string input;
    std::string expected;
};

// What a service answers is pasted where the user types: nothing in it may
// be invisible, reorder the text around it or break a line unseen.
TEST(StripControls, invisible_and_reordering_characters_are_removed) {
    // U+2028 and U+2029 become a blank instead of vanishing, or "one" and "two" would run
    // together. The "nul" row passes its length because a plain literal would end at the NUL: n,
    // u, l, NUL and BEL make 5. A joiner stays only with a fitting character on both sides, so the
    // one before " end" goes.
    const std::vector<Case> cases = {
        {"a\u200Bb", "ab"},                      // zero-width space
        {"\uFEFFstart", "start"},                // byte-order mark
        {"left\u200Fright\u200E", "leftright"},  // direction marks
        {"\u202Edlrow\u202C \u2067x\u2069", "dlrow x"},
        {"soft\u00ADhyphen", "softhyphen"},
        {"word\u2060joiner\u2064", "wordjoiner"},  // word joiner, invisible plus
        {"arabic\u061Cmark", "arabicmark"},
        {"tags\U000E0001\U000E0041\U000E007F", "tags"},
        {"one\u2028two\u2029three", "one two three"},
        {std::string("nul\0\x07", 5) + "bell\u0085", "nulbell"},
        {"zwj\u200Dbetween\u200Cletters", "zwjbetweenletters"},
        // Where they carry meaning they stay: conjuncts and half forms in
        // Indian scripts, and joined emoji.
        {"\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937"},
        {"\u0915\u094D\u200C\u0937", "\u0915\u094D\u200C\u0937"},
        {"\u0D7B\u200D\u0D28", "\u0D7B\u200D\u0D28"},
        {"\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"\u2764\uFE0F\u200D\U0001F525", "\u2764\uFE0F\u200D\U0001F525"},
        {"\U0001F44B\U0001F3FD\u200D\u2642\uFE0F", "\U0001F44B\U0001F3FD\u200D\u2642\uFE0F"},
        // ...but not at the edge of one, nor a zero-width non-joiner in emoji.
        {"\u0915\u200D end", "\u0915 end"},
        {"\U0001F469\u200C\U0001F4BB", "\U0001F469\U0001F4BB"},
        {"tab\tand\nnewline stay", "tab\tand\nnewline stay"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, and the
    // streamed input tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(strip_controls(c.input), c.expected) << c.input;
    }
}

TEST(Punctuation, spoken_commands_become_symbols) {
    // The letter after a sentence end and a blank is raised even when the text held the full stop
    // already, as "e.g. this" shows. It is not raised after a line or paragraph break: "next
    // point" stays lower case. "word full  stop" has two blanks inside the phrase, so it is no
    // command, but the blanks still shrink to one.
    const std::vector<Case> cases = {
        {"hello comma how are you question mark i am fine full stop",
         "hello, how are you? I am fine."},
        {"wait dot dot dot what exclamation mark", "wait... What!"},
        {"first line new line second line next line third", "first line\nsecond line\nthird"},
        {"Hello full stop new paragraph next point", "Hello.\n\nnext point"},
        {"call me open bracket after five close bracket please", "call me (after five) please"},
        {"he said open quote hello close quote and left", "he said \"hello\" and left"},
        {"I came to a full stop", "I came to a."},
        {"Full Stop at start", ". At start"},
        {"price is 5 period", "price is 5 period"},
        {"question marks are fun", "question marks are fun"},
        {"e.g. this", "e.g. This"},
        {"items comma comma two", "items,, two"},
        {"word full  stop", "word full stop"},
        {"", ""},
        {"ellipsis", "..."},
        {"a\tcomma\tb", "a, b"},
        {"yes exclamation point no semicolon maybe", "yes! No; maybe"},
        {"see start quote x end quote", "see \"x\""},
        {"f(open parenthesis)", "f( ()"},
        {"COMMA", ","},
        // a line break is whitespace around a command and goes with it
        {"one\n\ncomma two", "one, two"},
        // only ASCII letters are raised after a sentence end
        {"done. élan", "done. élan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_punctuation_commands(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(Punctuation, hindi_and_hinglish_commands_follow_the_english_rules) {
    // The Devanagari rows need more than \b around a phrase. Vowel signs are not word characters,
    // so \b would see a word end inside अल्पविरामों, right after the command, and none between the
    // final sign of कॉमा and a blank. कोमा has another vowel sign than कॉमा and is a different
    // word.
    const std::vector<Case> cases = {
        {"मैं घर जा रहा हूँ पूर्ण विराम तुम कहाँ हो प्रश्नवाचक चिह्न", "मैं घर जा रहा हूँ. तुम कहाँ हो?"},
        {"haan poorn viraam main aa raha hoon", "haan. Main aa raha hoon"},
        {"Poorn Viraam", "."},
        {"bas फुल स्टॉप", "bas."},
        {"pehla कॉमा doosra अल्पविराम teesra", "pehla, doosra, teesra"},
        {"kya haal hai prashn chinh theek", "kya haal hai? Theek"},
        {"pehli baat नई लाइन doosri baat nayi line teesri", "pehli baat\ndoosri baat\nteesri"},
        {"khatam नया पैराग्राफ shuru naya paragraph phir", "khatam\n\nshuru\n\nphir"},
        // English and Hindi commands mix in one sentence
        {"ek comma do कॉमा teen full stop", "ek, do, teen."},
        // a command inside a longer word stays a word
        {"कॉमाओं की गिनती", "कॉमाओं की गिनती"},
        {"अल्पविरामों को हटाओ", "अल्पविरामों को हटाओ"},
        {"नई लाइनें लगाओ", "नई लाइनें लगाओ"},
        {"nayi lines aur naya paragraphs", "nayi lines aur naya paragraphs"},
        {"prashn chinhon ki baat", "prashn chinhon ki baat"},
        {"poorn viraamon se", "poorn viraamon se"},
        {"उसे कोमा हुआ", "उसे कोमा हुआ"},
        // two blanks inside a phrase: not a command
        {"nayi  line", "nayi line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_punctuation_commands(c.input), c.expected) << "input: " << c.input;
    }
}

// Removing a filler also settles the commas around it: "So, um, I" drops both, while "was, like,
// great" keeps one.
TEST(StripFillers, removes_fillers_and_repairs_commas) {
    const std::vector<Case> cases = {
        {"So, um, I think we should go", "So I think we should go"},
        {"uhh okay ummm fine", "okay fine"},
        {"we, uh, went", "we went"},
        {"I mean it works, you know", "it works"},
        {"it was, like, great", "it was, great"},
        {"the plan is like, really good", "the plan is really good"},
        {"the plan is, like, really good", "the plan is, really good"},
        {"It's like great", "it's great"},
        {"I like it", "I like it"},
        {"Umbrella yummy hmm", "Umbrella yummy hmm"},
        {"Hello.\n\num next", "Hello. next"},
        {"", ""},
        {"UHM, YOU KNOW, fine", "fine"},
        {"a  b\n, c", "a b, c"},
        {"It\u2019s like great", "It\u2019s like great"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_fillers(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(PostProcess, doubled_intensifiers_and_compounds) {
    // Both halves of a doubled intensifier take the spelling of the first: "very Very" gives
    // "very, very". Pairs do not overlap, so in "so so so" the first two are used up and the third
    // has no partner. Compounds come out in one fixed lower-case form, even at the start of a
    // sentence.
    const std::vector<Case> cases = {
        {"really really good", "really, really good"},
        {"Really really good", "Really, Really good"},
        {"very Very nice", "very, very nice"},
        {"the the end", "the the end"},
        {"so so so", "so, so so"},
        {"Well known fact", "well-known fact"},
        {"a step by step guide", "a step-by-step guide"},
        {"", ""},
        {"from the get go, a no brainer", "from the get-go, a no-brainer"},
        {"one on one and one to one", "one-on-one and one-to-one"},
        {"DAY TO DAY end to end FACE to face so called",
         "day-to-day end-to-end face-to-face so-called"},
        {"really reallyx", "really reallyx"},
        // word characters are Unicode letters: a doubled non-ASCII word is a
        // whole word too, but not an intensifier
        {"très très bien", "très très bien"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post_process(c.input), c.expected) << "input: " << c.input;
    }
}

// Two changes can meet in one row: "six lakh rupees" first needs its number word as a digit, "6
// lakh", and then the currency word turned into a leading sign, "₹6 lakh".
TEST(IndianNumbers, amounts_are_written_the_indian_way) {
    // Number words change only before lakh or crore, so "ten rupees" stays. An amount that is not
    // converted stays whole: "thirty five lakhs" must not become "thirty 5 lakh". The dot of "Rs.
    // 500" belongs to the unit and goes, but the one in "500 rs." ends the sentence and stays.
    // "₹10 rupees" must not get a second sign.
    const std::vector<Case> cases = {
        {"12 lakhs", "12 lakh"},
        {"3 Crores", "3 crore"},
        {"eight lakh", "8 lakh"},
        {"Thirty Two Crore", "32 crore"},
        {"twenty-five lakh", "25 lakh"},
        {"ninety nine crore", "99 crore"},
        {"seventeen lakh", "17 lakh"},
        {"more than a lakh", "more than 1 lakh"},
        {"thirty five lakhs", "thirty five lakhs"},
        {"40 lakh people", "40 lakh people"},
        {"15 lakh rupees", "₹15 lakh"},
        {"2.5 lakhs rupees", "₹2.5 lakh"},
        {"six lakh rupees", "₹6 lakh"},
        {"eleven crore rupees", "₹11 crore"},
        {"fifty-one crore rupees", "₹51 crore"},
        {"price 300 rupee", "price ₹300"},
        {"5 thousand inr", "₹5 thousand"},
        {"rs 75 thousand", "₹75 thousand"},
        {"Rs. 500", "₹500"},
        {"INR 20 lakh", "₹20 lakh"},
        {"rupees 10 lakh", "₹10 lakh"},
        {"It costs 500 rs.", "It costs ₹500."},
        {"₹10 rupees", "₹10"},
        {"ten rupees", "ten rupees"},
        {"rs10 and 10rs", "rs10 and 10rs"},
        {"one hundred lakh", "one hundred lakh"},
        {"", ""},
        // grouped digits are one amount; the sign never lands inside a number
        {"1,00,000 rupees", "₹1,00,000"},
        {"pay 2,50,000.50 rs now", "pay ₹2,50,000.50 now"},
        {"12.34.56 rupees", "12.34.56 rupees"},
        {"paid,10 rupees", "paid,₹10"},
        {"ab10 rupees", "ab₹10"},
        // \d is any Unicode decimal digit, so Devanagari digits count as digits
        {"१२ lakhs", "१२ lakh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_indian_numbers(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(SplitSentences, splits_after_sentence_ends_but_not_abbreviations) {
    // A separate row type, because the result here is a list of sentences and not one string.
    struct SplitCase {
        std::string input;
        std::vector<std::string> expected;
    };
    // A split needs white space after the mark, so "3.5" stays whole, but no capital after it: "x"
    // and "ok" start sentences. The white space at a split is dropped, while blanks leading the
    // text stay with the first sentence. Blank text gives an empty list, not one empty sentence.
    const std::vector<SplitCase> cases = {
        {"I met Dr. Rao. We spoke.", {"I met Dr. Rao.", "We spoke."}},
        {"One! Two? Three.", {"One!", "Two?", "Three."}},
        {"Line one.\nLine two.", {"Line one.", "Line two."}},
        {"apples etc. and mr. x vs. y", {"apples etc. and mr. x vs. y"}},
        {"", {}},
        {"   ", {}},
        {"no end", {"no end"}},
        {"Ends. ", {"Ends."}},
        {"  Lead. x", {"  Lead.", "x"}},
        {"3.5 is fine. ok", {"3.5 is fine.", "ok"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(split_sentences(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(StripPreamble, removes_leading_commentary) {
    const std::vector<Case> cases = {
        {"Here is the cleaned text:\nHello there.", "Hello there."},
        {"Here's the text: \"Hello.\"", "Hello.\""},
        {"here is\n\n \"quoted\" rest", "quoted\" rest"},
        {"However, I think\nreal text", "real text"},
        {"I've polished it: done", "done"},
        {"I have corrected the grammar:", "I have corrected the grammar:"},
        {"Here is\n", "Here is\n"},
        {"Here\u2019s the text: x", "Here\u2019s the text: x"},
        {"Hereby: x", "Hereby: x"},
        {"I have cats: two", "I have cats: two"},
        {"Hello: world", "Hello: world"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_preamble(c.input), c.expected) << "input: " << c.input;
    }
    // Letter case does not matter, but the opener must start at the very first character: a single
    // leading blank makes it false.
    EXPECT_TRUE(opens_with_preamble("HERE IS it"));
    EXPECT_FALSE(opens_with_preamble(" Here is it"));
}

TEST(ForeignScript, only_the_listed_blocks_count) {
    // The rows around U+FEFF and U+FF00 fix the upper bound of a block as inclusive. U+FEFF is
    // also the byte-order mark that strip_controls removes, so the order of these two steps can
    // change the answer. Bytes that are not UTF-8 count as no script.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain text", false}, {"नमस्ते दोस्त", false},  // Devanagari
        {"வணக்கம்", false},                             // Tamil
        {"مرحبا", true},       {"안녕하세요", true}, {"你好", true},      {"ひらがな", true},
        {"カタカナ", true},    {"\uFEFF", true},  // end of Arabic Presentation Forms-B, included
        {"\uFF00", false},                        // just past it
        {"\u309F", true},      {"", false},          {"\xff\xfe", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(has_foreign_script(text), expected) << "text: " << text;
    }
}

TEST(TextSteps, invalid_utf8_is_repaired_not_rejected) {
    // Two kinds of damage: \xC3 is a lead byte without its continuation and becomes one U+FFFD;
    // \xED\xA0\x80 encodes a surrogate, which UTF-8 forbids, and becomes three, one for each byte.
    const std::string bad = "um hello \xC3 full stop \xED\xA0\x80 there";
    // The braced list compiles only while these steps all return the same type, std::string.
    for (const std::string& out :
         {apply_punctuation_commands(bad), strip_fillers(bad), post_process(bad),
          format_indian_numbers(bad), strip_preamble(bad)}) {
        EXPECT_TRUE(is_valid_utf8(out)) << out;
        // Valid output alone would also pass if the bad bytes, or the whole text, were dropped;
        // the replacement character shows that they were replaced.
        EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos) << out;
    }
    // The command is still found right after a repaired byte and takes the blank before it.
    // "there" keeps its small letter, as U+FFFD and not a letter follows the full stop.
    EXPECT_EQ(apply_punctuation_commands(bad),
              "um hello \xEF\xBF\xBD. \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD there");
}

}  // namespace
}  // namespace tavaro::textfix

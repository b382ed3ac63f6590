/*
 * Rewrites amounts in lakh and crore through a chain of regular expression passes, each working on
 * the output of the one before. Plural units become singular, number words become digits, and only
 * then is a currency word exchanged for a leading rupee sign, because the currency patterns
 * recognise nothing but digits as an amount. "fifteen lakh rupees" thus passes through "15 lakh
 * rupees" to "₹15 lakh". kNumberWords supplies both the values and the alternatives of the
 * single-word pattern.
 */
#include "textfix/indian_numbers.h"

#include <algorithm>

#include "textfix/regex.h"
#include "textfix/text_step.h"

namespace tavaro::textfix {

const std::array<NumberWord, 28> kNumberWords = {{
    {"a", 1},        {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
    {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
    {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},    {"sixty", 60},
    {"seventy", 70}, {"eighty", 80},  {"ninety", 90},
}};

namespace {

// Case-insensitive matching also accepts the Kelvin sign for k and the long s
// for s, so number words are compared after folding those as well.
std::string fold_ascii_word(std::string_view word) {
    std::string out;
    for (std::size_t pos = 0; pos < word.size();) {
        const char32_t cp = decode_utf8(word, pos);
        if (cp == 0x212A) {
            out.push_back('k');
        } else if (cp == 0x017F) {
            out.push_back('s');
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(lower_codepoint(cp)));
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

// Gives 0 for a word outside the table. The words written out in two_words must therefore be
// listed in kNumberWords too, or they would add nothing to the sum.
int word_value(std::string_view word) {
    const std::string folded = fold_ascii_word(word);
    const auto it = std::find_if(kNumberWords.begin(), kNumberWords.end(),
                                 [&](const NumberWord& w) { return w.word == folded; });
    return it == kNumberWords.end() ? 0 : it->value;
}

// Group 1 is the number word and group 2 the unit. Table words go in unescaped, so they must be
// plain letters. Their order is free because white space has to follow: in "sixty lakh" the
// alternative "six" fails at the "t" and matching moves on to "sixty".
std::string single_word_pattern() {
    std::string p = "\\b(";
    for (std::size_t i = 0; i < kNumberWords.size(); ++i) {
        if (i > 0) {
            p += '|';
        }
        p += kNumberWords[i].word;
    }
    p += ")\\s+((?:lakh|crore))\\b";
    return p;
}

// Writes the unit in lower case, so "Crore" and "CRORE" both come out as "crore".
void append_unit(std::string& out, std::string_view unit) {
    out.append(fold_ascii_word(unit));
}

std::string format(std::string_view text) {
    // "\b" before a digit is "no word character before": written as a
    // look-behind, the engine can skip ahead to the digits.
    static const Regex plural_lakh("(?<!\\w)(\\d+(?:\\.\\d+)?)\\s+lakhs\\b", Regex::caseless);
    static const Regex plural_crore("(?<!\\w)(\\d+(?:\\.\\d+)?)\\s+crores\\b", Regex::caseless);
    static const Regex two_words(
        "\\b(twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)[- "
        "](one|two|three|four|five|six|seven|eight|nine)\\s+((?:lakh|crore))\\b",
        Regex::caseless);
    static const Regex one_word(single_word_pattern(), Regex::caseless);
    // An amount whose digits carry group separators (1,00,000) is taken whole,
    // and a match may not start inside a longer number, so the sign never
    // lands between digits.
    static const Regex currency_after(
        "(?<!\\d)(?<!\\d[.,])(\\d+(?:,\\d+)*(?:\\.\\d+)?(?:\\s+(?:lakh|crore|thousand))?)\\s+(?:"
        "rupees?|rs\\.?|inr)\\b",
        Regex::caseless);
    static const Regex currency_before(
        "\\b(?:rupees?|rs\\.?|inr)\\s+(\\d+(?:\\.\\d+)?(?:\\s+(?:lakh|crore|thousand))?)",
        Regex::caseless);
    static const Regex repeated_sign("₹{2,}");

    // Plurals go first because the currency patterns accept only the singular: "15 lakhs rupees"
    // becomes "15 lakh rupees" here and "₹15 lakh" later.
    std::string s = plural_lakh.replace_all(text, [](const Regex::Match& m, std::string& out) {
        out.append(m.group(1)).append(" lakh");
    });
    s = plural_crore.replace_all(s, [](const Regex::Match& m, std::string& out) {
        out.append(m.group(1)).append(" crore");
    });
    // Must run before one_word, which would take just the "two crore" of "thirty two crore" and
    // leave "thirty 2 crore". Here 30 + 2 gives "32 crore".
    s = two_words.replace_all(s, [](const Regex::Match& m, std::string& out) {
        out.append(std::to_string(word_value(m.group(1)) + word_value(m.group(2))));
        out.push_back(' ');
        append_unit(out, m.group(3));
    });
    s = one_word.replace_all(s, [](const Regex::Match& m, std::string& out) {
        out.append(std::to_string(word_value(m.group(1))));
        out.push_back(' ');
        append_unit(out, m.group(2));
    });
    // Both currency patterns keep the amount in group 1 and the currency word outside it, so one
    // callback serves both and the word disappears.
    const auto sign_and_amount = [](const Regex::Match& m, std::string& out) {
        out.append("₹").append(m.group(1));
    };
    s = currency_after.replace_all(s, sign_and_amount);
    s = currency_before.replace_all(s, sign_and_amount);
    // Text that already carried the sign, such as "₹500 rupees", is "₹₹500" by now and goes back
    // to a single sign.
    return repeated_sign.replace_all(s, "₹");
}

}  // namespace

std::string format_indian_numbers(std::string_view text) noexcept {
    return run_text_step(text, format);
}

}  // namespace tavaro::textfix

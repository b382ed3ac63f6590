/*
 * Cleans transcribed text in two separate passes built from fixed regular expressions.
 * strip_fillers first turns hesitation phrases into blanks and then repairs the commas and blanks
 * around them, so its phrase loop has to come before its rule loop. post_process handles doubled
 * words first and joins the listed compounds afterwards. The patterns are compiled once, on first
 * use, and shared by later calls.
 */
#include "textfix/fillers.h"

#include <algorithm>
#include <vector>

#include "textfix/regex.h"
#include "textfix/spaced_phrase.h"
#include "textfix/text_step.h"

namespace tavaro::textfix {

// Entries must be lower case, because is_intensifier lowers the word it looks up but not the list.
const std::array<std::string_view, 17> kIntensifiers = {
    "so",        "too",       "just",      "very",       "badly",      "quite",
    "super",     "deeply",    "highly",    "really",     "totally",    "strongly",
    "extremely", "literally", "seriously", "absolutely", "completely",
};

// The pattern is regular expression source while the replacement is literal, so "Day to day" comes
// out as "day-to-day" without its capital.
const std::array<CompoundFix, 10> kCompounds = {{
    {"\\bget go\\b", "get-go"},
    {"\\bno brainer\\b", "no-brainer"},
    {"\\bwell known\\b", "well-known"},
    {"\\bso called\\b", "so-called"},
    {"\\bday to day\\b", "day-to-day"},
    {"\\bend to end\\b", "end-to-end"},
    {"\\bface to face\\b", "face-to-face"},
    {"\\bstep by step\\b", "step-by-step"},
    {"\\bone on one\\b", "one-on-one"},
    {"\\bone to one\\b", "one-to-one"},
}};

namespace {

struct Rule {
    Regex pattern;
    std::string_view replacement;
};

std::string strip(std::string_view text) {
    // Each stands for ",?\s*" + phrase + "\s*,?".
    static const std::array<Regex, 3> spoken = {
        Regex("\\b(um+|uhm+|uh+)\\b", Regex::caseless),
        Regex("\\byou know\\b", Regex::caseless),
        Regex("\\bI mean\\b", Regex::caseless),
    };
    // Rows run in order, and the last two clean up after the others. "So, um, it is like, good"
    // arrives here with two blanks after "So"; the second row shortens "is like, good" to "is
    // good", and the fourth closes the double blank.
    static const std::array<Rule, 5> rules = {{
        {Regex(",\\s*\\blike\\b\\s*,", Regex::caseless), ","},
        // The kept word is written in fixed lower case, whatever its case was.
        {Regex("\\bis,?\\s+like\\s*,\\s+", Regex::caseless), "is "},
        {Regex("\\bit's,?\\s+like,?\\s+", Regex::caseless), "it's "},
        {Regex("  +"), " "},
        {Regex("\\s+,"), ","},
    }};
    std::string s(text);
    for (const Regex& phrase : spoken) {
        s = replace_spaced_phrase(s, phrase, true, " ");
    }
    for (const Rule& r : rules) {
        s = r.pattern.replace_all(s, r.replacement);
    }
    return std::string(trim_space(s));
}

bool is_intensifier(std::string_view word) {
    const std::string lower = utf8_lower(word);
    return std::find(kIntensifiers.begin(), kIntensifiers.end(), lower) != kIntensifiers.end();
}

std::string fix_doubles_and_compounds(std::string_view text) {
    static const Regex doubled("\\b(\\w+) \\1\\b", Regex::caseless);
    std::string s = doubled.replace_all(text, [](const Regex::Match& m, std::string& out) {
        const std::string_view first = m.group(1);
        if (is_intensifier(first)) {
            out.append(first).append(", ").append(first);
        } else {
            // Other doubles, such as "had had", can be correct and stay as they are.
            out.append(m.str());
        }
    });
    static const std::vector<Regex> compounds = [] {
        std::vector<Regex> v;
        for (const CompoundFix& c : kCompounds) {
            v.emplace_back(c.pattern, Regex::caseless);
        }
        return v;
    }();
    // compounds[i] was built from kCompounds[i], so the index pairs each pattern with its own
    // replacement.
    for (std::size_t i = 0; i < compounds.size(); ++i) {
        s = compounds[i].replace_all(s, kCompounds[i].replacement);
    }
    return s;
}

}  // namespace

std::string strip_fillers(std::string_view text) noexcept {
    return run_text_step(text, strip);
}

std::string post_process(std::string_view text) noexcept {
    return run_text_step(text, fix_doubles_and_compounds);
}

}  // namespace tavaro::textfix

#include "textfix/hindi_commands.h"

#include <array>
#include <string_view>

#include "textfix/regex.h"
#include "textfix/spaced_phrase.h"

namespace tavaro::textfix {
namespace {

// Devanagari vowel signs are marks, which \b does not count as part of a
// word, so "कॉमा" would never end at a \b; instead, a letter, mark or digit
// on either side means the phrase is part of a longer word.
Regex whole_words(std::string_view alternatives) {
    std::string pattern = "(?<![\\p{L}\\p{M}\\p{N}_])(?:";
    pattern += alternatives;
    pattern += ")(?![\\p{L}\\p{M}\\p{N}_])";
    return Regex(pattern, Regex::caseless);
}

struct Command {
    Regex pattern;
    const char* replacement;
};

// New paragraph before new line, as in English; every row works on the
// output of the rows before it.
const std::array<Command, 5>& commands() {
    static const std::array<Command, 5> table = {{
        {whole_words("पूर्ण विराम|फुल स्टॉप|poorn viraam|poorn viram|purn viram"), ". "},
        {whole_words("प्रश्नवाचक चिह्न|प्रश्नवाचक चिन्ह|प्रश्न चिह्न|prashn chinh|prashna chinh"), "? "},
        {whole_words("अल्पविराम|कॉमा|alpviraam|alpviram"), ", "},
        {whole_words("नया पैराग्राफ|naya paragraph"), "\n\n"},
        {whole_words("नई लाइन|नयी लाइन|nayi line|nai line"), "\n"},
    }};
    return table;
}

}  // namespace

std::string replace_hindi_commands(std::string text) {
    for (const Command& c : commands()) {
        text = replace_spaced_phrase(text, c.pattern, false, c.replacement);
    }
    return text;
}

}  // namespace tavaro::textfix

#include "textfix/punctuation.h"

#include <array>
#include <utility>

#include "textfix/hindi_commands.h"
#include "textfix/regex.h"
#include "textfix/spaced_phrase.h"
#include "textfix/text_step.h"

namespace tavaro::textfix {

namespace {

// Each phrase stands for "\s*\b" + phrase + "\b\s*": the white space around a
// command belongs to it and vanishes with it.
struct Command {
    Regex pattern;
    std::string_view replacement;
};

// Order matters: every row works on the output of the rows before it.
const std::array<Command, 14>& commands() {
    static const std::array<Command, 14> table = {{
        {Regex("\\bfull stop\\b", Regex::caseless), ". "},
        {Regex("\\bquestion mark\\b", Regex::caseless), "? "},
        {Regex("\\bexclamation mark\\b", Regex::caseless), "! "},
        {Regex("\\bexclamation point\\b", Regex::caseless), "! "},
        {Regex("\\bdot dot dot\\b", Regex::caseless), "... "},
        {Regex("\\bellipsis\\b", Regex::caseless), "... "},
        {Regex("\\bcomma\\b", Regex::caseless), ", "},
        {Regex("\\bsemicolon\\b", Regex::caseless), "; "},
        {Regex("\\bnew paragraph\\b", Regex::caseless), "\n\n"},
        {Regex("\\b(?:new line|next line)\\b", Regex::caseless), "\n"},
        {Regex("\\b(?:open bracket|open parenthesis)\\b", Regex::caseless), " ("},
        {Regex("\\b(?:close bracket|close parenthesis)\\b", Regex::caseless), ") "},
        {Regex("\\b(?:open quote|start quote)\\b", Regex::caseless), " \""},
        {Regex("\\b(?:close quote|end quote)\\b", Regex::caseless), "\" "},
    }};
    return table;
}

std::string apply(std::string_view text) {
    std::string s(text);
    for (const Command& c : commands()) {
        s = replace_spaced_phrase(s, c.pattern, false, c.replacement);
    }
    s = replace_hindi_commands(std::move(s));
    // Case-sensitive on purpose: only an ASCII lower-case letter is raised.
    static const Regex sentence_start("([.?!] )([a-z])");
    s = sentence_start.replace_all(s, [](const Regex::Match& m, std::string& out) {
        out.append(m.group(1));
        out.push_back(static_cast<char>(m.group(2)[0] - 'a' + 'A'));
    });
    static const Regex blank_runs(" {2,}");
    s = blank_runs.replace_all(s, " ");
    static const Regex blank_before_mark(" ([,;])");
    s = blank_before_mark.replace_all(
        s, [](const Regex::Match& m, std::string& out) { out.append(m.group(1)); });
    return std::string(trim_space(s));
}

}  // namespace

std::string apply_punctuation_commands(std::string_view text) noexcept {
    return run_text_step(text, apply);
}

}  // namespace tavaro::textfix

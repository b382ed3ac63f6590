#include "textfix/punctuation.h"

#include <array>
#include <utility>

#include "textfix/regex.h"
#include "textfix/text_step.h"

namespace tavaro::textfix {

namespace {

struct Command {
    Regex pattern;
    std::string_view replacement;
};

// Order matters: every row works on the output of the rows before it.
const std::array<Command, 14>& commands() {
    static const std::array<Command, 14> table = {{
        {Regex("\\s*\\bfull stop\\b\\s*", Regex::CASELESS), ". "},
        {Regex("\\s*\\bquestion mark\\b\\s*", Regex::CASELESS), "? "},
        {Regex("\\s*\\bexclamation mark\\b\\s*", Regex::CASELESS), "! "},
        {Regex("\\s*\\bexclamation point\\b\\s*", Regex::CASELESS), "! "},
        {Regex("\\s*\\bdot dot dot\\b\\s*", Regex::CASELESS), "... "},
        {Regex("\\s*\\bellipsis\\b\\s*", Regex::CASELESS), "... "},
        {Regex("\\s*\\bcomma\\b\\s*", Regex::CASELESS), ", "},
        {Regex("\\s*\\bsemicolon\\b\\s*", Regex::CASELESS), "; "},
        {Regex("\\s*\\bnew paragraph\\b\\s*", Regex::CASELESS), "\n\n"},
        {Regex("\\s*\\b(?:new line|next line)\\b\\s*", Regex::CASELESS), "\n"},
        {Regex("\\s*\\b(?:open bracket|open parenthesis)\\b\\s*", Regex::CASELESS), " ("},
        {Regex("\\s*\\b(?:close bracket|close parenthesis)\\b\\s*", Regex::CASELESS), ") "},
        {Regex("\\s*\\b(?:open quote|start quote)\\b\\s*", Regex::CASELESS), " \""},
        {Regex("\\s*\\b(?:close quote|end quote)\\b\\s*", Regex::CASELESS), "\" "},
    }};
    return table;
}

std::string apply(std::string_view text) {
    std::string s(text);
    for (const Command& c : commands()) {
        s = c.pattern.replace_all(s, c.replacement);
    }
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

std::string _apply_punctuation_commands(std::string_view text) noexcept {
    return run_text_step(text, apply);
}

}  // namespace tavaro::textfix

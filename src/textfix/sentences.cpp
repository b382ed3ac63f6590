/*
 * Splits text into sentences and removes an introductory line such as "Here is the text:" from its
 * start. Splitting hides the full stops of known abbreviations behind a placeholder, cuts at the
 * white space after sentence marks, and then restores the stops. Detecting and removing an
 * introduction share one pattern, preamble_starts, so both agree on what counts as one.
 */
#include "textfix/sentences.h"

#include "textfix/text_step.h"
#include "textfix/utf8.h"

namespace tavaro::textfix {

namespace {

// Must not contain ".", "!" or "?", or sentence_gap could cut right after it.
constexpr std::string_view kDotPlaceholder = "<DOT>";

std::string replace_placeholder(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    std::size_t from = 0;
    for (std::size_t at; (at = part.find(kDotPlaceholder, from)) != std::string_view::npos;) {
        out.append(part.substr(from, at - from)).push_back('.');
        from = at + kDotPlaceholder.size();
    }
    out.append(part.substr(from));
    return out;
}

bool is_blank(std::string_view valid) {
    return trim_space(valid).empty();
}

// chars is a set, not a prefix: leading characters found in it are dropped in whatever order they
// come.
std::string strip_leading(std::string_view s, std::string_view chars) {
    const std::size_t first = s.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

// The introduction ends at the first line feed or, in text without one, at the first colon:
// "Here's the text: Hello" gives "Hello". If nothing would remain after the cut, or neither
// character occurs, the text is returned whole.
std::string drop_preamble_line(std::string_view text) {
    if (!preamble_starts().search(text)) {
        return std::string(text);
    }
    if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
        std::string rest = strip_leading(text.substr(lf), "\n \"");
        if (!rest.empty()) {
            return rest;
        }
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string rest = strip_leading(trim_space(text.substr(colon + 1)), "\"");
        if (!rest.empty()) {
            return rest;
        }
    }
    return std::string(text);
}

}  // namespace

// "^" matches just at the very start of the text, so the same words further down, or after leading
// blanks, do not count.
const Regex& preamble_starts() {
    static const Regex pattern("^(?:Here(?:'s| is)\\b|However[,\\s]+I\\b|I(?:'ve| have) \\w+ed\\b)",
                               Regex::caseless);
    return pattern;
}

bool opens_with_preamble(std::string_view text) noexcept {
    try {
        return preamble_starts().search(to_valid_utf8(text));
    } catch (...) {
        return false;
    }
}

// "Dr. Rao came. He left." is marked as "Dr<DOT> Rao came. He left.", cut into two parts and
// restored to "Dr. Rao came." and "He left.".
std::vector<std::string> split_sentences(std::string_view text) noexcept {
    try {
        static const Regex abbreviation(
            "\\b(Mr|Mrs|Ms|Dr|Prof|Sr|Jr|Rev|Gen|Lt|Sgt|Cpl|Capt|Col|Gov|Sen|Rep|vs|etc|St|Co|Corp|"
            "Inc|Ltd|Dept|Approx|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec|Mon|Tue|Wed|Thu|Fri|"
            "Sat|Sun)\\.",
            Regex::caseless);
        // The look-behind leaves the mark with its sentence, and the required white space keeps
        // "3.5" in one piece.
        static const Regex sentence_gap("(?<=[.!?])\\s+");
        const std::string valid = to_valid_utf8(text);
        const std::string marked =
            abbreviation.replace_all(valid, [](const Regex::Match& m, std::string& out) {
                out.append(m.group(1)).append(kDotPlaceholder);
            });
        std::vector<std::string> sentences;
        for (const std::string& part : sentence_gap.split(marked)) {
            std::string restored = replace_placeholder(part);
            // White space after the last sentence leaves an empty final part, which is dropped
            // here.
            if (!is_blank(restored)) {
                sentences.push_back(std::move(restored));
            }
        }
        return sentences;
    } catch (...) {
        // Keep the text as one piece rather than lose it.
        try {
            std::string valid = to_valid_utf8(text);
            if (is_blank(valid)) {
                return {};
            }
            return {std::move(valid)};
        } catch (...) {
            // An exception leaving this noexcept function would end the program, so a second
            // failure gives an empty list.
            return {};
        }
    }
}

std::string strip_preamble(std::string_view text) noexcept {
    return run_text_step(text, drop_preamble_line);
}

}  // namespace tavaro::textfix

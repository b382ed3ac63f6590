#include "textfix/spaced_phrase.h"

#include "textfix/utf8.h"

namespace tavaro::textfix {

std::string replace_spaced_phrase(std::string_view text, const Regex& core, bool optional_commas,
                                  std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    std::size_t phrase_start = 0;
    std::size_t phrase_end = 0;
    while (pos <= text.size() && core.find(text, pos, phrase_start, phrase_end)) {
        // The leftmost start of the full pattern: the white space run before
        // the phrase (and a comma before that), but nothing an earlier match
        // already took.
        std::size_t start = phrase_start;
        while (start > pos) {
            std::size_t before = previous_char_start(text, start);
            std::size_t probe = before;
            if (!is_space_char(decode_utf8(text, probe))) {
                break;
            }
            start = before;
        }
        if (optional_commas && start > pos && text[start - 1] == ',') {
            --start;
        }
        std::size_t end = phrase_end;
        while (end < text.size()) {
            std::size_t next = end;
            if (!is_space_char(decode_utf8(text, next))) {
                break;
            }
            end = next;
        }
        if (optional_commas && end < text.size() && text[end] == ',') {
            ++end;
        }
        out.append(text.substr(copied, start - copied));
        out.append(replacement);
        copied = end;
        if (end == pos) {
            break;  // an empty core cannot occur with whole-word phrases
        }
        pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace tavaro::textfix

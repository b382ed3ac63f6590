/*
 * Checks, repairs, decodes, encodes, lower-cases and trims UTF-8 text held in plain byte strings.
 * One strict byte check serves both validation and repair, while the decoder skips that check and
 * relies on text already repaired. The scanning loops share a byte position that the decoder moves
 * forward, and the backward step finds the character before it. Beyond ASCII, lower case comes
 * from sorted tables and the character classes from the regex engine, which is why ASCII is
 * answered first without either.
 */
#include "textfix/utf8.h"

#include <algorithm>

#include "textfix/regex.h"
#include "textfix/unicode_lower_table.h"

namespace tavaro::textfix {

namespace {

// Length of the well-formed sequence at pos, or 0 when it is ill-formed.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. Lead bytes
    // above F4 would pass U+10FFFF, so they fall through to 0 with the stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // Only the second byte has a narrowed range. After E0 it starts at A0, since E0 80 80
        // would spell a value below U+0800 that has a shorter form.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;  // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one allowed.
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed. This test must come before the
    // reads at pos + 1 and beyond.
    if (pos + len > s.size()) {
        return 0;
    }
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b1 < lo || b1 > hi) {
        return 0;
    }
    for (std::size_t i = 2; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (b < 0x80 || b > 0xBF) {
            return 0;
        }
    }
    return len;
}

bool is_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string encode(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = valid_sequence_length(text, pos);
        if (n == 0) {
            return false;
        }
        pos += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = valid_sequence_length(text, pos);
        if (n == 0) {
            // Only one byte is skipped, so the next one is tested afresh and a good character
            // after a broken one survives. E2 82 41 becomes two U+FFFD and then "A".
            out.append("\xEF\xBF\xBD");
            ++pos;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The shift leaves just the lead byte's payload bits: 1F for two bytes, 0F for three, 07 for
    // four. E2 82 AC gives 2, then 82 hex, then 20AC hex, the euro sign.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len && pos + i < text.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    // The clamp keeps pos within the text even when the last sequence is cut short, so callers'
    // loops still end.
    pos = std::min(pos + len, text.size());
    return cp;
}

std::size_t previous_char_start(std::string_view text, std::size_t pos) noexcept {
    // The step back comes before the test, so a pos of 0 would wrap around; callers check for that
    // first.
    do {
        --pos;
    } while (pos > 0 && is_continuation(text[pos]));
    return pos;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t codepoint_count(std::string_view valid) noexcept {
    // Each well-formed character has exactly one byte that is not a continuation byte, so counting
    // those needs no decoding.
    return static_cast<std::size_t>(
        std::count_if(valid.begin(), valid.end(), [](char c) { return !is_continuation(c); }));
}

std::string_view first_chars(std::string_view valid, std::size_t max_chars) noexcept {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < valid.size(); ++n) {
        decode_utf8(valid, pos);
    }
    return valid.substr(0, pos);
}

char32_t lower_codepoint(char32_t cp) noexcept {
    if (cp < 0x80) {
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    }
    // The binary search needs the table sorted by its from field. A code point without an entry
    // comes back unchanged.
    const auto it = std::lower_bound(kUnicodeLower.begin(), kUnicodeLower.end(), cp,
                                     [](const LowerMapping& m, char32_t c) { return m.from < c; });
    return (it != kUnicodeLower.end() && it->from == cp) ? it->to : cp;
}

std::string utf8_lower(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b));
            ++pos;
            continue;
        }
        // Expansions are looked up before the one-to-one table, because lower_codepoint can return
        // only a single code point.
        const char32_t cp = decode_utf8(valid, pos);
        const auto exp =
            std::find_if(kUnicodeLowerExpansions.begin(), kUnicodeLowerExpansions.end(),
                         [cp](const LowerExpansion& e) { return e.from == cp; });
        if (exp != kUnicodeLowerExpansions.end()) {
            out.append(exp->to);
        } else {
            append_utf8(out, lower_codepoint(cp));
        }
    }
    return out;
}

bool is_word_char(char32_t cp) noexcept {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
               cp == '_';
    }
    // Asking the engine itself keeps word boundaries found here identical to
    // the \b of the patterns.
    try {
        // The pattern is compiled on the first non-ASCII call and then reused. Compiling and
        // encoding may throw, and this function is noexcept, so a failure counts as "not a word
        // character".
        static const Regex word("\\w");
        std::size_t end = 0;
        return word.match_at(encode(cp), 0, end);
    } catch (...) {
        return false;
    }
}

bool is_space_char(char32_t cp) noexcept {
    if (cp < 0x80) {
        // The range from tab to carriage return covers codes 9 to 13, which includes line feed,
        // vertical tab and form feed.
        return cp == ' ' || (cp >= '\t' && cp <= '\r');
    }
    try {
        static const Regex space("\\s");
        std::size_t end = 0;
        return space.match_at(encode(cp), 0, end);
    } catch (...) {
        return false;
    }
}

std::string_view trim_space(std::string_view valid) noexcept {
    std::size_t begin = 0;
    while (begin < valid.size()) {
        std::size_t next = begin;
        if (!is_space_char(decode_utf8(valid, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = valid.size();
    // Stopping at begin leaves an empty view for text that is all white space, and keeps
    // previous_char_start from being called at 0. The result points into the caller's text and
    // lives no longer than it.
    while (end > begin) {
        const std::size_t prev = previous_char_start(valid, end);
        std::size_t tmp = prev;
        if (!is_space_char(decode_utf8(valid, tmp))) {
            break;
        }
        end = prev;
    }
    return valid.substr(begin, end - begin);
}

}  // namespace tavaro::textfix

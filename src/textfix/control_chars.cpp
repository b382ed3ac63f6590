#include "textfix/control_chars.h"

#include <iterator>

#include "textfix/utf8.h"

namespace tavaro::textfix {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;

struct Range {
    char32_t first;
    char32_t last;
};

bool in(char32_t cp, const Range* begin, const Range* end) {
    for (const Range* r = begin; r != end; ++r) {
        if (cp >= r->first && cp <= r->last) {
            return true;
        }
    }
    return false;
}

// General category Cf (Unicode 15.1), with all of the tag block: invisible,
// and some of them turn the text around them. ZWNJ and ZWJ are among them
// and handled apart.
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

// Devanagari to Sinhala: there a ZWJ or ZWNJ after a virama picks a half
// form or keeps a conjunct apart, and changes what is read.
bool is_indic(char32_t cp) {
    return cp >= 0x0900 && cp <= 0x0DFF;
}

// Characters that emoji sequences join (Extended_Pictographic, roughly).
constexpr Range kPictographic[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2190, 0x21FF},   {0x2300, 0x23FF}, {0x25A0, 0x27BF}, {0x2900, 0x297F},
    {0x2B00, 0x2BFF},   {0x3030, 0x3030},   {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F000, 0x1FAFF}, {0x1FC00, 0x1FFFD},
};

bool is_pictographic(char32_t cp) {
    return in(cp, std::begin(kPictographic), std::end(kPictographic));
}

// What may stand before the joiner of an emoji sequence: the emoji itself,
// its presentation selector or its skin tone.
bool ends_emoji(char32_t cp) {
    return is_pictographic(cp) || cp == 0xFE0F;
}

bool joiner_carries_meaning(char32_t joiner, char32_t before, char32_t after) {
    if (is_indic(before) && is_indic(after)) {
        return true;
    }
    return joiner == kZeroWidthJoiner && ends_emoji(before) && is_pictographic(after);
}

}  // namespace

std::string strip_controls(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    char32_t last = 0;  // the last character kept
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(valid, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            if (cp == '\t' || cp == '\n') {
                out += static_cast<char>(cp);
                last = cp;
            }
            continue;
        }
        // A line break the user would not see coming; a space keeps the
        // words apart.
        if (cp == 0x2028 || cp == 0x2029) {
            out += ' ';
            last = ' ';
            continue;
        }
        if (cp == kZeroWidthJoiner || cp == kZeroWidthNonJoiner) {
            std::size_t next_pos = pos;
            const char32_t next = pos < valid.size() ? decode_utf8(valid, next_pos) : 0;
            if (joiner_carries_meaning(cp, last, next)) {
                out.append(valid, start, pos - start);
            }
            continue;
        }
        if (in(cp, std::begin(kFormat), std::end(kFormat))) {
            continue;
        }
        out.append(valid, start, pos - start);
        last = cp;
    }
    return out;
}

}  // namespace tavaro::textfix

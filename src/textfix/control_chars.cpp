/*
 * Filters control and bidirectional formatting characters out of text by looking at its UTF-8
 * bytes in a single pass. Making the text valid first is what lets the byte tests work: C2 and E2
 * can then only be lead bytes.
 */
#include "textfix/control_chars.h"

#include "textfix/utf8.h"

namespace tavaro::textfix {

std::string strip_controls(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 || c == 0x7F) {
            if (c == '\t' || c == '\n') {
                out += static_cast<char>(c);
            }
            continue;
        }
        // Reads 0 past the end, which lies outside all the ranges tested below.
        const auto next = [&](std::size_t k) {
            return i + k < valid.size() ? static_cast<unsigned char>(valid[i + k]) : 0u;
        };
        // U+0080 to U+009F.
        if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            ++i;
            continue;
        }
        // U+202A to U+202E are E2 80 AA..AE; U+2066 to U+2069 are E2 81 A6..A9.
        if (c == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE) ||
                          (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9))) {
            // The loop's own increment skips the third byte.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace tavaro::textfix

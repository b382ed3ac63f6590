/*
 * Shapes text and numbers for display: cutting to a number of characters, printing with fixed
 * decimals, and quoting with control characters escaped. The functions share no state, and the two
 * that walk text work on UTF-8 bytes.
 */
#include "pipeline/log_text.h"

#include <cstdio>

namespace tavaro::pipeline {

// The result is a view into the caller's text, so it must not outlive it.
std::string_view first_chars(std::string_view text, std::size_t max_chars) noexcept {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) are not counted, so a cut falls only before a lead byte:
        // "é1" with max_chars 1 stops at index 2, keeping both bytes of "é".
        if ((byte & 0xC0) != 0x80) {
            if (chars == max_chars) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

std::string fixed_decimals(double value, int decimals) {
    // A service may answer 1e308, which takes 309 digits before the point:
    // the text is measured first and written into a buffer of its size.
    decimals = decimals < 0 ? 0 : (decimals > 17 ? 17 : decimals);
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (n <= 0) {
        return {};
    }
    // One byte extra for the terminating NUL snprintf writes; the resize below drops it.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string quoted_literal(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: it's becomes "it's", while text holding
    // both kinds gets single quotes and \' inside.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080 to U+009F).
            char buf[8];
            // The pair C2 85 is written as \x85, and the index then skips its second byte.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

}  // namespace tavaro::pipeline

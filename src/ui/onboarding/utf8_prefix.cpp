/*
 * Cuts a UTF-8 string after a given number of characters. _first_utf8_chars walks the text from
 * the start, adding the length _sequence_length reports at each position, until the count or the
 * end is reached.
 */
#include "ui/onboarding/utf8_prefix.h"

namespace tavaro::onboarding {
namespace {

// Length of the well-formed sequence starting at `i`, or 1 when it is not one.
std::size_t _sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    // A sequence cut off by the end counts byte by byte: a final E2 82 is two characters.
    if (i + length > text.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

}  // namespace

std::string _first_utf8_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        end += _sequence_length(text, end);
    }
    return std::string(text.substr(0, end));
}

}  // namespace tavaro::onboarding

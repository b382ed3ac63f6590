/*
 * Checks, repairs and shortens text by its UTF-8 structure. One strict step measures the sequence
 * at a position; the check stops at the first failure while the repair moves on past it, so both
 * agree on what is valid. The cut does not validate and only looks at the bytes around the place
 * where it would end.
 */
#include "server/stored_text.h"

namespace tavaro::server {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is
// none: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    // The range allowed for the second byte, narrowed by some lead bytes: E0 80 would begin an
    // overlong form, ED A0 a surrogate, F4 90 something past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Tested before any later byte is read, so a sequence broken off by the end of the text gives
    // 0 instead of a read past it.
    if (i + n > s.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

}  // namespace

std::string unstorable_reason(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return "contains a NUL character";
    }
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            return "is not valid UTF-8";
        }
        i += n;
    }
    return {};
}

std::string repaired_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The rest of a broken sequence is replaced with it.
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
                ++i;
            }
            continue;
        }
        // A NUL is well-formed UTF-8 of length 1, so it has to be dropped here.
        if (text[i] != '\0') {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string cut_at_character(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    std::size_t end = max_bytes;
    // `text[end]` is the first byte left out; while it continues a character, the cut moves back.
    // A three-byte character cut at 2 bytes takes `end` from 2 to 0 and gives an empty string.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace tavaro::server

#include "textfix/foreign_script.h"

#include <array>
#include <utility>

#include "textfix/utf8.h"

namespace tavaro::textfix {

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 9> kForeignRanges = {{
    {0x0600, 0x06FF},  // Arabic
    {0x0750, 0x077F},  // Arabic Supplement
    {0xFB50, 0xFDFF},  // Arabic Presentation Forms-A
    {0xFE70, 0xFEFF},  // Arabic Presentation Forms-B
    {0xAC00, 0xD7AF},  // Hangul Syllables
    {0x1100, 0x11FF},  // Hangul Jamo
    {0x3130, 0x318F},  // Hangul Compatibility Jamo
    {0x4E00, 0x9FFF},  // CJK Unified Ideographs
    {0x3040, 0x30FF},  // Hiragana and Katakana
}};

}  // namespace

bool has_foreign_script(std::string_view text) noexcept {
    try {
        const std::string valid = to_valid_utf8(text);
        for (std::size_t pos = 0; pos < valid.size();) {
            const char32_t cp = decode_utf8(valid, pos);
            for (const auto& [lo, hi] : kForeignRanges) {
                if (cp >= lo && cp <= hi) {
                    return true;
                }
            }
        }
    } catch (...) {
        // Out of memory while making the text valid: treat it as Latin text.
    }
    return false;
}

}  // namespace tavaro::textfix

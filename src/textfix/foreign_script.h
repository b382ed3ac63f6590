#pragma once

#include <string_view>

namespace tavaro::textfix {

// True when the text holds a character of the Arabic, Hangul, CJK ideograph,
// Hiragana or Katakana blocks, which speech-to-text sometimes answers in and
// which must be romanized. Indian scripts do not count.
bool has_foreign_script(std::string_view text) noexcept;

}  // namespace tavaro::textfix

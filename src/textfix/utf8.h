#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers shared by the text steps. Everything here is pure and safe on
// any thread. Functions that take "valid" text assume well-formed UTF-8; the
// public text steps make sure of that with to_valid_utf8 first.
namespace tavaro::textfix {

bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD, so that
// transcripts with stray bytes still get cleaned instead of being dropped.
std::string to_valid_utf8(std::string_view text);

// Decodes the code point at pos of valid text and advances pos past it.
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;
// The start of the code point that ends at pos (pos > 0) of valid text.
std::size_t previous_char_start(std::string_view text, std::size_t pos) noexcept;
void append_utf8(std::string& out, char32_t cp);

std::size_t codepoint_count(std::string_view valid) noexcept;
// The first max_chars code points.
std::string_view first_chars(std::string_view valid, std::size_t max_chars) noexcept;

// Lower case as Unicode defines it for single characters (İ becomes i + U+0307).
char32_t lower_codepoint(char32_t cp) noexcept;
std::string utf8_lower(std::string_view valid);

// The character classes \w and \s of our regular expressions (PCRE2 with
// Unicode properties): letters, numbers and "_"; Unicode white space.
bool is_word_char(char32_t cp) noexcept;
bool is_space_char(char32_t cp) noexcept;

// Without the Unicode white space at both ends.
std::string_view trim_space(std::string_view valid) noexcept;

}  // namespace tavaro::textfix

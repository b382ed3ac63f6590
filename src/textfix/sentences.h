#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textfix/regex.h"

// The pure pieces of language-model polishing: cutting a text into sentences
// and removing a commentary line a model put before its answer.
namespace tavaro::textfix {

// Answers that open with "Here's"/"Here is", "However, I" or "I've/I have
// <word>ed", matched at the start without regard to letter case.
const Regex& preamble_starts();
bool opens_with_preamble(std::string_view text) noexcept;

// The sentences of text: split after ".", "!" or "?" and the white space that
// follows, except after common abbreviations ("Dr.", "etc."); empty pieces
// are dropped.
std::vector<std::string> split_sentences(std::string_view text) noexcept;

// The text without a leading commentary line or "...:" lead-in when it opens
// with the preamble pattern; otherwise the text as it is.
std::string strip_preamble(std::string_view text) noexcept;

}  // namespace tavaro::textfix

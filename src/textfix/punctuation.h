#pragma once

#include <string>
#include <string_view>

namespace tavaro::textfix {

// Spoken punctuation ("comma", "full stop", "new paragraph", ...) turned into
// the symbols and line breaks it names, with the spacing tidied and a capital
// after each sentence end. Pure, thread-safe, never throws.
std::string apply_punctuation_commands(std::string_view text) noexcept;

}  // namespace tavaro::textfix

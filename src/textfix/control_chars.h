#pragma once

#include <string>
#include <string_view>

namespace tavaro::textfix {

// The text without C0 and C1 control characters (tab and newline stay) and
// without the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069). Services answer with whatever they like; a NUL
// hides text from the clean-up's patterns and a right-to-left override turns
// the pasted text around. Invalid UTF-8 is made valid first.
std::string strip_controls(std::string_view text);

}  // namespace tavaro::textfix

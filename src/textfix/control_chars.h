#pragma once

#include <string>
#include <string_view>

namespace tavaro::textfix {

// The text without C0 and C1 control characters (tab and newline stay) and
// without format characters (general category Cf: zero-width spaces,
// direction marks, the bidirectional embeddings, overrides and isolates, the
// byte-order mark, tag characters); a line or paragraph separator becomes a
// space. Services answer with whatever they like: a NUL hides text from the
// clean-up's patterns, a right-to-left override turns the pasted text
// around, and the rest is invisible where it lands. A zero-width joiner or
// non-joiner between two characters of an Indian script (a half form, a
// conjunct kept apart), or a joiner inside an emoji sequence, carries
// meaning and stays. Invalid UTF-8 is made valid first.
std::string strip_controls(std::string_view text);

}  // namespace tavaro::textfix

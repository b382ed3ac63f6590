#pragma once

#include <string>
#include <string_view>

#include "textfix/regex.h"

namespace tavaro::textfix {

// Replaces every match of "\s*" + core + "\s*" (with optional_commas:
// ",?\s*" + core + "\s*,?") from left to right, where core is a whole-word
// phrase that starts and ends with a word character, such as
// "\bfull stop\b". Gives exactly the matches of that pattern, but a leading
// "\s*" keeps the engine from skipping ahead to the phrase's first letter,
// which makes the plain pattern some forty times slower; here the engine finds
// the phrase and the white space around it is taken by hand.
std::string replace_spaced_phrase(std::string_view text, const Regex& core, bool optional_commas,
                                  std::string_view replacement);

}  // namespace tavaro::textfix

#pragma once

#include <string>

namespace tavaro::textfix {

// Spoken punctuation in Hindi and Hinglish, in Devanagari and in Roman
// letters ("पूर्ण विराम", "poorn viraam", "कॉमा", "nayi line"), turned into
// the same symbols and line breaks as their English counterparts, with the
// white space around each command taken away as the English ones do.
// Leaves the tidying of the result to the caller.
std::string replace_hindi_commands(std::string text);

}  // namespace tavaro::textfix

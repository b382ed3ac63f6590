#pragma once

#include <array>
#include <string_view>

namespace tavaro::textfix {

struct DefaultCorrection {
    std::string_view key;    // lower case, matched as whole words
    std::string_view value;  // inserted exactly as written
};

// The built-in corrections, in their fixed order: Indian brands, institutions
// and acronyms, and frequent mishearings of them.
extern const std::array<DefaultCorrection, 404> kDefaultCorrections;

}  // namespace tavaro::textfix

#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavaro::textfix {

// The words whose doubling post_process sets off with a comma.
extern const std::array<std::string_view, 17> kIntensifiers;

struct CompoundFix {
    std::string_view pattern;  // matched case-insensitively
    std::string_view replacement;
};
// Open compounds that get their hyphens, applied in this order.
extern const std::array<CompoundFix, 10> kCompounds;

// Hesitation sounds (um, uh), "you know", "I mean" and a "like" set off by
// commas removed, with the commas and blanks left behind repaired.
std::string strip_fillers(std::string_view text) noexcept;

// The two fixed repairs of a model's answer: "really really" gets a comma,
// and the open compounds their hyphens.
std::string post_process(std::string_view text) noexcept;

}  // namespace tavaro::textfix

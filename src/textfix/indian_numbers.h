#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavaro::textfix {

struct NumberWord {
    std::string_view word;
    int value;
};
// Single number words that may stand before lakh or crore ("a" counts as 1).
extern const std::array<NumberWord, 28> kNumberWords;

// Amounts written the Indian way: "12 lakhs" → "12 lakh", "thirty two crore" →
// "32 crore", "15 lakh rupees" → "₹15 lakh". Pure, thread-safe, never throws.
std::string format_indian_numbers(std::string_view text) noexcept;

}  // namespace tavaro::textfix

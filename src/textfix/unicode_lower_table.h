/*
 * Declares two lower-case lookup tables, one giving a single code point for each entry and one
 * giving a whole string.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavaro::textfix {

struct LowerMapping {
    char32_t from;
    char32_t to;
};

struct LowerExpansion {
    char32_t from;
    std::string_view to;  // UTF-8
};

// Sorted by code point.
extern const std::array<LowerMapping, 1432> kUnicodeLower;
extern const std::array<LowerExpansion, 1> kUnicodeLowerExpansions;

}  // namespace tavaro::textfix

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavaro::onboarding {

// The first `count` characters of UTF-8 `text`, never cutting a character in
// two. Bytes that are not valid UTF-8 count as one character each.
std::string _first_utf8_chars(std::string_view text, std::size_t count);

}  // namespace tavaro::onboarding

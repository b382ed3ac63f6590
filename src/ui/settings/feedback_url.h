#pragma once

#include <string>
#include <string_view>

namespace tavaro::settings_ui {

// One value as an HTML form encodes it: a blank becomes "+", letters, digits
// and "-._~" stay, every other byte is written as %XX.
std::string form_encode(std::string_view value);

// The feedback page: `website_url` + "/feedback.html?" with "platform" first
// and "email" after it when `email` (already trimmed) is not empty.
std::string feedback_url(std::string_view website_url, std::string_view platform,
                         std::string_view email);

}  // namespace tavaro::settings_ui

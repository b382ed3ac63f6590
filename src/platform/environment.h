#pragma once

#include <optional>
#include <string>

namespace tavaro::platform {

// The value of the environment variable `name` (ASCII) in UTF-8; nothing
// when it is unset. std::getenv gives Windows' ANSI code page instead, which
// cannot hold every user's profile folder (a name in Devanagari, say).
std::optional<std::string> environment_variable(const char* name);

}  // namespace tavaro::platform

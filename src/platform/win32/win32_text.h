#pragma once

#include <string>
#include <string_view>

namespace tavaro::platform {

// UTF-16 from the Windows API to UTF-8; invalid sequences become U+FFFD.
std::string utf16_to_utf8(std::wstring_view text);

}  // namespace tavaro::platform

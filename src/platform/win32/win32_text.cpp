/*
 * Converts UTF-16 in two passes, one to measure the bytes and one to fill a string of that size.
 */
#include "platform/win32/win32_text.h"

#include <windows.h>

namespace tavaro::platform {

std::string utf16_to_utf8(std::wstring_view text) {
    // WideCharToMultiByte fails on a length of zero.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace tavaro::platform

#include "platform/environment.h"

#include <windows.h>

#include <string_view>

#include "platform/win32/win32_text.h"

namespace tavaro::platform {

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name(name, name + std::string_view(name).size());
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Unset, or set to the empty string (the only value that has no
        // room for its terminator).
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    // The value may change between the two calls; retry until it fits.
    std::wstring value;
    for (;;) {
        value.resize(size);
        const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (written == 0) {
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                            : std::optional<std::string>("");
        }
        if (written < size) {
            value.resize(written);
            return utf16_to_utf8(value);
        }
        size = written;
    }
}

}  // namespace tavaro::platform

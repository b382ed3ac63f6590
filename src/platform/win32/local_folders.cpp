/*
 * Finds the program's folder and the companion server's data folder by asking Windows, and reports
 * a failed lookup as an empty path instead of throwing.
 */
#include "platform/local_folders.h"

#include <windows.h>

#include <string>

namespace tavaro::platform {

std::filesystem::path executable_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A result that fills the buffer was cut off, so the buffer doubles (260, 520, ...) until
        // there is room to spare.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path local_server_data_directory() {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
    // The first call counts the terminator and a successful second one does not: three characters
    // give size 4, written 3. A value that grew in between gives written >= size and is refused.
    if (written == 0 || written >= size) {
        return {};
    }
    value.resize(written);
    return std::filesystem::path(value) / L"Tavaro" / L"server";
}

std::filesystem::path local_server_program_name() {
    return L"tavaro-server.exe";
}

}  // namespace tavaro::platform

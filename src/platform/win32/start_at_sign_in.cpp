/*
 * Keeps the sign-in setting as one string value under the current user's Run key. The query looks
 * only for the value, not at the command in it, and the setter either deletes it or writes a
 * command for the folder of the running program.
 */
#include "platform/start_at_sign_in.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/local_folders.h"

namespace tavaro::platform {
namespace {

// The installer's key and value, so both sides see one setting.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Tavaro";

}  // namespace

bool starts_at_sign_in() {
    DWORD size = 0;
    // With no data buffer this only tests that a string value exists.
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, nullptr,
                        &size) == ERROR_SUCCESS;
}

void set_start_at_sign_in(bool on) {
    if (!on) {
        const LSTATUS r = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
        // A value that is already gone counts as success, so turning it off twice is fine.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
            throw std::runtime_error("removing the Run value failed with Windows error " +
                                     std::to_string(r));
        }
        return;
    }
    // The quotes keep a path with spaces, such as one under C:\Program Files, together as one
    // argument.
    const std::wstring command =
        L"\"" + (executable_directory() / L"tavaro.exe").wstring() + L"\" --startup";
    const LSTATUS r =
        RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (r != ERROR_SUCCESS) {
        throw std::runtime_error("writing the Run value failed with Windows error " +
                                 std::to_string(r));
    }
}

}  // namespace tavaro::platform

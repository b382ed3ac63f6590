#include "platform/win32/win32_system_settings.h"

#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <string>

namespace tavaro::platform {

bool read_microphone_denied() noexcept {
    constexpr const wchar_t* kConsentKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\micr"
        L"ophone";
    wchar_t value[64];
    DWORD size = sizeof value;
    // nullptr reads the key's default (unnamed) value.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, kConsentKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    return std::wstring(value) == L"Deny";
}

bool launch_sound_control_panel() noexcept {
    try {
        // The full path keeps a control.exe in the working folder or on PATH
        // from being started instead.
        wchar_t system_dir[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return false;
        }
        const std::wstring program = std::wstring(system_dir, length) + L"\\control.exe";
        std::wstring command_line = L"\"" + program + L"\" mmsys.cpl sounds";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &process)) {
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    } catch (...) {
        return false;
    }
}

bool open_microphone_privacy_settings() noexcept {
    // A fixed URI: nothing from outside reaches the shell.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", L"ms-settings:privacy-microphone", nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace tavaro::platform

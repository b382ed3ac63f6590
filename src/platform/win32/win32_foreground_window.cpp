#include "platform/win32/win32_foreground_window.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace tavaro::platform {
namespace {

std::string process_path(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) {
        return {};
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[260];
    DWORD size = 260;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok) {
        return {};
    }
    return utf16_to_utf8(std::wstring_view(path, size));
}

std::string window_title(HWND window) {
    wchar_t title[512];
    const int length = GetWindowTextW(window, title, 512);
    if (length <= 0) {
        return {};
    }
    return utf16_to_utf8(std::wstring_view(title, static_cast<std::size_t>(length)));
}

}  // namespace

ForegroundWindowInfo read_foreground_window() noexcept {
    try {
        HWND window = GetForegroundWindow();
        if (window == nullptr) {
            return {};
        }
        return {process_path(window), window_title(window)};
    } catch (...) {
        return {};
    }
}

}  // namespace tavaro::platform

/*
 * Describes the window in the foreground: its program's path, its title and whether synthetic
 * input to it would be dropped. The path and title are read independently, so one can be empty
 * while the other is filled. An integrity level that cannot be read counts as not blocked, unless
 * a denied access points to a more privileged process. An exception on the way gives a default
 * result.
 */
#include "platform/win32/win32_foreground_window.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/win32/win32_text.h"

namespace tavaro::platform {
namespace {

std::string process_path(HWND window) {
    DWORD pid = 0;
    // The id stays 0 when the window has vanished in the meantime.
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) {
        return {};
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[260];
    // Goes in as the capacity and comes back as the length without the terminator. A path that
    // does not fit fails the call and gives an empty string.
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
    // Longer titles are cut to 511 characters. For another process's window this reads the stored
    // caption without sending a message, so a hung program cannot stall it.
    const int length = GetWindowTextW(window, title, 512);
    if (length <= 0) {
        return {};
    }
    return utf16_to_utf8(std::wstring_view(title, static_cast<std::size_t>(length)));
}

// The mandatory integrity level (a SECURITY_MANDATORY_*_RID) of a process
// token; nothing when it cannot be read.
std::optional<DWORD> integrity_level(HANDLE token) {
    DWORD size = 0;
    // This call is expected to fail and only yields the size needed. The label's SID lies in the
    // same buffer, which must therefore outlive its use.
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
    if (count == 0) {
        return std::nullopt;
    }
    // The last part of the SID is the level: S-1-16-8192 has one sub-authority, so index 0 gives
    // 8192, medium.
    return *GetSidSubAuthority(label->Label.Sid, count - 1);
}

std::optional<DWORD> process_integrity(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    const auto level = integrity_level(token);
    CloseHandle(token);
    return level;
}

// User Interface Privilege Isolation drops SendInput into a window of a
// process above our integrity level, and SendInput still reports success.
bool input_blocked(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) {
        return false;
    }
    const auto ours = process_integrity(GetCurrentProcess());
    if (!ours) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        // Only a process above us refuses even the limited query.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    std::optional<DWORD> theirs = process_integrity(process);
    // Saved before CloseHandle can replace it.
    const DWORD error = theirs ? 0 : GetLastError();
    CloseHandle(process);
    if (!theirs) {
        // An elevated process's token is closed to a medium one.
        return error == ERROR_ACCESS_DENIED && *ours < SECURITY_MANDATORY_HIGH_RID;
    }
    // Equal levels pass: medium (0x2000) to medium is not blocked, medium to high (0x3000) is.
    return *theirs > *ours;
}

}  // namespace

ForegroundWindowInfo read_foreground_window() noexcept {
    try {
        HWND window = GetForegroundWindow();
        if (window == nullptr) {
            // Tells the absence of a window apart from a window whose details could not be read.
            ForegroundWindowInfo none;
            none.no_focus = true;
            return none;
        }
        ForegroundWindowInfo info{process_path(window), window_title(window)};
        info.input_blocked = input_blocked(window);
        return info;
    } catch (...) {
        return {};
    }
}

}  // namespace tavaro::platform

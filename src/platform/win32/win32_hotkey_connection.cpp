#include "platform/win32/win32_hotkey_connection.h"

namespace tavaro::platform {

Win32HotkeyConnection::Win32HotkeyConnection() {
    // Makes sure the thread has a message queue before the first WM_HOTKEY.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

Win32HotkeyConnection::~Win32HotkeyConnection() {
    for (int id : ids_) {
        UnregisterHotKey(nullptr, id);
    }
}

bool Win32HotkeyConnection::register_hotkey(int id, unsigned modifier_flags, unsigned vk) {
    unregister_hotkey(id);
    if (!RegisterHotKey(nullptr, id, modifier_flags, vk)) {
        return false;
    }
    ids_.insert(id);
    return true;
}

void Win32HotkeyConnection::unregister_hotkey(int id) {
    if (ids_.erase(id) != 0) {
        // Fails only when nothing was registered, which is what we want.
        UnregisterHotKey(nullptr, id);
    }
}

std::optional<int> Win32HotkeyConnection::wait_for_hotkey(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_HOTKEY && ids_.count(static_cast<int>(msg.wParam)) != 0) {
                return static_cast<int>(msg.wParam);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // Wakes as soon as a message arrives, so a press is handed on at once.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

}  // namespace tavaro::platform

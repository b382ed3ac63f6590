#pragma once

#include <windows.h>

#include <set>

#include "platform/input.h"

namespace tavaro::platform {

// RegisterHotKey without a window: WM_HOTKEY is posted to the message queue
// of the thread that registered, so the owning thread must make every call.
class Win32HotkeyConnection final : public HotkeyConnection {
  public:
    Win32HotkeyConnection();
    ~Win32HotkeyConnection() override;
    Win32HotkeyConnection(const Win32HotkeyConnection&) = delete;
    Win32HotkeyConnection& operator=(const Win32HotkeyConnection&) = delete;

    // Registering an id again replaces its earlier combination.
    bool register_hotkey(int id, unsigned modifier_flags, unsigned vk) override;
    void unregister_hotkey(int id) override;
    // Takes the thread's messages with PeekMessageW; other messages are dropped.
    std::optional<int> wait_for_hotkey(std::chrono::milliseconds timeout) override;

  private:
    std::set<int> ids_;
};

}  // namespace tavaro::platform

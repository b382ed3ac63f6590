#pragma once

#include <X11/Xlib.h>

#include <map>
#include <set>

#include "platform/input.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// Global hotkeys as passive key grabs on the root window, on a connection of
// the owning thread's own.
class X11HotkeyConnection final : public HotkeyConnection {
  public:
    // Throws std::runtime_error when the display cannot be opened.
    X11HotkeyConnection();
    ~X11HotkeyConnection() override;
    X11HotkeyConnection(const X11HotkeyConnection&) = delete;
    X11HotkeyConnection& operator=(const X11HotkeyConnection&) = delete;

    // Registering an id again replaces its earlier combination.
    bool register_hotkey(int id, unsigned modifier_flags, unsigned vk) override;
    void unregister_hotkey(int id) override;
    std::optional<int> wait_for_hotkey(std::chrono::milliseconds timeout) override;

  private:
    struct Grab {
        KeyCode keycode;
        unsigned modifiers;  // X mask without the lock bits
        bool no_repeat;
    };

    // The grab with and without CapsLock and NumLock, which X treats as
    // modifiers of their own while Windows ignores them.
    std::set<unsigned> lock_variants() const;
    void ungrab(const Grab& grab);
    std::optional<int> handle_event(XEvent& event);

    X11Display display_;
    std::map<int, Grab> grabs_;
    // Keys whose press we have seen and whose release we have not: with
    // detectable auto-repeat the repeats are presses without releases.
    std::set<KeyCode> down_;
};

}  // namespace tavaro::platform

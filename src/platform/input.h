#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tavaro::platform {

// Global hotkeys with RegisterHotKey semantics: exact modifier match, key
// codes and modifier flags are Windows virtual-key codes and MOD_* values.
// An instance belongs to the thread that opened it; every call must come
// from that thread.
class HotkeyConnection {
  public:
    virtual ~HotkeyConnection() = default;

    // False when the combination cannot be registered (another application
    // holds it, or the key has no equivalent on this system).
    virtual bool register_hotkey(int id, unsigned modifier_flags, unsigned vk) = 0;
    virtual void unregister_hotkey(int id) = 0;

    // Waits at most `timeout` for a registered hotkey to be pressed and returns
    // its id; std::nullopt when the time ran out. Auto-repeat is filtered when
    // the registration asked for MOD_NOREPEAT.
    virtual std::optional<int> wait_for_hotkey(std::chrono::milliseconds timeout) = 0;
};

// The physical state of keys, as GetAsyncKeyState reports it. An instance
// belongs to the thread that opened it.
class KeyStateReader {
  public:
    virtual ~KeyStateReader() = default;

    // True while the key with Windows virtual-key code `vk` is held down;
    // false for unknown codes or when the state cannot be read.
    virtual bool is_key_down(unsigned vk) = 0;
};

// Synthetic keyboard input into whichever application has the focus.
class InputSynthesizer {
  public:
    virtual ~InputSynthesizer() = default;

    // True while any Ctrl, Shift, Alt or Windows key is held down.
    virtual bool any_modifier_down() = 0;

    // Sends the Ctrl+V chord. Throws std::runtime_error when it cannot be sent.
    virtual void send_paste_chord() = 0;
};

// The application that owns the foreground window.
struct ForegroundWindowInfo {
    std::string process_path;  // full path of its executable; empty when unknown
    std::string title;         // its window title (UTF-8); empty when unknown
};

}  // namespace tavaro::platform

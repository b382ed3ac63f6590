#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The key chords that paste the clipboard somewhere. Terminals take
// Ctrl+V as a key of its own; xterm's Shift+Insert pastes the PRIMARY
// selection, which the paster then sets as well.
enum class PasteChord { ctrl_v, ctrl_shift_v, shift_insert };

// The chord for the application whose executable is `executable_path` (a
// table of terminals; Ctrl+V for everything else, or when unknown).
PasteChord paste_chord_for(std::string_view executable_path);

// Synthetic keyboard input into whichever application has the focus.
class InputSynthesizer {
  public:
    virtual ~InputSynthesizer() = default;

    // True while any Ctrl, Shift, Alt or Windows key is held down.
    virtual bool any_modifier_down() = 0;

    // Sends the Ctrl+V chord. Throws std::runtime_error when it cannot be sent.
    virtual void send_paste_chord() = 0;

    // Sends `chord`. Throws std::runtime_error when it cannot be sent.
    // [Ctrl+V only]
    virtual void send_chord(PasteChord chord) {
        if (chord != PasteChord::ctrl_v) {
            throw std::runtime_error("this system sends no other paste chord");
        }
        send_paste_chord();
    }
};

// The application that owns the foreground window.
struct ForegroundWindowInfo {
    std::string process_path;  // full path of its executable; empty when unknown
    std::string title;         // its window title (UTF-8); empty when unknown
    // Known for certain: no window has the keyboard focus, so keys would go
    // nowhere. False when it cannot be told.
    bool no_focus = false;
    // The focused window drops synthetic keys without an error (Windows: it
    // runs at a higher integrity level than we do).
    bool input_blocked = false;
};

}  // namespace tavaro::platform

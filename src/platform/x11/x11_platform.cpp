#include "platform/x11/x11_platform.h"

#include "platform/x11/x11_foreground_window.h"
#include "platform/x11/x11_hotkey_connection.h"
#include "platform/x11/x11_input_synthesizer.h"
#include "platform/x11/x11_key_state_reader.h"

namespace tavaro::platform {

X11Platform::X11Platform() : _tokens(secret_key_directory()) {}

std::unique_ptr<HotkeyConnection> X11Platform::open_hotkey_connection() {
    return std::make_unique<X11HotkeyConnection>();
}

std::unique_ptr<KeyStateReader> X11Platform::open_key_state_reader() {
    return std::make_unique<X11KeyStateReader>();
}

std::unique_ptr<InputSynthesizer> X11Platform::open_input_synthesizer() {
    return std::make_unique<X11InputSynthesizer>();
}

ForegroundWindowInfo X11Platform::foreground_window() noexcept {
    return read_foreground_window();
}

bool X11Platform::open_sound_settings() noexcept {
    return false;
}

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<X11Platform>();
}

}  // namespace tavaro::platform

#include "platform/x11/x11_platform.h"

#include <stdexcept>

namespace tavaro::platform {

X11Platform::X11Platform() : _tokens(secret_key_directory()) {}

std::unique_ptr<HotkeyConnection> X11Platform::open_hotkey_connection() {
    throw std::runtime_error("global hotkeys are not available on X11 yet");
}

std::unique_ptr<KeyStateReader> X11Platform::open_key_state_reader() {
    throw std::runtime_error("key state is not available on X11 yet");
}

std::unique_ptr<InputSynthesizer> X11Platform::open_input_synthesizer() {
    throw std::runtime_error("synthetic input is not available on X11 yet");
}

ForegroundWindowInfo X11Platform::foreground_window() noexcept {
    return {};
}

bool X11Platform::open_sound_settings() noexcept {
    return false;
}

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<X11Platform>();
}

}  // namespace tavaro::platform

#include "platform/x11/x11_platform.h"

#include <memory>
#include <optional>

#include "platform/environment.h"
#include "platform/linux/sound_settings.h"
#include "platform/x11/x11_foreground_window.h"
#include "platform/x11/x11_hotkey_connection.h"
#include "platform/x11/x11_input_synthesizer.h"
#include "platform/x11/x11_key_state_reader.h"

namespace tavaro::platform {

X11Platform::X11Platform() : tokens_(secret_key_directory()) {}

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

namespace {

std::optional<SoundSettingsProgram> installed_sound_settings() noexcept {
    try {
        return find_sound_settings_program(
            environment_variable("PATH").value_or("/usr/bin:/bin"),
            environment_variable("XDG_CURRENT_DESKTOP").value_or(""));
    } catch (...) {
        // Out of memory for a path: as if none were installed.
        return std::nullopt;
    }
}

}  // namespace

bool X11Platform::has_sound_settings() noexcept {
    return installed_sound_settings().has_value();
}

bool X11Platform::open_sound_settings() noexcept {
    const auto program = installed_sound_settings();
    return program && start_detached(*program);
}

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<X11Platform>();
}

}  // namespace tavaro::platform

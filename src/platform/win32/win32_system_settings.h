#pragma once

namespace tavaro::platform {

// HKCU's microphone consent value is exactly "Deny". Any other value, a
// missing key or a failed read counts as granted.
bool read_microphone_denied() noexcept;

// Starts the Sound control panel ("control mmsys.cpl sounds") from the
// system folder, without a command shell. False when it cannot be started.
bool launch_sound_control_panel() noexcept;

// Opens Windows Settings at the microphone privacy page. False when the shell
// refuses.
bool open_microphone_privacy_settings() noexcept;

}  // namespace tavaro::platform

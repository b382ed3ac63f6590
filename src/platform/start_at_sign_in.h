#pragma once

namespace tavaro::platform {

// "Start Tavaro when I sign in": on Linux the user's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/tavaro.desktop), on Windows the Run value the
// installer writes. Both start the program with --startup.
bool starts_at_sign_in();
// Turns it on or off. Throws std::runtime_error saying what failed.
void set_start_at_sign_in(bool on);

}  // namespace tavaro::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavaro::platform {

// A sound settings program that is installed, and how to open it on its
// sound page.
struct SoundSettingsProgram {
    std::string path;  // absolute
    std::vector<std::string> arguments;
};

// The sound settings program to open: the one of the running desktop
// (`current_desktop` in the form of XDG_CURRENT_DESKTOP, a colon-separated
// list) when it is installed, else the first installed of the others
// (pavucontrol, GNOME's, KDE's, MATE's, Cinnamon's...), looked up in the
// directories of `search_path` (PATH's form). Nothing when none is there.
std::optional<SoundSettingsProgram> find_sound_settings_program(std::string_view search_path,
                                                                std::string_view current_desktop);

// Starts `program` in a session of its own, so it outlives us and ignores
// our terminal's signals; it is reaped when it exits. False when it could
// not be started.
bool start_detached(const SoundSettingsProgram& program) noexcept;

}  // namespace tavaro::platform

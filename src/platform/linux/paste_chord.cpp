/*
 * Picks the paste chord for an application from its executable path. The path is cut to its last
 * component and compared with a constant table; the first equal entry supplies the chord, and
 * Ctrl+V is the answer for the rest. Nothing is stored between calls, so they do not affect each
 * other.
 */
#include <array>
#include <string_view>

#include "platform/input.h"

namespace tavaro::platform {
namespace {

struct Terminal {
    std::string_view executable;
    PasteChord chord;
};

// The terminal emulators of the common desktops by executable file name.
// xterm and rxvt paste the clipboard on no key of their own; Shift+Insert
// pastes PRIMARY there.
constexpr std::array<Terminal, 24> kTerminals = {{
    {"xterm", PasteChord::shift_insert},
    {"uxterm", PasteChord::shift_insert},
    {"koi8rxterm", PasteChord::shift_insert},
    {"lxterm", PasteChord::shift_insert},
    {"urxvt", PasteChord::shift_insert},
    {"rxvt", PasteChord::shift_insert},
    {"rxvt-unicode", PasteChord::shift_insert},
    {"gnome-terminal-server", PasteChord::ctrl_shift_v},
    {"gnome-terminal", PasteChord::ctrl_shift_v},
    {"kgx", PasteChord::ctrl_shift_v},
    {"konsole", PasteChord::ctrl_shift_v},
    {"xfce4-terminal", PasteChord::ctrl_shift_v},
    {"kitty", PasteChord::ctrl_shift_v},
    {"alacritty", PasteChord::ctrl_shift_v},
    {"tilix", PasteChord::ctrl_shift_v},
    {"terminator", PasteChord::ctrl_shift_v},
    {"lxterminal", PasteChord::ctrl_shift_v},
    {"mate-terminal", PasteChord::ctrl_shift_v},
    {"qterminal", PasteChord::ctrl_shift_v},
    {"wezterm-gui", PasteChord::ctrl_shift_v},
    {"foot", PasteChord::ctrl_shift_v},
    {"terminology", PasteChord::ctrl_shift_v},
    {"sakura", PasteChord::ctrl_shift_v},
    {"st", PasteChord::ctrl_shift_v},
}};

}  // namespace

PasteChord paste_chord_for(std::string_view executable_path) {
    const auto slash = executable_path.rfind('/');
    // A path without a slash is taken whole. "/usr/bin/kitty" becomes "kitty" and gives
    // Ctrl+Shift+V; a path ending in a slash leaves an empty name, which matches no entry.
    const std::string_view name =
        slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
    for (const Terminal& t : kTerminals) {
        // Whole-name, case-sensitive comparison, so the short entry "st" does not catch other
        // names that merely begin with it.
        if (t.executable == name) {
            return t.chord;
        }
    }
    return PasteChord::ctrl_v;
}

}  // namespace tavaro::platform

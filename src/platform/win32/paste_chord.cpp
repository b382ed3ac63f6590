#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/input.h"

namespace tavaro::platform {
namespace {

struct Terminal {
    std::string_view executable;
    PasteChord chord;
};

// The Windows console, Windows Terminal and PowerShell take Ctrl+V like any
// other window; the terminals of Unix heritage do not.
constexpr std::array<Terminal, 3> kTerminals = {{
    {"mintty.exe", PasteChord::shift_insert},
    {"alacritty.exe", PasteChord::ctrl_shift_v},
    {"wezterm-gui.exe", PasteChord::ctrl_shift_v},
}};

}  // namespace

PasteChord paste_chord_for(std::string_view executable_path) {
    const auto slash = executable_path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? executable_path
                                                     : executable_path.substr(slash + 1));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const Terminal& t : kTerminals) {
        if (t.executable == name) {
            return t.chord;
        }
    }
    return PasteChord::ctrl_v;
}

}  // namespace tavaro::platform

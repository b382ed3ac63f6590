/*
 * Keeps the sign-in setting as one desktop entry file in the user's configuration folder, so the
 * presence of that file is the setting and its content is not read back. Both public functions
 * take the path from autostart_entry(), which throws when the environment names no folder; the
 * query turns that into false, while the setter lets it reach the caller. Turning the setting on
 * writes the whole file anew, with a command built from the location of the running program.
 */
#include "platform/start_at_sign_in.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/local_folders.h"
#include "platform/replace_file.h"

namespace tavaro::platform {
namespace {

std::filesystem::path autostart_entry() {
    std::filesystem::path config;
    // An empty variable counts as unset and falls through to HOME; used as it is, it would give a
    // path relative to the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        config = std::filesystem::path(home) / ".config";
    } else {
        throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set");
    }
    return config / "autostart" / "tavaro.desktop";
}

// The packaged program by its name, as the menu entry has it; any other
// copy (a build folder) by its full path, quoted as the desktop entry
// format wants.
std::string exec_line() {
    const std::filesystem::path self = executable_directory() / "tavaro";
    if (self == "/usr/bin/tavaro" || self.empty()) {
        return "tavaro --startup";
    }
    std::string quoted = "\"";
    // For example, /opt/a$b/tavaro becomes "/opt/a\$b/tavaro" before the option is added.
    for (const char c : self.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\" --startup";
}

}  // namespace

bool starts_at_sign_in() {
    std::error_code ec;
    try {
        return std::filesystem::is_regular_file(autostart_entry(), ec);
    } catch (const std::runtime_error&) {
        return false;
    }
}

void set_start_at_sign_in(bool on) {
    const std::filesystem::path entry = autostart_entry();
    std::error_code ec;
    if (!on) {
        // A missing file sets no error, so turning the setting off twice succeeds.
        std::filesystem::remove(entry, ec);
        if (ec) {
            throw std::runtime_error("cannot remove " + entry.string() + ": " + ec.message());
        }
        return;
    }
    // Folders that already exist are no error here.
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) {
        throw std::runtime_error("cannot create " + entry.parent_path().string() + ": " +
                                 ec.message());
    }
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tavaro\n"
        "Comment=Start Tavaro voice dictation when you sign in\n"
        "Exec=" +
        exec_line() +
        "\n"
        "Icon=tavaro\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    write_file_durably(entry, text, ec);
    if (ec) {
        throw std::runtime_error("cannot write " + entry.string() + ": " + ec.message());
    }
}

}  // namespace tavaro::platform

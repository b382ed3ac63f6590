#include "platform/linux/sound_settings.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

extern char** environ;

namespace tavaro::platform {
namespace {

struct Candidate {
    const char* name;
    const char* argument;  // null: none
    // The XDG_CURRENT_DESKTOP entry of the desktop it belongs to.
    const char* desktop;
};

// In the order tried when the running desktop has none of its own (a bare
// window manager, say): the plain mixers first, since they need no desktop
// behind them.
constexpr std::array<Candidate, 8> kCandidates{{
    {"pavucontrol", nullptr, "XFCE"},
    {"pavucontrol-qt", nullptr, "LXQt"},
    {"gnome-control-center", "sound", "GNOME"},
    {"systemsettings", "kcm_pulseaudio", "KDE"},
    {"kcmshell6", "kcm_pulseaudio", "KDE"},
    {"kcmshell5", "kcm_pulseaudio", "KDE"},
    {"mate-volume-control", nullptr, "MATE"},
    {"cinnamon-settings", "sound", "X-Cinnamon"},
}};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_in(std::string_view search_path, std::string_view name) {
    std::size_t from = 0;
    while (from <= search_path.size()) {
        const std::size_t to = std::min(search_path.find(':', from), search_path.size());
        const std::string_view dir = search_path.substr(from, to - from);
        // An empty entry means the current folder, which is never where a
        // desktop's settings live: skipping it keeps a downloaded file out.
        if (!dir.empty() && dir.front() == '/') {
            std::string path(dir);
            path += '/';
            path += name;
            if (is_executable_file(path)) {
                return path;
            }
        }
        from = to + 1;
    }
    return std::nullopt;
}

bool on_desktop(std::string_view current_desktop, std::string_view desktop) {
    std::size_t from = 0;
    while (from <= current_desktop.size()) {
        const std::size_t to = std::min(current_desktop.find(':', from), current_desktop.size());
        if (current_desktop.substr(from, to - from) == desktop) {
            return true;
        }
        from = to + 1;
    }
    return false;
}

std::optional<SoundSettingsProgram> found(std::string_view search_path, const Candidate& c) {
    auto path = find_in(search_path, c.name);
    if (!path) {
        return std::nullopt;
    }
    SoundSettingsProgram program{std::move(*path), {}};
    if (c.argument != nullptr) {
        program.arguments.emplace_back(c.argument);
    }
    return program;
}

}  // namespace

std::optional<SoundSettingsProgram> find_sound_settings_program(std::string_view search_path,
                                                                std::string_view current_desktop) {
    for (const Candidate& c : kCandidates) {
        if (on_desktop(current_desktop, c.desktop)) {
            if (auto program = found(search_path, c)) {
                return program;
            }
        }
    }
    for (const Candidate& c : kCandidates) {
        if (auto program = found(search_path, c)) {
            return program;
        }
    }
    return std::nullopt;
}

bool start_detached(const SoundSettingsProgram& program) noexcept {
    try {
        // The shell would start a missing program "successfully".
        if (access(program.path.c_str(), X_OK) != 0) {
            return false;
        }
        // A short-lived shell starts the program in the background and ends
        // at once: the program is then the init process's child, so nothing
        // of ours has to wait for it, and the shell is reaped right here.
        std::string shell = "/bin/sh";
        std::string name = "sh";
        std::string command_flag = "-c";
        std::string script = "\"$0\" \"$@\" &";
        std::vector<char*> argv;
        argv.push_back(name.data());
        argv.push_back(command_flag.data());
        argv.push_back(script.data());
        argv.push_back(const_cast<char*>(program.path.c_str()));
        for (const std::string& a : program.arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        if (posix_spawnattr_init(&attr) != 0) {
            return false;
        }
        pid_t pid = 0;
        int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (rc == 0) {
            rc = posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv.data(), environ);
        }
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            return false;
        }
        int status = 0;
        pid_t waited = -1;
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return false;
        }
        return true;
    } catch (...) {
        // Out of memory for the argument list: nothing was started.
        return false;
    }
}

}  // namespace tavaro::platform

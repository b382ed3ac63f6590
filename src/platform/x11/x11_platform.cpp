#include "platform/x11/x11_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/x11/x11_clipboard_offer.h"
#include "platform/x11/x11_foreground_window.h"
#include "platform/x11/x11_hotkey_connection.h"
#include "platform/x11/x11_input_synthesizer.h"
#include "platform/x11/x11_key_state_reader.h"

namespace tavaro::platform {
namespace {

// The desktops' own sound settings, by fixed path and with fixed arguments:
// nothing from outside reaches the command line.
struct SoundSettingsApp {
    const char* path;
    const char* arg;
};
constexpr SoundSettingsApp kSoundSettingsApps[] = {
    {"/usr/bin/pavucontrol", nullptr},         {"/usr/bin/gnome-control-center", "sound"},
    {"/usr/bin/pavucontrol-qt", nullptr},      {"/usr/bin/systemsettings", "kcm_pulseaudio"},
    {"/usr/bin/kcmshell6", "kcm_pulseaudio"},  {"/usr/bin/kcmshell5", "kcm_pulseaudio"},
    {"/usr/bin/mate-volume-control", nullptr},
};

// The platform's one synthesizer, lent to one paste at a time: pastes of
// overlapping dictations take turns.
class LentSynthesizer final : public InputSynthesizer {
  public:
    LentSynthesizer(std::unique_lock<std::mutex> lock, InputSynthesizer& inner)
        : lock_(std::move(lock)), inner_(inner) {}
    bool any_modifier_down() override { return inner_.any_modifier_down(); }
    void send_paste_chord() override { inner_.send_paste_chord(); }
    void send_chord(PasteChord chord) override { inner_.send_chord(chord); }

  private:
    std::unique_lock<std::mutex> lock_;
    InputSynthesizer& inner_;
};

}  // namespace

X11Platform::X11Platform() : tokens_(secret_key_directory()) {}

std::unique_ptr<HotkeyConnection> X11Platform::open_hotkey_connection() {
    return std::make_unique<X11HotkeyConnection>();
}

std::unique_ptr<KeyStateReader> X11Platform::open_key_state_reader() {
    return std::make_unique<X11KeyStateReader>();
}

std::unique_ptr<InputSynthesizer> X11Platform::open_input_synthesizer() {
    std::unique_lock lock(input_mutex_);
    if (!input_) {
        input_ = std::make_unique<X11InputSynthesizer>();
    }
    return std::make_unique<LentSynthesizer>(std::move(lock), *input_);
}

ForegroundWindowInfo X11Platform::foreground_window() noexcept {
    try {
        std::lock_guard lock(foreground_mutex_);
        if (!foreground_display_) {
            foreground_display_ = std::make_unique<X11Display>();
        }
        return read_foreground_window(*foreground_display_);
    } catch (...) {
        return {};
    }
}

bool X11Platform::has_sound_settings() noexcept {
    for (const auto& app : kSoundSettingsApps) {
        if (access(app.path, X_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool X11Platform::open_sound_settings() noexcept {
    for (const auto& app : kSoundSettingsApps) {
        if (access(app.path, X_OK) != 0) {
            continue;
        }
        char* argv[] = {const_cast<char*>(app.path), const_cast<char*>(app.arg), nullptr};
        posix_spawnattr_t attr;
        if (posix_spawnattr_init(&attr) != 0) {
            return false;
        }
        // Its own session, so it outlives us and ignores our terminal's signals.
        pid_t pid = 0;
        int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (rc == 0) {
            rc = posix_spawn(&pid, app.path, nullptr, &attr, argv, environ);
        }
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            continue;
        }
        try {
            // Reaped when it exits, so it leaves no zombie behind.
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
            // Without a reaper it only lingers as a zombie until we exit.
        }
        return true;
    }
    return false;
}

std::unique_ptr<ClipboardOffer> X11Platform::offer_clipboard_text(const std::string& text,
                                                                  bool also_primary) {
    return std::make_unique<X11ClipboardOffer>(text, also_primary);
}

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<X11Platform>();
}

}  // namespace tavaro::platform

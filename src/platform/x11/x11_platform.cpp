/*
 * Assembles the X11 backend from its parts and decides how long their connections live. Hotkey
 * connections and key state readers are new on each call and belong to the caller. The synthesizer
 * and the foreground display are opened on first use, kept by the platform and guarded by a mutex
 * each. The noexcept queries turn exceptions into an empty or false answer.
 */
#include "platform/x11/x11_platform.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/environment.h"
#include "platform/linux/sound_settings.h"
#include "platform/x11/x11_clipboard_offer.h"
#include "platform/x11/x11_foreground_window.h"
#include "platform/x11/x11_hotkey_connection.h"
#include "platform/x11/x11_input_synthesizer.h"
#include "platform/x11/x11_key_state_reader.h"

namespace tavaro::platform {
namespace {

// The platform's one synthesizer, lent to one paste at a time: pastes of
// overlapping dictations take turns.
class LentSynthesizer final : public InputSynthesizer {
  public:
    // Takes over a lock that is already held and keeps it until destruction, so the lender's mutex
    // and synthesizer must outlive this object.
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

// Blocks while an earlier loan is alive. A thread must therefore drop its synthesizer before it
// asks for another one.
std::unique_ptr<InputSynthesizer> X11Platform::open_input_synthesizer() {
    std::unique_lock lock(input_mutex_);
    if (!input_) {
        // If this throws, input_ stays empty and the lock is released, so the next call starts
        // afresh.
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
        // Read under the lock, because all callers share this one connection.
        return read_foreground_window(*foreground_display_);
    } catch (...) {
        return {};
    }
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
    // Looked up anew on each call, so the answer follows what is installed now; without a program
    // nothing is started and the result is false.
    const auto program = installed_sound_settings();
    return program && start_detached(*program);
}

std::unique_ptr<ClipboardOffer> X11Platform::offer_clipboard_text(const std::string& text,
                                                                  bool also_primary) {
    return std::make_unique<X11ClipboardOffer>(text, also_primary);
}

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<X11Platform>();
}

}  // namespace tavaro::platform

#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavaro::platform {

// Reversible, recognisable protection for tests: "FAKE:" + the reversed text.
// Can be told to fail so callers' error paths can be exercised.
class FakeTokenProtector final : public TokenProtector {
  public:
    std::string protect(std::string_view clear) override;
    std::optional<std::string> unprotect(std::string_view stored) noexcept override;

    std::atomic<bool> fail_protect{false};
};

// An in-memory platform whose every observable effect is recorded and whose
// inputs are set by the test. Thread-safe.
class FakePlatform final : public Platform {
  public:
    void set_process_dpi_aware() noexcept override { dpi_aware_calls++; }
    TokenProtector& token_protector() override { return tokens; }
    std::unique_ptr<HotkeyConnection> open_hotkey_connection() override;
    std::unique_ptr<KeyStateReader> open_key_state_reader() override;
    std::unique_ptr<InputSynthesizer> open_input_synthesizer() override;
    ForegroundWindowInfo foreground_window() noexcept override;
    bool microphone_access_denied() noexcept override { return mic_denied.load(); }
    bool open_sound_settings() noexcept override {
        sound_settings_opened++;
        return true;
    }
    bool open_microphone_settings() noexcept override {
        microphone_settings_opened++;
        return true;
    }
    bool has_sound_settings() noexcept override { return sound_settings_installed.load(); }

    bool compositor_running() noexcept override { return compositor.load(); }

    // Test controls.
    std::atomic<bool> sound_settings_installed{true};
    void set_foreground(ForegroundWindowInfo info);
    void set_key_down(unsigned vk, bool down);
    // Simulates a press of a registered combination; returns false when no
    // registration matches.
    bool press_hotkey(unsigned modifier_flags, unsigned vk);
    // Combinations that "another application" holds: registering them fails.
    void set_taken(unsigned modifier_flags, unsigned vk);

    struct Registration {
        int id;
        unsigned flags;
        unsigned vk;
    };
    std::vector<Registration> registrations() const;

    FakeTokenProtector tokens;
    std::atomic<int> dpi_aware_calls{0};
    std::atomic<int> sound_settings_opened{0};
    std::atomic<int> microphone_settings_opened{0};
    std::atomic<int> paste_chords{0};
    std::atomic<bool> mic_denied{false};
    std::atomic<bool> compositor{false};
    std::atomic<bool> fail_paste{false};
    std::atomic<PasteChord> last_chord{PasteChord::ctrl_v};

  private:
    friend class FakeHotkeyConnection;
    friend class FakeKeyStateReader;
    friend class FakeInputSynthesizer;

    mutable std::mutex mutex_;
    ForegroundWindowInfo foreground_;
    std::set<unsigned> keys_down_;
    std::vector<Registration> registrations_;
    std::set<std::pair<unsigned, unsigned>> taken_;
    std::vector<int> pending_presses_;
};

}  // namespace tavaro::platform

#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/sodium_token_protector.h"
#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// The Linux desktop backend: X11 for windows and input, libsodium for secrets.
class X11Platform final : public Platform {
  public:
    X11Platform();

    // Qt handles scaling on X11; nothing to declare.
    void set_process_dpi_aware() noexcept override {}
    TokenProtector& token_protector() override { return tokens_; }
    std::unique_ptr<HotkeyConnection> open_hotkey_connection() override;
    std::unique_ptr<KeyStateReader> open_key_state_reader() override;
    std::unique_ptr<InputSynthesizer> open_input_synthesizer() override;
    ForegroundWindowInfo foreground_window() noexcept override;
    // Linux has no per-application microphone consent.
    bool microphone_access_denied() noexcept override { return false; }
    bool open_sound_settings() noexcept override;
    bool has_sound_settings() noexcept override;
    bool compositor_running() noexcept override;
    std::unique_ptr<ClipboardOffer> offer_clipboard_text(const std::string& text,
                                                         bool also_primary) override;

  private:
    SodiumTokenProtector tokens_;

    // A dictation's stop reads the foreground window and its paste sends
    // Ctrl+V: each keeps one connection for the whole session instead of
    // opening one per dictation. Opened on first use; a failed open is
    // tried again next time.
    std::mutex foreground_mutex_;
    std::unique_ptr<X11Display> foreground_display_;
    std::mutex input_mutex_;
    std::unique_ptr<InputSynthesizer> input_;
};

}  // namespace tavaro::platform

#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/clipboard_offer.h"
#include "platform/input.h"
#include "platform/token_protector.h"

namespace tavaro::platform {

// Everything the application needs from the operating system. One backend per
// system (X11, Win32) plus a fake for tests; CMake picks the backend.
class Platform {
  public:
    virtual ~Platform() = default;

    // Declares the process DPI-aware. Failures are ignored.
    virtual void set_process_dpi_aware() noexcept = 0;

    virtual TokenProtector& token_protector() = 0;

    // Opens a connection for global hotkeys owned by the calling thread.
    // Throws std::runtime_error when no connection can be made (no display).
    virtual std::unique_ptr<HotkeyConnection> open_hotkey_connection() = 0;

    // Opens a key-state reader owned by the calling thread.
    // Throws std::runtime_error when no connection can be made.
    virtual std::unique_ptr<KeyStateReader> open_key_state_reader() = 0;

    // Throws std::runtime_error when no connection can be made.
    virtual std::unique_ptr<InputSynthesizer> open_input_synthesizer() = 0;

    // Empty fields when the foreground window or its process cannot be read.
    virtual ForegroundWindowInfo foreground_window() noexcept = 0;

    // Whether this user's applications are denied the microphone by the system.
    virtual bool microphone_access_denied() noexcept = 0;

    // Opens the system's sound settings. False when there is none to open.
    virtual bool open_sound_settings() noexcept = 0;

    // Whether open_sound_settings has a program to start, so a button for it
    // is worth showing.
    virtual bool has_sound_settings() noexcept { return true; }

    // Whether the system keeps a per-application microphone switch in its
    // privacy settings (Windows), which the microphone advice then names.
    virtual bool has_microphone_privacy_settings() const noexcept { return false; }

    // Opens the system's microphone privacy settings. False when the system
    // has none (only Windows asks for per-application consent).
    virtual bool open_microphone_settings() noexcept { return false; }

    // Puts `text` on the system clipboard (and on the PRIMARY selection when
    // `also_primary`) through an owner of the platform's own, which tells
    // when it was fetched. Null where the system has none; throws
    // std::runtime_error when the clipboard cannot be taken.
    virtual std::unique_ptr<ClipboardOffer> offer_clipboard_text(const std::string& text,
                                                                 bool also_primary) {
        (void)text;
        (void)also_primary;
        return nullptr;
    }

    // Whether a compositing manager draws the desktop, so windows may be
    // per-pixel translucent. False when it cannot be told.
    virtual bool compositor_running() noexcept = 0;
};

// The backend of the system this build targets.
std::unique_ptr<Platform> create_platform();

// Where per-user secrets that must not travel with the data directory live.
std::filesystem::path secret_key_directory();

}  // namespace tavaro::platform

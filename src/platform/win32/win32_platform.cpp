// The Windows backend. Built only for Windows targets.
#include <shellscalingapi.h>
#include <wincrypt.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/win32/win32_clipboard_offer.h"
#include "platform/win32/win32_foreground_window.h"
#include "platform/win32/win32_hotkey_connection.h"
#include "platform/win32/win32_input_synthesizer.h"
#include "platform/win32/win32_key_state_reader.h"
#include "platform/win32/win32_system_settings.h"

namespace tavaro::platform {
namespace {

// CryptBinaryToStringA runs twice: with a null buffer it reports the size needed, counting the
// terminating zero; the second call fills the buffer and sets chars to the length without it.
// Three input bytes give 5 and then 4.
std::string base64_encode(const BYTE* data, DWORD size) {
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &chars)) {
        throw std::runtime_error("CryptBinaryToStringA failed: " + std::to_string(GetLastError()));
    }
    std::string out(chars, '\0');
    if (!CryptBinaryToStringA(data, size, flags, out.data(), &chars)) {
        throw std::runtime_error("CryptBinaryToStringA failed: " + std::to_string(GetLastError()));
    }
    // Cuts off the terminating zero, which would otherwise become part of the string.
    out.resize(chars);
    return out;
}

// Measures and then fills like the encoder, but text that is not valid base64 gives nullopt
// instead of an exception, and unprotect() passes that on as its own nullopt.
std::optional<std::vector<BYTE>> base64_decode(std::string_view text) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    std::vector<BYTE> out(size);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              out.data(), &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

class DpapiTokenProtector final : public TokenProtector {
  public:
    // Encrypts with DPAPI and returns the blob as one line of base64. With no flags set the blob
    // is bound to the current Windows user, so another account cannot unprotect it. Failure
    // throws, whereas unprotect() reports it as nullopt.
    std::string protect(std::string_view clear) override {
        // DATA_BLOB has no const form; the cast only fits the type, since CryptProtectData just
        // reads its input.
        DATA_BLOB in{static_cast<DWORD>(clear.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
            throw std::runtime_error("CryptProtectData failed: " + std::to_string(GetLastError()));
        }
        std::string text;
        // DPAPI allocated out.pbData and it must be released with LocalFree; base64_encode can
        // throw, so the buffer is freed on that path too.
        try {
            text = base64_encode(out.pbData, out.cbData);
        } catch (...) {
            LocalFree(out.pbData);
            throw;
        }
        LocalFree(out.pbData);
        return text;
    }

    std::optional<std::string> unprotect(std::string_view stored) noexcept override {
        try {
            auto blob = base64_decode(stored);
            if (!blob || blob->empty()) {
                return std::nullopt;
            }
            DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
            DATA_BLOB out{};
            // Fails for a blob that was altered or that belongs to another user; the caller sees
            // the same nullopt as for broken base64.
            if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
                return std::nullopt;
            }
            // The length is passed because the decrypted bytes have no terminator; the copy must
            // be made before LocalFree.
            std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
            LocalFree(out.pbData);
            return clear;
        } catch (...) {
            // The method is noexcept, so a failed allocation must end here rather than terminate
            // the process.
            return std::nullopt;
        }
    }
};

class Win32Platform final : public Platform {
  public:
    void set_process_dpi_aware() noexcept override {
        // A failure (already set by a manifest, older Windows) is harmless.
        SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
    }
    TokenProtector& token_protector() override { return tokens_; }
    std::unique_ptr<HotkeyConnection> open_hotkey_connection() override {
        return std::make_unique<Win32HotkeyConnection>();
    }
    std::unique_ptr<KeyStateReader> open_key_state_reader() override {
        return std::make_unique<Win32KeyStateReader>();
    }
    std::unique_ptr<InputSynthesizer> open_input_synthesizer() override {
        return std::make_unique<Win32InputSynthesizer>();
    }
    ForegroundWindowInfo foreground_window() noexcept override { return read_foreground_window(); }
    // Windows has no PRIMARY selection, so the flag has no effect here.
    std::unique_ptr<ClipboardOffer> offer_clipboard_text(const std::string& text,
                                                         bool /*also_primary*/) override {
        return std::make_unique<Win32ClipboardOffer>(text);
    }
    bool microphone_access_denied() noexcept override { return read_microphone_denied(); }
    bool open_sound_settings() noexcept override { return launch_sound_control_panel(); }
    bool open_microphone_settings() noexcept override { return open_microphone_privacy_settings(); }
    bool has_microphone_privacy_settings() const noexcept override { return true; }
    // Desktop composition is always on from Windows 8.
    bool compositor_running() noexcept override { return true; }

  private:
    DpapiTokenProtector tokens_;
};

}  // namespace

std::unique_ptr<Platform> create_platform() {
    return std::make_unique<Win32Platform>();
}

std::filesystem::path secret_key_directory() {
    // DPAPI keeps its keys itself; nothing of ours lives on disk.
    const auto appdata = environment_variable("APPDATA");
    // Without APPDATA the result is the relative path ./Tavaro, which depends on the working
    // folder. The path is only built here, not created.
    return std::filesystem::path(appdata.value_or(".")) / "Tavaro";
}

}  // namespace tavaro::platform

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The known keys of settings.json, each with the value it has when the file
// lacks it or holds another type under it. The store's defaults are built
// from this list, so a key's name and default are written here and nowhere
// else; read and write them through SettingsStore's typed overloads.
namespace tavaro::settings {

struct StringSetting {
    std::string_view key;
    std::string_view fallback;
};
struct BoolSetting {
    std::string_view key;
    bool fallback;
};
struct IntSetting {
    std::string_view key;
    std::int64_t fallback;
};
struct StringListSetting {
    std::string_view key;
    std::span<const std::string_view> fallback;
};

inline constexpr std::array<std::string_view, 1> kDefaultHotkeyKeys = {"Key.f9"};

// The hotkey style: "Toggle" or "Push-to-Talk".
inline constexpr StringSetting kHotkeyStyle{"mode", "Toggle"};
// The hotkey as key strings ("Key.f9", "Key.ctrl_l", "'a'").
inline constexpr StringListSetting kHotkeyKeys{"hotkey_keys", kDefaultHotkeyKeys};
inline constexpr BoolSetting kPolish{"polish", true};
// The output mode: "clean" (Transform), "transcribe" or "translate".
inline constexpr StringSetting kOutputMode{"mode_type", "clean"};
inline constexpr StringSetting kDialectProfile{"dialect_profile", "Standard"};
inline constexpr BoolSetting kOnboardingCompleted{"onboarding_completed", false};
// The session; the two tokens are stored encrypted.
inline constexpr StringSetting kAccessToken{"auth_token", ""};
inline constexpr StringSetting kRefreshToken{"refresh_token", ""};
inline constexpr IntSetting kTokenExpiresAt{"token_expires_at", 0};
inline constexpr StringSetting kUserEmail{"user_email", ""};
// The account the app made for itself on its local server ("Use Tavaro on
// this computer"); the password is stored encrypted, like the tokens.
inline constexpr StringSetting kLocalAccountEmail{"local_account_email", ""};
inline constexpr StringSetting kLocalAccountPassword{"local_account_password", ""};
// The server the user signed in to in the wizard ("Sign in to a server"),
// used when TAVARO_SERVER is unset; empty for the app's own local server.
inline constexpr StringSetting kServerAddress{"server_address", ""};
// The start and stop chimes.
inline constexpr BoolSetting kChimeEnabled{"hotkey_sound_enabled", true};

// The dictation history: history.sqlite3 and history_audio/ in the data
// directory. Off keeps nothing new and deletes nothing.
inline constexpr BoolSetting kHistoryEnabled{"history_enabled", true};
// How long the recordings of dictations that reached text are kept, in
// hours; 0 keeps none. A failed speech pass keeps its recording regardless.
inline constexpr IntSetting kHistoryAudioHours{"history_audio_hours", 24};
// Put the user's earlier clipboard back once the target has fetched the
// dictated text.
inline constexpr BoolSetting kRestoreClipboard{"restore_clipboard", false};

// The microphone and the languages the user speaks.
// The input device by PortAudio's name for it ("" for the system default);
// indices change between starts, names do not. The host API tells apart
// devices of the same name.
inline constexpr StringSetting kMicrophone{"microphone", ""};
inline constexpr StringSetting kMicrophoneHostApi{"microphone_host_api", ""};
// "ready": the stream stays open and the last moments before a press are
// kept; "on_demand": the stream opens at the press and closes at the stop.
inline constexpr StringSetting kMicrophoneMode{"microphone_mode", "ready"};
inline constexpr std::string_view kMicrophoneReady = "ready";
inline constexpr std::string_view kMicrophoneOnDemand = "on_demand";
// The languages the user speaks, as two-letter codes ("hi", "en"), first
// choice first; empty for automatic detection.
inline constexpr StringListSetting kLanguages{"languages", {}};

// Developer settings: never shown and never written unless set by hand.
// Sends a recording's chunks while the user still speaks; off, every chunk
// goes out after the stop (the baseline of the end-to-end benchmark).
inline constexpr BoolSetting kIncrementalUpload{"incremental_upload", true};

}  // namespace tavaro::settings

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
// The start and stop chimes.
inline constexpr BoolSetting kChimeEnabled{"hotkey_sound_enabled", true};

// Developer settings: never shown and never written unless set by hand.
// Sends a recording's chunks while the user still speaks; off, every chunk
// goes out after the stop (the baseline of the end-to-end benchmark).
inline constexpr BoolSetting kIncrementalUpload{"incremental_upload", true};

}  // namespace tavaro::settings

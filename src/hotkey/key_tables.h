#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Key strings ("Key.f9", "'a'") and their Windows virtual-key codes. Pure
// tables and functions, safe on any thread.
namespace tavaro::hotkey {

inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
inline constexpr unsigned _MOD_NOREPEAT = 0x4000;
inline constexpr unsigned VK_F9 = 120;

// Key string → VK for the 44 named keys, the 26 letters and the 10 digits.
const std::map<std::string, unsigned, std::less<>>& _KEY_STRING_TO_VK();
// Modifier VK → its RegisterHotKey flag.
const std::map<unsigned, unsigned>& _VK_TO_MOD_FLAG();
// VK → the key string a capture stores (78 entries).
const std::map<unsigned, std::string>& _VK_TO_KEY_STRING();
// The 70 VKs the hotkey capture scans, in scan order.
extern const std::array<unsigned, 70> _BIND_SCAN_VK;

// 0 for an unknown key string.
unsigned _vk_for_key_string(std::string_view key_str);
bool _is_modifier_vk(unsigned vk);

// True for an empty list or one without any known non-modifier key.
bool _is_invalid_hotkey(const std::vector<std::string>& key_strings);

std::string _key_display_label(std::string_view key_str);

// "Ctrl + Shift + A"; "No hotkey" for an empty list.
std::string _format_hotkey_display(const std::vector<std::string>& keys);

// (modifier flags including MOD_NOREPEAT, main VK) for RegisterHotKey. The last
// non-modifier key wins; a hotkey of modifiers only keeps F9 as its main key.
std::pair<unsigned, unsigned> _parse_hotkey_to_vk(const std::vector<std::string>& keys);

// The stored hotkey_keys value, or ["Key.f9"] when it is absent.
std::vector<std::string> hotkey_keys_or_default(const std::optional<std::vector<std::string>>& v);

}  // namespace tavaro::hotkey

#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Key strings ("Key.f9", "'a'") and their Windows virtual-key codes. Pure
// tables and functions, safe on any thread.
namespace tavaro::hotkey {

inline constexpr unsigned kModAlt = 0x0001;
inline constexpr unsigned kModControl = 0x0002;
inline constexpr unsigned kModShift = 0x0004;
inline constexpr unsigned kModWin = 0x0008;
inline constexpr unsigned kModNorepeat = 0x4000;
inline constexpr unsigned kVkF9 = 120;

// Key string → VK for the 44 named keys, the 26 letters and the 10 digits.
const std::map<std::string, unsigned, std::less<>>& key_string_to_vk();
// Modifier VK → its RegisterHotKey flag.
const std::map<unsigned, unsigned>& vk_to_mod_flag();
// VK → the key string a capture stores (78 entries).
const std::map<unsigned, std::string>& vk_to_key_string();
// The 70 VKs the hotkey capture scans, in scan order.
extern const std::array<unsigned, 70> kBindScanVk;

// 0 for an unknown key string.
unsigned vk_for_key_string(std::string_view key_str);
bool is_modifier_vk(unsigned vk);

// True for an empty list or one without any known non-modifier key.
bool is_invalid_hotkey(const std::vector<std::string>& key_strings);

std::string key_display_label(std::string_view key_str);

// "Ctrl + Shift + A"; "No hotkey" for an empty list.
std::string format_hotkey_display(const std::vector<std::string>& keys);

// (modifier flags including MOD_NOREPEAT, main VK) for RegisterHotKey. The last
// non-modifier key wins; a hotkey of modifiers only keeps F9 as its main key.
std::pair<unsigned, unsigned> parse_hotkey_to_vk(const std::vector<std::string>& keys);

}  // namespace tavaro::hotkey

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavaro {
class SettingsStore;
}

namespace tavaro::hotkey {

// The stored hotkey_keys; ["Key.f9"] when the key is absent.
std::vector<std::string> stored_hotkey_keys(const SettingsStore& settings);

// format_hotkey_display of the stored hotkey: the text every window shows.
std::string stored_hotkey_display(const SettingsStore& settings);

// parse_hotkey_to_vk of the stored hotkey: (MOD_* flags, main VK).
std::pair<unsigned, unsigned> stored_hotkey_to_vk(const SettingsStore& settings);

}  // namespace tavaro::hotkey

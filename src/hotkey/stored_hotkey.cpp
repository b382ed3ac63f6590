/*
 * Reads the key list from the settings on each call and keeps no copy, so the displayed text and
 * the registered codes both follow the current setting.
 */
#include "hotkey/stored_hotkey.h"

#include "core/settings_store.h"
#include "hotkey/key_tables.h"

namespace tavaro::hotkey {

std::vector<std::string> stored_hotkey_keys(const SettingsStore& settings) {
    return settings.get(settings::kHotkeyKeys);
}

std::string stored_hotkey_display(const SettingsStore& settings) {
    return format_hotkey_display(stored_hotkey_keys(settings));
}

std::pair<unsigned, unsigned> stored_hotkey_to_vk(const SettingsStore& settings) {
    return parse_hotkey_to_vk(stored_hotkey_keys(settings));
}

}  // namespace tavaro::hotkey

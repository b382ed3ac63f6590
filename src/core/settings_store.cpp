#include "core/settings_store.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/settings_json.h"
#include "platform/token_protector.h"

namespace tavaro {
namespace fs = std::filesystem;

namespace {

constexpr const char* _protected_keys[] = {"auth_token", "refresh_token"};

}  // namespace

SettingsStore::SettingsStore(fs::path settings_path, platform::TokenProtector& tokens)
    : _path(std::move(settings_path)), _tokens(tokens), _settings(defaults()) {}

SettingsStore::Map SettingsStore::defaults() {
    Map m = Map::object();
    m["mode"] = "Toggle";
    m["hotkey_keys"] = Map::array({"Key.f9"});
    m["polish"] = true;
    m["mode_type"] = "clean";
    m["dialect_profile"] = "Standard";
    m["onboarding_completed"] = false;
    m["auth_token"] = "";
    m["refresh_token"] = "";
    m["token_expires_at"] = 0;
    m["user_email"] = "";
    m["hotkey_sound_enabled"] = true;
    return m;
}

void SettingsStore::load_settings() {
    Map map = defaults();
    bool corrupt = false;
    std::error_code ec;
    if (fs::exists(_path, ec)) {
        std::ifstream in(_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Map file = Map::parse(text.str(), nullptr, /*allow_exceptions=*/false);
        if (!in.bad() && file.is_object()) {
            for (auto& [key, value] : file.items()) {
                map[key] = std::move(value);
            }
            for (const char* key : _protected_keys) {
                const Map& stored = map[key];
                if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) {
                    if (auto clear = _tokens.unprotect(stored.get_ref<const std::string&>())) {
                        map[key] = std::move(*clear);
                    }
                }
            }
        } else {
            corrupt = true;
        }
    }
    std::lock_guard lock(_map_mutex);
    _settings = std::move(map);
    _keep_corrupt_file = corrupt;
}

void SettingsStore::save_settings() {
    std::lock_guard save_lock(_save_mutex);
    Map snap = snapshot();
    for (const char* key : _protected_keys) {
        Map& value = snap[key];
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            value = _tokens.protect(value.get_ref<const std::string&>());
        }
    }
    const std::string text = serialize_settings_line(snap);

    fs::path tmp = _path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + tmp.string());
        }
        std::error_code ec;
        // The file holds the session tokens: user-only before anything is written.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }

    bool keep_corrupt = false;
    {
        std::lock_guard lock(_map_mutex);
        keep_corrupt = _keep_corrupt_file;
    }
    if (keep_corrupt) {
        fs::path aside = _path;
        aside += ".corrupt";
        std::error_code ec;
        fs::rename(_path, aside, ec);
        std::lock_guard lock(_map_mutex);
        _keep_corrupt_file = false;
    }

    std::error_code ec;
    fs::rename(tmp, _path, ec);
    if (ec) {
        throw std::runtime_error("cannot replace " + _path.string() + ": " + ec.message());
    }
}

SettingsStore::Map SettingsStore::snapshot() const {
    std::lock_guard lock(_map_mutex);
    return _settings;
}

SettingsStore::Map SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(_map_mutex);
    const auto it = _settings.find(key);
    return it == _settings.end() ? Map() : *it;
}

void SettingsStore::set(std::string_view key, Map value) {
    std::lock_guard lock(_map_mutex);
    _settings[std::string(key)] = std::move(value);
}

std::string SettingsStore::get_string(std::string_view key, std::string_view fallback) const {
    std::lock_guard lock(_map_mutex);
    const auto it = _settings.find(key);
    if (it == _settings.end() || !it->is_string()) {
        return std::string(fallback);
    }
    return it->get<std::string>();
}

bool SettingsStore::get_bool(std::string_view key, bool fallback) const {
    std::lock_guard lock(_map_mutex);
    const auto it = _settings.find(key);
    return (it == _settings.end() || !it->is_boolean()) ? fallback : it->get<bool>();
}

std::int64_t SettingsStore::get_int(std::string_view key, std::int64_t fallback) const {
    std::lock_guard lock(_map_mutex);
    const auto it = _settings.find(key);
    if (it == _settings.end() || !it->is_number()) {
        return fallback;
    }
    if (it->is_number_float()) {
        return static_cast<std::int64_t>(it->get<double>());
    }
    return it->get<std::int64_t>();
}

std::vector<std::string> SettingsStore::get_string_list(std::string_view key) const {
    std::lock_guard lock(_map_mutex);
    std::vector<std::string> out;
    const auto it = _settings.find(key);
    if (it == _settings.end() || !it->is_array()) {
        return out;
    }
    for (const auto& item : *it) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        }
    }
    return out;
}

}  // namespace tavaro

#include "core/settings_store.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/settings_json.h"
#include "platform/replace_file.h"
#include "platform/token_protector.h"

namespace tavaro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProtectedKeys[] = {settings::kAccessToken.key,
                                               settings::kRefreshToken.key};

}  // namespace

SettingsStore::SettingsStore(fs::path settings_path, platform::TokenProtector& tokens)
    : path_(std::move(settings_path)), tokens_(tokens), settings_(defaults()) {}

SettingsStore::Map SettingsStore::defaults() {
    using namespace settings;
    Map m = Map::object();
    auto add = [&m](const auto& s) { m[std::string(s.key)] = s.fallback; };
    add(kHotkeyStyle);
    m[std::string(kHotkeyKeys.key)] =
        Map(std::vector<std::string>(kHotkeyKeys.fallback.begin(), kHotkeyKeys.fallback.end()));
    add(kPolish);
    add(kOutputMode);
    add(kDialectProfile);
    add(kOnboardingCompleted);
    add(kAccessToken);
    add(kRefreshToken);
    add(kTokenExpiresAt);
    add(kUserEmail);
    add(kChimeEnabled);
    return m;
}

void SettingsStore::load_settings() {
    Map map = defaults();
    bool corrupt = false;
    std::error_code ec;
    if (fs::exists(path_, ec)) {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Map file = Map::parse(text.str(), nullptr, /*allow_exceptions=*/false);
        if (!in.bad() && file.is_object()) {
            for (auto& [key, value] : file.items()) {
                map[key] = std::move(value);
            }
            for (const std::string_view key : kProtectedKeys) {
                const Map& stored = map[std::string(key)];
                if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) {
                    if (auto clear = tokens_.unprotect(stored.get_ref<const std::string&>())) {
                        map[std::string(key)] = std::move(*clear);
                    }
                }
            }
        } else {
            corrupt = true;
        }
    }
    std::lock_guard lock(map_mutex_);
    settings_ = std::move(map);
    keep_corrupt_file_ = corrupt;
}

void SettingsStore::save_settings() {
    std::lock_guard save_lock(save_mutex_);
    Map snap = snapshot();
    for (const std::string_view key : kProtectedKeys) {
        Map& value = snap[std::string(key)];
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            value = tokens_.protect(value.get_ref<const std::string&>());
        }
    }
    const std::string text = serialize_settings_line(snap);

    fs::path tmp = path_;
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
        std::lock_guard lock(map_mutex_);
        keep_corrupt = keep_corrupt_file_;
    }
    if (keep_corrupt) {
        fs::path aside = path_;
        aside += ".corrupt";
        std::error_code ec;
        fs::rename(path_, aside, ec);
        std::lock_guard lock(map_mutex_);
        keep_corrupt_file_ = false;
        if (!ec) {
            set_aside_path_ = aside;
        }
    }

    std::error_code ec;
    platform::replace_file(tmp, path_, ec);
    if (ec) {
        throw std::runtime_error("cannot replace " + path_.string() + ": " + ec.message());
    }
}

bool SettingsStore::unreadable_file_pending() const {
    std::lock_guard lock(map_mutex_);
    return keep_corrupt_file_;
}

std::filesystem::path SettingsStore::set_aside_path() const {
    std::lock_guard lock(map_mutex_);
    return set_aside_path_;
}

SettingsStore::Map SettingsStore::snapshot() const {
    std::lock_guard lock(map_mutex_);
    return settings_;
}

SettingsStore::Map SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(key);
    return it == settings_.end() ? Map() : *it;
}

void SettingsStore::set(std::string_view key, Map value) {
    std::lock_guard lock(map_mutex_);
    settings_[std::string(key)] = std::move(value);
}

std::string SettingsStore::get_string(std::string_view key, std::string_view fallback) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(key);
    if (it == settings_.end() || !it->is_string()) {
        return std::string(fallback);
    }
    return it->get<std::string>();
}

bool SettingsStore::get_bool(std::string_view key, bool fallback) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(key);
    return (it == settings_.end() || !it->is_boolean()) ? fallback : it->get<bool>();
}

std::int64_t SettingsStore::get_int(std::string_view key, std::int64_t fallback) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(key);
    if (it == settings_.end() || !it->is_number()) {
        return fallback;
    }
    if (it->is_number_float()) {
        return static_cast<std::int64_t>(it->get<double>());
    }
    return it->get<std::int64_t>();
}

std::vector<std::string> SettingsStore::get_string_list(std::string_view key) const {
    return get(settings::StringListSetting{key, {}});
}

std::vector<std::string> SettingsStore::get(const settings::StringListSetting& s) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(s.key);
    if (it == settings_.end()) {
        return {s.fallback.begin(), s.fallback.end()};
    }
    std::vector<std::string> out;
    if (it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

void SettingsStore::set(const settings::StringSetting& s, std::string_view value) {
    set(s.key, Map(std::string(value)));
}

void SettingsStore::set(const settings::BoolSetting& s, bool value) {
    set(s.key, Map(value));
}

void SettingsStore::set(const settings::IntSetting& s, std::int64_t value) {
    set(s.key, Map(value));
}

void SettingsStore::set(const settings::StringListSetting& s,
                        const std::vector<std::string>& value) {
    set(s.key, Map(value));
}

}  // namespace tavaro

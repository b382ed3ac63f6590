#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace tavaro::platform {
class TokenProtector;
}

namespace tavaro {

// The settings map and settings.json. Every read and write of a key, and the
// snapshot a save takes, is serialised by the store's own lock, so any thread
// may use it. The store's lock may be taken while auth_lock_ is held, never
// the other way round.
class SettingsStore final {
  public:
    using Map = nlohmann::ordered_json;

    SettingsStore(std::filesystem::path settings_path, platform::TokenProtector& tokens);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The known keys with their defaults, in their order.
    static Map defaults();

    // Replaces the map with the defaults merged with settings.json. A missing,
    // unreadable or malformed file leaves the defaults alone, silently; so
    // does one that is no regular file, larger than 1 MB, nested deeper than
    // 32 levels or with more than 1,000 keys. Such a file is kept aside at
    // the next save.
    void load_settings();

    // Writes the whole map to settings.json through settings.json.tmp,
    // flushed to the disk, and one atomic rename. Throws std::runtime_error
    // on failure, after telling the save-failure listener; the old file is
    // then untouched and the map keeps its values.
    void save_settings();

    // Called, on the saving thread, with the reason of every failed save.
    using SaveFailureListener = std::function<void(const std::string& why)>;
    void set_save_failure_listener(SaveFailureListener listener);

    // Where the last unreadable settings.json was kept (settings.json.corrupt,
    // or .corrupt-<seconds since 1970> when that is taken); empty when none
    // was kept in this session.
    std::filesystem::path set_aside_path() const;

    Map snapshot() const;
    Map get(std::string_view key) const;  // null when absent
    void set(std::string_view key, Map value);

    // Typed reads: the fallback when the key is absent or of another type
    // (a file may hold any value under a known key).
    std::string get_string(std::string_view key, std::string_view fallback = {}) const;
    bool get_bool(std::string_view key, bool fallback) const;
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const;
    std::vector<std::string> get_string_list(std::string_view key) const;

    // The known keys (core/settings.h), read with their own fallbacks. A
    // list key holding another type reads as empty, which callers treat
    // as invalid and replace.
    std::string get(const settings::StringSetting& s) const {
        return get_string(s.key, s.fallback);
    }
    bool get(const settings::BoolSetting& s) const { return get_bool(s.key, s.fallback); }
    std::int64_t get(const settings::IntSetting& s) const { return get_int(s.key, s.fallback); }
    std::vector<std::string> get(const settings::StringListSetting& s) const;
    void set(const settings::StringSetting& s, std::string_view value);
    void set(const settings::BoolSetting& s, bool value);
    void set(const settings::IntSetting& s, std::int64_t value);
    void set(const settings::StringListSetting& s, const std::vector<std::string>& value);

    const std::filesystem::path& path() const { return path_; }

    // The last load found a settings.json it could not read, which the next
    // save sets aside.
    bool unreadable_file_pending() const;

  private:
    std::filesystem::path path_;
    platform::TokenProtector& tokens_;
    mutable std::mutex map_mutex_;
    std::mutex save_mutex_;
    Map settings_;
    // An unparsable settings.json is kept aside once, before the first save
    // replaces it, so the user's old values can still be recovered.
    bool keep_corrupt_file_ = false;
    std::filesystem::path set_aside_path_;
    SaveFailureListener save_failure_listener_;
};

}  // namespace tavaro

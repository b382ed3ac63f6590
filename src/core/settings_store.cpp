/*
 * Holds the settings as one JSON map in memory and moves it between there and settings.json.
 * load_settings lays the file's members over the defaults and decrypts the protected ones; getters
 * and setters then touch only the map, and nothing reaches the disk until save_settings encrypts a
 * copy and writes it. An unusable file is not moved at load: load_settings only raises
 * keep_corrupt_file_, and the next save acts on it. map_mutex_ guards the map, that flag, the
 * set-aside path and the listener; save_mutex_ puts whole saves in sequence.
 */
#include "core/settings_store.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/settings_json.h"
#include "platform/own_file.h"
#include "platform/replace_file.h"
#include "platform/token_protector.h"

namespace tavaro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProtectedKeys[] = {
    settings::kAccessToken.key, settings::kRefreshToken.key, settings::kLocalAccountPassword.key};

// Far beyond any real settings.json (a few hundred bytes, a handful of
// levels, a dozen keys), near enough that a hostile file costs nothing: the
// recursive copy and writer of a 10,000-deep document overflow the stack,
// and the ordered map makes many members quadratic to read.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxMembers = 1000;

// The parsed document, or a discarded value when it is malformed, too deep
// or too wide.
SettingsStore::Map parse_bounded(const std::string& text) {
    // Counts keys of the top object alone, which the parser reports at depth 1: the 1000th passes,
    // the 1001st refuses the document.
    std::size_t members = 0;
    bool refused = false;
    const SettingsStore::Map::parser_callback_t limits =
        [&](int depth, SettingsStore::Map::parse_event_t event, SettingsStore::Map&) {
            // The top object is depth 0, so depth 32 is the 33rd level.
            if (depth >= kMaxDepth || (event == SettingsStore::Map::parse_event_t::key &&
                                       depth == 1 && ++members > kMaxMembers)) {
                refused = true;
                // Returning false would merely drop this element and let parsing go on, so a throw
                // is what ends the work at the limit. The catch below turns it into a discarded
                // value.
                throw std::runtime_error("settings.json is nested too deeply or too large");
            }
            return true;
        };
    try {
        SettingsStore::Map doc = SettingsStore::Map::parse(text, limits, false);
        return refused ? SettingsStore::Map(SettingsStore::Map::value_t::discarded) : doc;
    } catch (const std::exception&) {
        return SettingsStore::Map(SettingsStore::Map::value_t::discarded);
    }
}

// A name beside `path` that no earlier kept copy holds: ".corrupt", else
// ".corrupt-<seconds since 1970>" with a counter when needed.
fs::path free_corrupt_name(const fs::path& path) {
    // With settings.json.corrupt taken at second 1700000000, the result is
    // settings.json.corrupt-1700000000, then the same name with -1, -2 and so on. symlink_status
    // does not follow links, so a dangling link counts as a taken name too.
    fs::path target = path;
    target += ".corrupt";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
        return target;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const fs::path stamped = target.string() + "-" + std::to_string(seconds);
    target = stamped;
    for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) {
        target = stamped.string() + "-" + std::to_string(n);
    }
    return target;
}

}  // namespace

// Reads no file: until load_settings has run, getters see the defaults, and a save would write
// those defaults.
SettingsStore::SettingsStore(fs::path settings_path, platform::TokenProtector& tokens)
    : path_(std::move(settings_path)), tokens_(tokens), settings_(defaults()) {}

SettingsStore::Map SettingsStore::defaults() {
    using namespace settings;
    // A setting not added here stays absent from the map, and so from the saved file, until the
    // file or a set() brings it; until then a getter answers with the fallback it is given. The
    // hotkey list is built by hand because its fallback is a span of views, not of owned strings.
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
    // Built in a local map and swapped in under the lock at the end, so other threads see the old
    // settings or the new ones, never a mix. A missing file is no damage: the defaults simply
    // stand.
    Map map = defaults();
    bool corrupt = false;
    std::error_code ec;
    // A link there (to another program's settings) or another user's file is
    // not ours to read or to replace: it is set aside like a damaged one.
    if (!platform::foreign_file_reason(path_).empty()) {
        corrupt = true;
    } else if (fs::exists(fs::symlink_status(path_, ec))) {
        const std::string text = platform::read_regular_file(path_, kMaxFileBytes, ec);
        Map file = ec ? Map(Map::value_t::discarded) : parse_bounded(text);
        if (file.is_object()) {
            for (auto& [key, value] : file.items()) {
                // Keys unknown to this program are taken over as well, so the next save writes
                // them back instead of losing them.
                map[key] = std::move(value);
            }
            for (const std::string_view key : kProtectedKeys) {
                // Looked up, not indexed: a key the file lacks stays absent.
                const auto stored = map.find(std::string(key));
                if (stored != map.end() && stored->is_string() &&
                    !stored->get_ref<const std::string&>().empty()) {
                    if (auto clear = tokens_.unprotect(stored->get_ref<const std::string&>())) {
                        *stored = std::move(*clear);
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
    // Held from the snapshot to the end of the write; otherwise a slower save could put its older
    // snapshot over a newer one. map_mutex_ is taken only briefly inside it, so getters do not
    // wait for encryption or the disk. Code that holds map_mutex_ must not go on to take
    // save_mutex_, or the two could deadlock.
    std::lock_guard save_lock(save_mutex_);
    Map snap = snapshot();
    for (const std::string_view key : kProtectedKeys) {
        // Works on the snapshot, so the live map keeps the clear text that getters return. Empty
        // values are stored as they are, matching the check in load_settings.
        const auto value = snap.find(std::string(key));
        if (value != snap.end() && value->is_string() &&
            !value->get_ref<const std::string&>().empty()) {
            *value = tokens_.protect(value->get_ref<const std::string&>());
        }
    }
    const std::string text = serialize_settings_line(snap);

    bool keep_corrupt = false;
    {
        std::lock_guard lock(map_mutex_);
        keep_corrupt = keep_corrupt_file_;
    }
    if (keep_corrupt) {
        // The unusable file has to move before the write below, which puts the new settings under
        // the same path. The flag is then cleared, so that later saves do not move aside the file
        // this one wrote.
        const fs::path aside = free_corrupt_name(path_);
        std::error_code ec;
        fs::rename(path_, aside, ec);
        std::lock_guard lock(map_mutex_);
        keep_corrupt_file_ = false;
        if (!ec) {
            set_aside_path_ = aside;
        }
    }

    // The map keeps the unsaved values for the session either way.
    std::error_code ec;
    platform::write_file_durably(path_, text, ec);
    if (ec) {
        const std::string why = "cannot write " + path_.string() + ": " + ec.message();
        SaveFailureListener listener;
        {
            std::lock_guard lock(map_mutex_);
            // Copied out so that the listener runs without map_mutex_ and may call the getters;
            // save_mutex_ is still held while it runs. The caller gets the same text as an
            // exception afterwards.
            listener = save_failure_listener_;
        }
        if (listener) {
            listener(why);
        }
        throw std::runtime_error(why);
    }
}

bool SettingsStore::unreadable_file_pending() const {
    std::lock_guard lock(map_mutex_);
    return keep_corrupt_file_;
}

void SettingsStore::set_save_failure_listener(SaveFailureListener listener) {
    std::lock_guard lock(map_mutex_);
    save_failure_listener_ = std::move(listener);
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
    // An absent key gives a null value, and a present one a copy, so the result stays valid after
    // the lock is released.
    return it == settings_.end() ? Map() : *it;
}

void SettingsStore::set(std::string_view key, Map value) {
    std::lock_guard lock(map_mutex_);
    settings_[std::string(key)] = std::move(value);
}

std::string SettingsStore::get_string(std::string_view key, std::string_view fallback) const {
    std::lock_guard lock(map_mutex_);
    const auto it = settings_.find(key);
    // No conversion between types: a number stored under a string key yields the fallback, not its
    // digits.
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
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3; 1e300 gives the fallback.
    if (it->is_number_float()) {
        // Converting a double outside the int64 range (1e300, inf, NaN) is
        // undefined; 2^63 itself is out of range, hence the strict bound.
        const double d = it->get<double>();
        constexpr double kLimit = 9223372036854775808.0;
        return std::isfinite(d) && d > -kLimit && d < kLimit ? static_cast<std::int64_t>(d)
                                                             : fallback;
    }
    // The parser stores non-negative integers as unsigned, so 9223372036854775808, one above
    // INT64_MAX, gets this far and would turn negative in the conversion below.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return fallback;
    }
    return it->get<std::int64_t>();
}

std::vector<std::string> SettingsStore::get_string_list(std::string_view key) const {
    // With an empty fallback, a missing key gives an empty list here, while the overload below
    // returns the setting's own default.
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
            // Items that are not strings are skipped one by one: ["Key.f9", 3] gives just
            // "Key.f9".
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

// The typed setters wrap the value and pass it to set(key, Map), which takes the lock. They change
// memory only; call save_settings to keep the change.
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
